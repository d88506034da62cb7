"""Type statements and type parameter lists: what the objects are, when their
lazy parts are evaluated, and what generic functions and classes see."""
import pickle
import traceback
import typing

evaluated = []


def note(what, value):
    evaluated.append(what)
    return value


def frames(tb):
    return [(entry.name, entry.lineno) for entry in traceback.extract_tb(tb)]


def describe(param):
    kind = type(param).__name__
    parts = [kind, param.__name__, param.__module__]
    if kind == "TypeVar":
        parts += [param.__bound__, param.__constraints__, param.__covariant__,
                  param.__contravariant__, param.__infer_variance__]
    elif kind == "ParamSpec":
        parts += [param.__infer_variance__]
    return parts


type Plain = list[int]
type Lazy = note("Lazy", dict[str, Missing])
type Pair[K, V: (int, str)] = tuple[K, V]
type Recursive = list[Recursive] | int


def identity[T](x: T) -> T:
    return x


def bounded[T: note("bound", int), *Ts, **P](x: T, *rest: *Ts) -> T:
    return T, Ts, P


def with_defaults[T](a: T = note("default a", 1), *, b: T = note("default b", 2)) -> T:
    return a, b, T


def decorate(function):
    evaluated.append("decorate " + function.__name__)
    return function


@decorate
def decorated[T](x: T):
    return x


class Box[T]:
    """A generic box."""
    content: T

    def __init__(self, content: T):
        self.content = content

    def get(self) -> T:
        return self.content

    def param(self):
        return T


class Keyed[K: str, V](dict, metaclass=type):
    def params(self):
        return K, V, __class__.__type_params__


class Variadic[*Ts, **P]:
    pass


def outer[A]():
    def inner[B](x: A, y: B) -> tuple[A, B]:
        return A, B

    class Local[C](Box[C]):
        def both(self):
            return A, C

    type Alias[D] = dict[A, D]
    return inner, Local, Alias


def closing(value):
    def generic[T]():
        return value, T

    type Captured = list[value]
    return generic, Captured


def failing[T: Missing]():
    pass


def main():
    print(describe(identity.__type_params__[0]), identity(3))
    print(identity.__annotations__, identity.__type_params__)
    print(identity.__qualname__, identity.__name__)
    print(evaluated)
    T, Ts, P = bounded.__type_params__
    print(bounded(1, 2, 3) == (T, Ts, P))
    print(evaluated)
    print(describe(T), evaluated)
    print(describe(Ts), describe(P))
    print(bounded.__annotations__)
    print(with_defaults(), with_defaults.__defaults__, with_defaults.__kwdefaults__)
    print(with_defaults.__annotations__)
    print(decorated(5), decorated.__type_params__)

    print(type(Plain).__name__, Plain.__name__, Plain.__module__, Plain.__value__,
          Plain.__type_params__)
    print("Lazy" in evaluated)
    try:
        Lazy.__value__
    except NameError as e:
        print("NameError", e, frames(e.__traceback__)[-1][0])
    print("Lazy" in evaluated)
    K, V = Pair.__type_params__
    print(Pair.__value__, describe(K), V.__constraints__, V.__bound__)
    print(Pair[int, str], Recursive.__value__)
    try:
        # The interpreter's type parameters take their module from their type.
        print(pickle.loads(pickle.dumps(K)) is K)
    except pickle.PicklingError as e:
        print("PicklingError", e)

    print(Box.__type_params__, Box.__mro__, Box.__orig_bases__, Box.__bases__)
    print(Box.__doc__, Box.__qualname__, Box.__annotations__)
    box = Box(3)
    print(box.get(), box.param() is Box.__type_params__[0], Box[int])
    print(Box.__init__.__annotations__, Box.get.__annotations__)
    print(Keyed.__orig_bases__, Keyed.__mro__, describe(Keyed.__type_params__[0]))
    print(Keyed().params())
    print(Variadic.__orig_bases__, Variadic.__parameters__, Variadic[int, [str]])

    inner, Local, Alias = outer()
    print(inner.__qualname__, inner.__type_params__, inner(1, 2))
    print(inner.__annotations__)
    print(Local.__qualname__, Local.__orig_bases__, Local.__type_params__, Local(0).both())
    print(Alias.__value__, Alias.__type_params__, Alias.__qualname__ if hasattr(
        Alias, "__qualname__") else Alias.__name__)
    generic, Captured = closing("v")
    print(generic(), Captured.__value__)
    try:
        failing.__type_params__[0].__bound__
    except NameError as e:
        print("NameError", e, frames(e.__traceback__)[-1][0])
    print(typing.get_type_hints(identity), typing.get_type_hints(Box))
    return evaluated
