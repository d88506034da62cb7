"""Generic methods, generic nested classes and type aliases in class bodies:
their annotation scopes read the class's namespace before their cells and
the globals, also when evaluated lazily after the class was made."""
import traceback

Shadowed = "global"


def frames(tb):
    return [(entry.name, entry.lineno) for entry in traceback.extract_tb(tb)]


def enclosing(value):
    class Holder:
        Shadowed = "class"
        Late = "early"

        def method[T: Shadowed](self, x: T, y: Shadowed, z: value) -> Late:
            return T

        def __private[U](self, u: U) -> U:
            return u

        def call_private(self):
            return self.__private(1), self._Holder__private.__type_params__

        type Alias[K] = dict[K, Late]
        type Plain = (Shadowed, value, Late)

        class Inner[V: Shadowed]:
            def get(self):
                return V

        @staticmethod
        def generic_static[W](w: W = value) -> W:
            return w

        Late = "late"

    return Holder


# Private names after a generic class are mangled as the interpreter does.
class Leaky[T]:
    __hidden = 1


__after = 2
comprehended = [__v * 2 for __v in range(3)]


class Outer:
    class __Inner[__T](dict[str, "__T"]):
        def get(self, x: __T):
            return __T

    __later = 3

    def __method[__U](self, u: __U) -> __U:
        return __U, self.__later


def main():
    print(sorted(k for k in globals() if "after" in k or "__v" in k), sorted(vars(Leaky)),
          comprehended)
    names = sorted(k for k in vars(Outer) if not k.endswith("__"))
    print(names)
    inner = getattr(Outer, names[0])
    print(inner.__type_params__, inner.__orig_bases__, inner().get(1), inner.get.__annotations__)
    method = getattr(Outer, names[2])
    print(method.__type_params__, method.__annotations__, method(Outer(), 0))
    Holder = enclosing("captured")
    method = Holder.method
    T, = method.__type_params__
    print(method.__qualname__, method.__annotations__, T.__bound__)
    print(Holder().method(1, 2, 3) is T, Holder().call_private())
    print(Holder.Plain.__value__, Holder.Plain.__module__)
    Holder.Late = "changed after"
    # Read first now: the class's dictionary as it is.
    print(Holder.Alias.__value__, Holder.Plain.__value__)
    print(Holder.Inner.__qualname__, Holder.Inner.__type_params__[0].__bound__,
          Holder.Inner().get())
    print(Holder.generic_static(), Holder.generic_static.__type_params__,
          Holder.generic_static.__qualname__)
    print(sorted(k for k in vars(Holder) if k.startswith("__class")))

    class Late:
        type Unbound = Missing

    try:
        Late.Unbound.__value__
    except NameError as e:
        print("NameError", e, frames(e.__traceback__)[-1][0])
    return sorted(vars(Holder).keys())
