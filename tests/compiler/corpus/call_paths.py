"""Calls along each of their paths: compiled functions entered directly,
builtin functions and method descriptors called through their C function,
other callables; with keywords, defaults, star parameters, wrong counts,
a wrong self, callees replaced at run time, getters that raise, a
profiler listening, and a generator resumed on another thread."""
import sys
import threading
import types


def attempt(label, fn, *args, **kwargs):
    try:
        print(label, "->", repr(fn(*args, **kwargs)))
    except Exception as e:
        print(label, "raised", type(e).__name__, e)


def exact(a, b):
    return (a, b)


def defaults(a, b=2, *, c=3):
    return (a, b, c)


def stars(a, *args, k=0, **kwargs):
    return (a, args, k, sorted(kwargs.items()))


def positional_only(a, b, /, c):
    return (a, b, c)


def compiled_function_calls():
    attempt("exact", lambda: exact(1, 2))
    attempt("exact keywords", lambda: exact(b=1, a=2))
    attempt("exact too few", lambda: exact(1))
    attempt("exact too many", lambda: exact(1, 2, 3))
    attempt("exact unknown keyword", lambda: exact(1, c=2))
    attempt("exact twice", lambda: exact(1, a=2))
    attempt("defaults", lambda: [defaults(1), defaults(1, 5), defaults(1, c=7)])
    attempt("defaults too many", lambda: defaults(1, 2, 3))
    attempt("stars", lambda: [stars(1), stars(1, 2, 3, k=4, z=5)])
    attempt("stars missing", lambda: stars())
    attempt("positional only", lambda: positional_only(1, 2, c=3))
    attempt("positional only as keyword", lambda: positional_only(1, b=2, c=3))
    attempt("no arguments given", lambda: stars())


class Mine(set):
    pass


class MyList(list):
    def append(self, item):
        super().append(("mine", item))


def builtin_calls():
    items = [3, 1, 2]
    attempt("METH_O", lambda: len(items))
    attempt("METH_O no argument", lambda: len())
    attempt("METH_O two arguments", lambda: len(items, items))
    attempt("METH_O keyword", lambda: len(obj=items))
    attempt("METH_O fails", lambda: len(5))
    attempt("METH_NOARGS", lambda: sorted(globals())[:1])
    attempt("METH_NOARGS argument", lambda: globals(1))
    attempt("FASTCALL", lambda: [isinstance(1, int), getattr(items, "nothing", None)])
    attempt("FASTCALL wrong count", lambda: isinstance(1))
    attempt("FASTCALL keywords", lambda: [sorted(items, reverse=True),
                                          sorted(items, key=lambda v: -v)])
    attempt("FASTCALL bad keyword", lambda: sorted(items, bogus=1))
    attempt("next default", lambda: next(iter([]), "empty"))


def descriptor_calls():
    s = set()
    s.add(1)
    attempt("O", lambda: (s.add(2), sorted(s)))
    attempt("O missing", lambda: s.add())
    attempt("O too many", lambda: s.add(1, 2))
    attempt("O keyword", lambda: s.add(x=1))
    attempt("O unhashable", lambda: s.add([]))
    attempt("NOARGS", lambda: [[3, 4].copy(), "ab".upper()])
    attempt("NOARGS argument", lambda: "ab".upper(1))
    attempt("FASTCALL", lambda: [{1: 2}.get(1), {1: 2}.get(3, "no"), [1, 2].pop()])
    attempt("FASTCALL wrong count", lambda: {}.get())
    attempt("FASTCALL keyword", lambda: [1, 2].pop(index=0))
    attempt("FASTCALL KEYWORDS", lambda: ["a,b".split(sep=","), "a b".split(maxsplit=0)])
    attempt("FASTCALL KEYWORDS bad", lambda: "a".split(bogus=1))
    # Unbound descriptors: the self given is checked as the descriptor does.
    attempt("wrong self", lambda: set.add(1, 2))
    attempt("wrong self list", lambda: list.append((), 1))
    attempt("no self", lambda: set.add())
    attempt("subclass self", lambda: (set.add(m := Mine(), 5), m))
    attempt("subclass method", lambda: (Mine().add(1), Mine([2]).copy()))
    attempt("overridden", lambda: (ml := MyList(), ml.append(1), ml)[2])
    attempt("str method on subclass", lambda: type("S", (str,), {})("x").upper())


class Animal:
    def __init__(self, energy):
        self.energy = energy

    def speak(self, times=1, *, loud=False):
        word = "WOOF" if loud else "woof"
        return " ".join([word] * times)

    @property
    def hungry(self):
        if self.energy < 0:
            raise ValueError(f"energy {self.energy}")
        return self.energy < 10

    @property
    def missing(self):
        return self.nothing


class Gauge:
    def __init__(self):
        self.__dict__["level"] = "shadow"

    @property
    def level(self):
        return "getter"

    @property
    def deep(self):
        return self.deep

    write_only = property(None, lambda self, value: None)


