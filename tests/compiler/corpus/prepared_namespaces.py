"""locals() and vars() in class bodies whose namespace a metaclass's
__prepare__ made: the mapping sees only the class's own names."""
import collections.abc


class Namespace(collections.abc.MutableMapping):
    def __init__(self):
        self.items = {}
        self.log = []

    def __getitem__(self, key):
        return self.items[key]

    def __setitem__(self, key, value):
        self.log.append(("set", key))
        self.items[key] = value

    def __delitem__(self, key):
        self.log.append(("del", key))
        del self.items[key]

    def __iter__(self):
        return iter(self.items)

    def __len__(self):
        return len(self.items)


class Meta(type):
    @classmethod
    def __prepare__(mcls, name, bases):
        return Namespace()

    def __new__(mcls, name, bases, namespace):
        cls = super().__new__(mcls, name, bases, dict(namespace.items))
        cls.log = namespace.log
        return cls


class LoggingDict(dict):
    log = []

    def __delitem__(self, key):
        LoggingDict.log.append(("del", key))
        super().__delitem__(key)


class DictMeta(type):
    @classmethod
    def __prepare__(mcls, name, bases):
        return LoggingDict()


def main():
    class A(metaclass=Meta):
        x = 1
        seen = sorted(locals())
        y = 2
        also = sorted(vars())
        del x

    class B(metaclass=DictMeta):
        z = 1
        seen = sorted(locals())

    return A.log, A.seen, A.also, LoggingDict.log, B.seen
