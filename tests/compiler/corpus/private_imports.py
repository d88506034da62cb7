"""Imports in a class body or method mangle private names (__x) as any
other name there: the name bound, the module's name when it has no dot, and
the name taken from the module."""
import sys
import types


def module(name, **attributes):
    made = types.ModuleType(name)
    made.__path__ = []
    made.__dict__.update(attributes)
    sys.modules[name] = made
    return made


for name in ("__spam", "__pkg", "__pkg.x"):
    module(name, value="plain " + name)
module("_Cls__spam", value="mangled _Cls__spam")
module("_Cls__pkg", value="mangled _Cls__pkg", _Cls__x="mangled x", __x="plain x",
       y="y of _Cls__pkg")
sys.modules["__pkg"].x = sys.modules["__pkg.x"]
sys.modules["__pkg"].__b = "plain __b"


class Cls:
    import __spam
    import __pkg.x
    import __pkg.x as __alias
    from __pkg import __x
    from __pkg import __x as __y, y

    def method(self):
        import __spam
        from __pkg import y
        return __spam.value, y, sorted(locals())


def main():
    names = sorted(k for k in vars(Cls) if not k.startswith("__"))
    return (names, Cls._Cls__spam.value, Cls._Cls__pkg.value, Cls._Cls__alias.value,
            Cls._Cls__x, Cls._Cls__y, Cls.y, Cls().method())