def read_level(gauge):
    try:
        return gauge.level
    except Exception as e:
        return f"{type(e).__name__}: {e}"


def property_sites():
    g = Gauge()
    seen = [read_level(g), read_level(g)]
    # The same property object with another getter, set in place.
    Gauge.__dict__["level"].__init__(lambda self: "reinitialised")
    seen.append(read_level(g))
    Gauge.__dict__["level"].__init__(len)
    seen.append(read_level(g))
    Gauge.__dict__["level"].__init__(None)
    seen.append(read_level(g))
    Gauge.level = property(lambda self: "replaced")
    seen.append(read_level(g))
    del Gauge.level
    seen.append(read_level(g))
    Gauge.level = property(Gauge.deep.fget)
    seen.append(read_level(g)[:14])
    print("property sites", seen)
    attempt("write only", lambda: Gauge().write_only)
    attempt("property recursion", lambda: Gauge().deep)


def method_calls():
    a = Animal(5)
    attempt("method", lambda: [a.speak(), a.speak(2), a.speak(loud=True)])
    attempt("method too many", lambda: a.speak(1, 2))
    attempt("method bad keyword", lambda: a.speak(volume=3))
    attempt("unbound method", lambda: Animal.speak(a, 3))
    attempt("unbound no self", lambda: Animal.speak())
    bound = a.speak
    attempt("bound", lambda: [bound(), bound(3), bound(2, loud=True), bound(times=1)])
    attempt("bound too many", lambda: bound(1, 2))
    attempt("bound twice", lambda: bound(1, times=2))
    attempt("bound of a builtin", lambda: (adder := set().add, adder(1), adder())[2])
    attempt("bound elsewhere", lambda: types.MethodType(exact, "self")("other"))
    attempt("bound keeps self", lambda: [m() for m in [Animal(n).speak for n in range(2)]])
    attempt("property", lambda: [a.hungry, Animal(20).hungry])
    attempt("property raises", lambda: Animal(-1).hungry)
    attempt("property attribute error", lambda: a.missing)
    for energy in (3, -2, 30):
        attempt("property in loop", lambda: Animal(energy).hungry)


def swap_target():
    return "first"


def other_target():
    return "second"


def replaced_callees():
    global swap_target
    results = []
    original = swap_target
    for replacement in (None, other_target, list, lambda: "lambda", sys.getdefaultencoding,
                        len, original):
        if replacement is not None:
            swap_target = replacement
        try:
            results.append(repr(swap_target()))
        except TypeError as e:
            results.append(str(e))
    print("replaced", results)

    class Shape:
        def area(self):
            return 1

    s = Shape()
    for step in range(5):
        attempt(f"method replaced {step}", lambda: s.area())
        if step == 0:
            Shape.area = lambda self: 2
        elif step == 1:
            s.area = lambda: 3
        elif step == 2:
            del s.area
            Shape.area = list.copy
        elif step == 3:
            Shape.area = other_target


def deep(n):
    return deep(n + 1) + 1


class Deep:
    def down(self, n):
        return self.down(n + 1)

    def __len__(self):
        return len(self)


def recursion():
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(300)
    try:
        for label, fn in (("function", lambda: deep(0)), ("method", lambda: Deep().down(0)),
                          ("through len", lambda: len(Deep()))):
            try:
                fn()
            except RecursionError as e:
                print(label, "RecursionError")
        print("after", deep.__name__, len([1, 2]))
    finally:
        sys.setrecursionlimit(limit)


def traced_callee(x):
    return [x].copy()


def profiled():
    events = []

    def profile(frame, event, arg):
        if event in ("call", "return") and frame.f_code.co_name == "traced_callee":
            events.append((event, frame.f_code.co_name))

    sys.setprofile(profile)
    try:
        for i in range(2):
            traced_callee(i)
            Animal(i).speak()
    finally:
        sys.setprofile(None)
    print("profile", events)

    lines = []

    def trace(frame, event, arg):
        if frame.f_code.co_name in ("traced_callee", "speak"):
            if event in ("call", "return"):
                lines.append((event, frame.f_code.co_name))
        return None

    sys.settrace(trace)
    try:
        traced_callee(1)
        Animal(1).speak(2)
    finally:
        sys.settrace(None)
    print("trace", lines)


def caller_name():
    return sys._getframe(1).f_code.co_name


def raising():
    raise KeyError("inside")


def wandering():
    yield caller_name(), len([1, 2, 3]), threading.current_thread().name
    try:
        raising()
    except KeyError as e:
        yield caller_name(), repr(e), threading.current_thread().name


def resumed_elsewhere():
    gen = wandering()
    out = [next(gen)]
    worker = threading.Thread(target=lambda: out.append(next(gen)), name="worker")
    worker.start()
    worker.join()
    out.append(caller_name())
    print("threads", out)


def main():
    compiled_function_calls()
    builtin_calls()
    descriptor_calls()
    method_calls()
    property_sites()
    replaced_callees()
    recursion()
    profiled()
    resumed_elsewhere()
    return "done"
