"""Zero-argument super() in nested classes, classmethods, staticmethods,
comprehensions and lambdas, with a reassigned or deleted first argument."""


def report(label, fn, *args):
    try:
        print(label, "->", fn(*args))
    except Exception as e:
        print(label, "raised", type(e).__name__, e)


class Root:
    def who(self):
        return "root"

    @classmethod
    def make(cls):
        return "root make " + cls.__name__

    @staticmethod
    def static():
        return "root static"


class Leaf(Root):
    def who(self):
        return "leaf/" + super().who()

    @classmethod
    def make(cls):
        return "leaf/" + super().make()

    @staticmethod
    def static():
        return super().static()

    def in_comprehension(self):
        return [super().who() for _ in range(2)]

    def in_lambda(self):
        return (lambda: super().who())()

    def reassigned(self):
        self = Other()
        return super().who()

    def deleted(self):
        del self
        return super().who()

    def explicit(self):
        return super(Leaf, self).who(), super(Root, self).__class__.__name__

    def class_cell(self):
        return __class__.__name__

    class Inner(Root):
        def who(self):
            return "inner/" + super().who()

        class Deeper(Root):
            @classmethod
            def make(cls):
                return "deeper/" + super().make()


class Other(Leaf):
    def who(self):
        return "other"


def factory(base):
    class Made(base):
        def who(self):
            return "made/" + super().who()
    return Made


class Diamond(Leaf, Root):
    def who(self):
        return "diamond/" + super().who()


class Made:
    def __new__(cls, *args):
        made = super().__new__(cls)
        made.args = args
        return made

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__()
        cls.hooked = sorted(kwargs)

    def __class_getitem__(cls, item):
        return (cls.__name__, item)


class MadeChild(Made, flag=True):
    def __new__(cls, *args):
        return super().__new__(cls, "child", *args)


def implicit_methods():
    kinds = [type(Made.__dict__[name]).__name__
             for name in ("__new__", "__init_subclass__", "__class_getitem__")]
    return kinds, Made(1).args, MadeChild(2).args, MadeChild.hooked, Made[int], MadeChild[str]


def outside_class():
    return super().who()


def main():
    leaf = Leaf()
    report("who", leaf.who)
    report("classmethod", Leaf.make)
    report("classmethod via instance", leaf.make)
    report("staticmethod", Leaf.static)
    report("comprehension", leaf.in_comprehension)
    report("lambda", leaf.in_lambda)
    report("reassigned", leaf.reassigned)
    report("deleted", leaf.deleted)
    report("explicit", leaf.explicit)
    report("class cell", leaf.class_cell)
    report("inner", Leaf.Inner().who)
    report("deeper", Leaf.Inner.Deeper.make)
    report("factory", factory(Leaf)().who)
    report("diamond", Diamond().who)
    report("implicit", implicit_methods)
    report("outside", outside_class)
    report("unbound call", Leaf.who, Other())
    report("wrong type", Leaf.who, Root())
    return Leaf.Inner.Deeper.__qualname__
