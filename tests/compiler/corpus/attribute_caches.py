"""Attribute sites that run again after what they read changed: classes
changed after their instances were read, __getattr__ and __getattribute__
added late, descriptors that appear, instances whose dict is replaced or
whose class is reassigned, slots, methods shadowed by the instance, class
and metaclass attributes, and sites that see several classes."""


def read(obj):
    try:
        return obj.x
    except AttributeError as e:
        return f"AttributeError: {e}"


def write(obj, value):
    try:
        obj.x = value
        return "stored"
    except AttributeError as e:
        return f"AttributeError: {e}"


def call(obj):
    try:
        return obj.m()
    except (AttributeError, TypeError) as e:
        return f"{type(e).__name__}: {e}"


class Plain:
    def __init__(self, x):
        self.x = x

    def m(self):
        return ("method", self.x)


def loads_after_class_changes():
    a, b = Plain(1), Plain(2)
    for _ in range(3):
        print("plain", read(a), read(b))
    Plain.x = "class attribute"  # the instance's value still wins
    print("class attribute", read(a))
    Plain.x = property(lambda self: "property")
    print("property", read(a), write(a, 5), read(a))
    del Plain.x
    print("removed", read(a), write(a, 6), read(a))
    Plain.__getattribute__ = lambda self, name: f"getattribute {name}"
    print("getattribute", read(a), call(a))
    del Plain.__getattribute__
    print("back", read(a), call(a))
    del a.x
    print("deleted", read(a), call(a))
    Plain.__getattr__ = lambda self, name: f"getattr {name}"
    print("getattr", read(a), read(b))
    del Plain.__getattr__
    print("no getattr", read(a), write(a, 7), read(a))


def stores_after_class_changes():
    a = Plain(1)
    for i in range(3):
        print("store", write(a, i), read(a))
    log = []
    Plain.__setattr__ = lambda self, name, value: log.append((name, value))
    print("setattr", write(a, 10), read(a), log)
    del Plain.__setattr__
    Plain.x = property(lambda self: "getter", lambda self, v: log.append(("setter", v)))
    print("setter", write(a, 11), read(a), log)
    Plain.x = property(lambda self: "read only")
    print("read only", write(a, 12))
    del Plain.x
    print("restored", write(a, 13), read(a))


def instance_dicts():
    a = Plain(1)
    for _ in range(3):
        read(a)
        write(a, 2)
    a.__dict__ = {"x": "replaced dict"}
    print("replaced", read(a), write(a, 3), read(a), a.__dict__)
    b = Plain(4)
    vars(b)["x"] = "through vars"
    print("vars", read(b))
    c = Plain(5)
    c.__dict__.clear()
    print("cleared", read(c), write(c, 6), read(c))

    class Other:
        def __init__(self):
            self.y, self.x = "y", "other x"

        def m(self):
            return "other method"

    d = Plain(7)
    d.__class__ = Other
    print("reassigned class", read(d), call(d), write(d, 8), read(d))


class Slotted:
    __slots__ = ("x",)

    def m(self):
        return "slotted method"


class Child(Plain):
    pass


class Meta(type):
    x = "metaclass attribute"

    def m(cls):
        return ("metaclass method", cls.__name__)


class WithMeta(metaclass=Meta):
    pass


def other_shapes():
    s = Slotted()
    print("slots empty", read(s), call(s))
    for i in range(3):
        print("slots", write(s, i), read(s))
    print("slots no dict", write(s, 1), getattr(s, "__dict__", "none"))
    c = Child(1)
    for _ in range(2):
        print("child", read(c), call(c))
    Plain.m = lambda self: "base method replaced"
    print("base changed", call(c))
    Child.m = lambda self: "child method"
    print("child changed", call(c))
    print("metaclass", read(WithMeta), call(WithMeta))
    WithMeta.x = "class x"
    print("class shadows metaclass", read(WithMeta))
    Meta.x = property(lambda cls: "metaclass property")
    print("metaclass property", read(WithMeta))
    for obj in (Plain(1), Slotted(), c, WithMeta, 5, "text"):
        print("mixed", type(obj).__name__, read(obj), call(obj))


class Shadowed:
    def __init__(self):
        self.y = 0

    def m(self):
        return "from class"

    def z(self):
        return "z"


def methods_shadowed_by_instances():
    a, b = Shadowed(), Shadowed()
    for _ in range(3):
        print("method", call(a), call(b))
    b.m = lambda: "from instance"
    print("shadowed", call(a), call(b))
    del b.m
    print("unshadowed", call(a), call(b))
    Shadowed.m = staticmethod(lambda: "static")
    print("static", call(a))
    Shadowed.m = classmethod(lambda cls: ("class method", cls.__name__))
    print("class method", call(a))
    Shadowed.m = len  # a builtin function: no binding
    print("builtin", call(a))
    Shadowed.m = "not callable"
    print("not callable", call(a))
    a.__dict__["m"] = lambda: "dict entry"
    print("dict entry", call(a), call(b))


def main():
    loads_after_class_changes()
    stores_after_class_changes()
    instance_dicts()
    other_shapes()
    methods_shadowed_by_instances()
    return "done"
