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


def main():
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
