"""Subjects for the introspection tests: every kind of function the compiler
writes, classes built by the standard library's class helpers, and bodies
that look at their own frames."""
import abc
import dataclasses
import enum
import functools
import sys
import warnings

LIMIT = 10


def kinds(a, b: int, /, c, d: "text" = "d", *rest: float, e, f: list = None,
          **extra: dict) -> tuple:
    """Takes every kind of parameter."""
    local = a
    return a, b, c, d, rest, e, f, extra, local


def plain(x, y=LIMIT):
    return x + y


def outer(base):
    scale = 2

    def inner(value, *, shift=1):
        return (value + base) * scale + shift
    return inner


def make_adders():
    adders = []
    for i in range(3):
        adders.append(lambda x, i=i: x + i)
    return adders


square = lambda n: n * n  # noqa: E731


def logged(fn):
    @functools.wraps(fn)
    def wrapper(*args, **kwargs):
        return ("logged", fn(*args, **kwargs))
    return wrapper


@logged
def wrapped(p, q=3):
    """A decorated function."""
    return p * q


def frame_facts():
    frame = sys._getframe()
    return (sys._getframemodulename(), frame.f_code.co_name, frame.f_code.co_qualname,
            frame.f_lineno, frame.f_globals is globals())


def caller_module(depth):
    return sys._getframemodulename(depth)


def warn_caller():
    warnings.warn("careful", UserWarning, stacklevel=2)


def warns_here():
    warn_caller()
    return "warned"


def fails(kind):
    value = LIMIT
    raise kind(f"failed with {value}")


def calls_fails(kind):
    return fails(kind) + 1


class Shape:
    sides = 0

    def __init__(self, name):
        self.name = name

    def describe(self, verbose=False):
        return f"{self.name} with {self.sides} sides" if verbose else self.name

    @classmethod
    def make(cls, name):
        return cls(name)

    @staticmethod
    def unit(n: int = 1) -> int:
        return n

    @property
    def label(self):
        return self.name.upper()

    class Nested:
        def method(self):
            return "nested"


class Registered:
    registry = []

    def __init_subclass__(cls, tag=None, **kwargs):
        super().__init_subclass__(**kwargs)
        Registered.registry.append((cls.__name__, tag))


class First(Registered, tag="one"):
    pass


class Second(First):
    pass


class Named:
    def __init__(self):
        self.owner_name = None

    def __set_name__(self, owner, name):
        self.owner_name = (owner.__name__, name)


class Holder:
    slot = Named()


@dataclasses.dataclass(order=True)
class Point:
    x: int
    y: int = 0
    tags: list = dataclasses.field(default_factory=list)

    def norm(self) -> int:
        return abs(self.x) + abs(self.y)


@dataclasses.dataclass(frozen=True)
class Frozen:
    value: str = "v"


class Color(enum.Enum):
    RED = 1
    GREEN = 2

    def describe(self):
        return f"{self.name}={self.value}"


class Flags(enum.IntFlag):
    READ = 4
    WRITE = 2


class Base(abc.ABC):
    @abc.abstractmethod
    def area(self) -> float:
        ...

    def twice(self):
        return 2 * self.area()


class Square(Base):
    def __init__(self, side):
        self.side = side

    def area(self):
        return self.side * self.side


def hints(a: int, b: "Shape", c: list[int] = None) -> dict[str, int]:
    return {}


def main():
    print(kinds(1, 2, 3, e=5), kinds(1, 2, 3, 4, 6, 7, e=5, f=[1], g=8))
    print(plain(1), outer(3)(4), [add(10) for add in make_adders()], square(7))
    print(wrapped(2), wrapped.__wrapped__(2), wrapped.__name__, wrapped.__doc__)
    print(frame_facts()[:3], frame_facts()[4], caller_module(0))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        print(warns_here(), [(str(w.message), w.lineno) for w in caught])
    shape = Shape.make("tri")
    print(shape.describe(), shape.describe(True), shape.label, Shape.unit(), Shape.Nested().method())
    print(Registered.registry, Holder.slot.owner_name)
    p = Point(1, -2)
    print(p, p.norm(), p < Point(2), dataclasses.astuple(p), Frozen())
    try:
        Frozen().value = "w"
    except dataclasses.FrozenInstanceError as e:
        print("frozen", e)
    print(list(Color), Color(2), Color["RED"].describe(), Flags.READ | Flags.WRITE)
    try:
        Base()
    except TypeError as e:
        print(e)
    print(Square(3).twice(), sorted(Base.__abstractmethods__))
    return calls_fails(ValueError)
