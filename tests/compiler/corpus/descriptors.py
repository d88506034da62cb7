"""Descriptors and properties: data and non-data precedence, __get__ on
class access, __set__/__delete__, __set_name__, property chains and
__getattr__ fallbacks."""
import types


def report(label, fn):
    try:
        print(label, "->", fn())
    except Exception as e:
        print(label, "raised", type(e).__name__, e)


class Data:
    def __set_name__(self, owner, name):
        self.name = "_" + name
        print("set_name", owner.__name__, name)

    def __get__(self, instance, owner=None):
        if instance is None:
            return ("class access", owner.__name__)
        return ("data", getattr(instance, self.name, None))

    def __set__(self, instance, value):
        setattr(instance, self.name, value * 2)

    def __delete__(self, instance):
        print("delete", self.name)
        delattr(instance, self.name)


class NonData:
    def __get__(self, instance, owner=None):
        return ("non-data", instance is None)


class ReadOnly:
    def __get__(self, instance, owner=None):
        return "read only"

    def __set__(self, instance, value):
        raise AttributeError("read only descriptor")


class Subject:
    data = Data()
    plain = NonData()
    fixed = ReadOnly()

    def __init__(self):
        self._size = 1

    @property
    def size(self):
        """The size."""
        return self._size

    @size.setter
    def size(self, value):
        if value < 0:
            raise ValueError("negative size")
        self._size = value

    @size.deleter
    def size(self):
        self._size = 0

    @property
    def broken(self):
        return self.missing_attribute

    def __getattr__(self, name):
        return "fallback " + name


class Child(Subject):
    @property
    def size(self):
        return "child " + str(super().size)


def precedence():
    s = Subject()
    s.data = 5
    s.__dict__["data"] = "instance dict"
    s.__dict__["plain"] = "instance dict wins"
    return s.data, s.plain, Subject.data, Subject.plain, s.fixed


def set_and_delete():
    s = Subject()
    s.data = 3
    first = s.data
    del s.data
    return first, s.data


def read_only():
    s = Subject()
    s.fixed = 1


def property_flow():
    s = Subject()
    s.size = 4
    got = s.size
    del s.size
    return got, s.size, Subject.size.__doc__, type(Subject.__dict__["size"]).__name__


def property_error():
    Subject().size = -1


def property_without_setter():
    Child().size = 3


def getattr_fallback():
    s = Subject()
    return s.anything, s.broken


def child_property():
    return Child().size


def methods_are_descriptors():
    s = Subject()
    bound = Subject.__init__.__get__(s, Subject)
    return type(bound) == types.MethodType, bound.__self__ is s, Subject.__dict__["__init__"] is Subject.__init__


class Slots:
    __slots__ = ("a",)


def slot_descriptor():
    s = Slots()
    s.a = 1
    try:
        s.b = 2
    except AttributeError as e:
        return s.a, type(Slots.a).__name__, str(e)


def main():
    for label, fn in (("precedence", precedence), ("set_and_delete", set_and_delete),
                      ("read_only", read_only), ("property_flow", property_flow),
                      ("property_error", property_error),
                      ("property_without_setter", property_without_setter),
                      ("getattr_fallback", getattr_fallback), ("child_property", child_property),
                      ("methods_are_descriptors", methods_are_descriptors),
                      ("slot_descriptor", slot_descriptor)):
        report(label, fn)
    return read_only()
