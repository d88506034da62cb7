"""Class statements: bodies, methods, super(), __class__, metaclasses,
decorators, bases with unpacking, names of the enclosing function."""
import traceback


def frames(tb):
    found = []
    for entry in traceback.extract_tb(tb):
        found.append((entry.name, entry.lineno))
    return found


def report(fn, *args):
    try:
        print(fn.__qualname__, "->", fn(*args))
    except Exception as e:
        print(fn.__qualname__, "raised", type(e).__name__, e, frames(e.__traceback__))


class Base:
    """A base with a docstring."""
    kind = "base"

    def __init__(self, value):
        self.value = value

    def describe(self):
        return f"{type(self).__name__}({self.value})"

    def __repr__(self):
        return "<" + self.describe() + ">"


class Derived(Base):
    kind = Base.kind + "+derived"

    def __init__(self, value, extra):
        super().__init__(value)
        self.extra = extra

    def describe(self):
        return super().describe() + "/" + str(self.extra)

    def owner(self):
        return __class__.__name__


def basics():
    d = Derived(1, 2)
    return (repr(d), d.kind, Derived.__doc__, Base.__doc__, Derived.__qualname__,
            Derived.__module__, d.owner(), Derived.describe.__qualname__)


class Meta(type):
    def __new__(mcls, name, bases, ns, **kw):
        ns["made_by"] = "Meta"
        ns["keywords"] = kw
        return super().__new__(mcls, name, bases, ns)

    def __init__(cls, name, bases, ns, **kw):
        super().__init__(name, bases, ns)

    @classmethod
    def __prepare__(mcls, name, bases, **kw):
        print("prepare", name, len(bases), sorted(kw))
        return {"prepared": True}


def metaclass_keywords():
    class WithMeta(Base, metaclass=Meta, flavour="sour"):
        def method(self):
            return super().describe()
    return (WithMeta.made_by, WithMeta.keywords, WithMeta.prepared, type(WithMeta).__name__,
            WithMeta(5).method())


def decorate(cls):
    cls.decorated = True
    return cls


def decorators_and_unpacking():
    bases = (Base,)
    options = {"metaclass": type}

    @decorate
    class Star(*bases, **options):
        pass
    return Star.decorated, Star.__mro__[1].__name__, Star.__qualname__


def enclosing_names():
    secret = "outer"
    count = 3

    class Reader:
        seen = secret
        count = count + 1 if False else 10
        local = count

        def get(self):
            return secret, count_of()

    def count_of():
        return count
    return Reader.seen, Reader.count, Reader.local, Reader().get()


class Outer:
    class Inner(Base):
        def describe(self):
            return "inner:" + super().describe()

        class Deepest:
            def where(self):
                return __class__.__qualname__


def nested_classes():
    return (Outer.Inner(7).describe(), Outer.Inner.__qualname__,
            Outer.Inner.Deepest().where(), Outer.Inner.describe.__qualname__)


class Shape:
    def __init__(self, sides):
        self._sides = sides

    @property
    def sides(self):
        return self._sides

    @sides.setter
    def sides(self, value):
        if value < 0:
            raise ValueError("negative sides")
        self._sides = value

    @staticmethod
    def unit():
        return Shape(1)

    @classmethod
    def named(cls, sides):
        return cls(sides)


def descriptors():
    s = Shape.named(3)
    s.sides = 4
    try:
        s.sides = -1
    except ValueError as e:
        message = str(e)
    return s.sides, Shape.unit().sides, message


def body_names():
    class Body:
        x = 1
        y = x + 1
        del x
        try:
            x
        except NameError as e:
            missing = str(e)
        print_builtin = print
        listed = dir()
        namespace_keys = list(locals())
    return (Body.y, Body.missing, hasattr(Body, "x"), Body.print_builtin is print, Body.listed,
            Body.namespace_keys)


def failing_body():
    class Broken:
        value = 1
        raise RuntimeError("in the body")
    return Broken


def failing_method():
    class Fails:
        def run(self):
            return self.missing
    return Fails().run()


def mro_entries():
    class Alias:
        def __mro_entries__(self, bases):
            return (Base,)

    class Uses(Alias()):
        pass
    return Uses.__mro__[1].__name__, type(Uses.__orig_bases__[0]).__name__


def super_in_lambda_and_errors():
    class Child(Base):
        def describe(self):
            get = lambda: super(Child, self).describe()
            return "child " + get()

        def no_arguments():
            return super()

        def deleted(self):
            del self
            return super()

        def deleted_attribute(self):
            del self
            return super().describe()

    out = [Child(1).describe()]
    try:
        Child.no_arguments()
    except RuntimeError as e:
        out.append(str(e))
    try:
        Child(2).deleted()
    except RuntimeError as e:
        out.append(str(e))
    try:
        Child(3).deleted_attribute()
    except UnboundLocalError as e:
        out.append(str(e))
    return out


def classcell_errors():
    class Forgetful(type):
        def __new__(mcls, name, bases, ns):
            ns.pop("__classcell__", None)
            return super().__new__(mcls, name, bases, ns)
    try:
        class Lost(metaclass=Forgetful):
            def method(self):
                return __class__
    except RuntimeError as e:
        return str(e)


def main():
    report(basics)
    report(metaclass_keywords)
    report(decorators_and_unpacking)
    report(enclosing_names)
    report(nested_classes)
    report(descriptors)
    report(body_names)
    report(failing_body)
    report(failing_method)
    report(mro_entries)
    report(super_in_lambda_and_errors)
    report(classcell_errors)
    return Derived(3, 4)
