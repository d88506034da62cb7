"""What tracers (sys.settrace), profilers (sys.setprofile) and monitoring
tools (sys.monitoring) hear from a table of small functions: lines, loops,
exceptions raised, handled and raised again, generators, coroutines and the
builtins they call. Lines are counted from each function's first line; the
offsets of events other than lines, starts, returns and raises name the
interpreter's own instructions and are left out."""
import sys


def straight(a):
    b = a + 1
    c = (b,
         a)
    return c


def loops(n):
    total = 0
    for i in range(n):
        if i % 2:
            continue
        total += i
    else:
        total -= 1
    while n > 0:
        n -= 1
        if n == 1:
            break
    return total


def handled():
    try:
        1 / 0
    except ZeroDivisionError:
        x = 1
    try:
        x = 2
    except KeyError:
        x = 3
    return x


def unmatched():
    try:
        {}["k"]
    except ValueError:
        pass


def finally_flow():
    try:
        return 1
    finally:
        x = 2


def reraised():
    try:
        raise KeyError("k")
    except KeyError:
        raise


def from_callee():
    try:
        unmatched()
    except KeyError as e:
        return str(e)


def counter(n):
    i = 0
    while i < n:
        yield i
        i += 1


def consume():
    total = 0
    for v in counter(2):
        total += v
    return total


def comprehension(xs):
    ys = [x * 2 for x in xs]
    return ys


class Managed:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


def managed():
    with Managed() as m:
        y = 1
    return y


def builtins_called(xs):
    n = len(xs)
    xs.append(n)
    try:
        int("x")
    except ValueError:
        pass
    return sorted(xs)


def one_liners(xs):
    total = 0
    for x in xs: total += x
    doubled = [x * 2 for x in xs]
    square = lambda v: v * v
    return square(total) + len(doubled)


def closure(a):
    def inner(b):
        return a + b
    return inner(2)



def spread(a,
           b=2):
    return max(a,
               b,
               key=abs)


def thrown():
    gen = counter(3)
    next(gen)
    try:
        gen.throw(ValueError("in"))
    except ValueError:
        pass
    gen = counter(3)
    next(gen)
    gen.close()


def failing_in_with():
    with Managed():
        raise KeyError("w")


def nested_handlers():
    try:
        try:
            [][1]
        finally:
            z = 0
    except IndexError:
        try:
            raise ValueError("v")
        except ValueError as e:
            w = e
    return 1


def delegating():
    yield from counter(2)
    return (yield)


def drive():
    gen = delegating()
    items = [next(gen), next(gen), next(gen)]
    try:
        gen.send(5)
    except StopIteration as stop:
        items.append(stop.value)
    return items


def assertion(v):
    assert v, "no"
    return v


async def waited(v):
    return v


async def awaiting():
    first = await waited(1)
    return first + await waited(2)


def run_coroutine():
    coro = awaiting()
    try:
        coro.send(None)
    except StopIteration as stop:
        return stop.value


def matched(v):
    match v:
        case [x, y]:
            return x + y
        case {"k": k}:
            return k
        case _:
            return None


def tables():
    return [matched([1, 2]), matched({"k": 3}), matched(4)]


def c_errors():
    try:
        divmod(1, 0)
    except ZeroDivisionError:
        pass
    return len(str(1))


class Declared:
    size = 1
    def method(self):
        return self.size


def classes():
    return Declared().method()


def breaks_here(n):
    total = n
    breakpoint()
    total += 1
    total *= 2
    return total


CASES = [
    (straight, (1,)), (loops, (4,)), (handled, ()), (unmatched, ()), (finally_flow, ()),
    (reraised, ()), (from_callee, ()), (consume, ()), (comprehension, ([1, 2],)),
    (managed, ()), (builtins_called, ([3, 1],)), (one_liners, ([1, 2],)), (closure, (1,)),
    (spread, (-3,)), (thrown, ()), (failing_in_with, ()),
    (nested_handlers, ()), (drive, ()), (assertion, (0,)), (assertion, (1,)),
    (run_coroutine, ()), (tables, ()), (c_errors, ()), (classes, ()),
]
NAMES = {f.__name__ for f, _ in CASES} | {
    "counter", "__enter__", "__exit__", "<lambda>", "inner", "delegating", "waited",
    "awaiting", "matched", "Declared", "method"}


def run(function, args):
    try:
        function(*args)
    except Exception as e:
        return type(e).__name__
    return None


def traced(function, args):
    seen = []
    first = {}

    def tracer(frame, event, arg):
        code = frame.f_code
        if code.co_name in NAMES and code.co_filename == __file__:
            where = frame.f_lineno - code.co_firstlineno
            if event == "return" and arg is None:
                where = "-"  # unwinding: the line of the raise, or of the handler's end
            detail = arg[0].__name__ if event == "exception" else None
            seen.append(f"{code.co_name}:{event}:{where}" + (f":{detail}" if detail else ""))
        return tracer

    sys.settrace(tracer)
    try:
        run(function, args)
    finally:
        sys.settrace(None)
    return seen


def profiled(function, args):
    seen = []

    def profiler(frame, event, arg):
        if event.startswith("c_") and frame.f_code.co_filename == __file__:
            seen.append(f"{frame.f_code.co_name}:{event}:{arg.__name__}")

    sys.setprofile(profiler)
    try:
        run(function, args)
    finally:
        sys.setprofile(None)
    return seen


def monitored(function, args):
    mon = sys.monitoring
    tool = 3
    E = mon.events
    seen = []

    def line_of(code, offset):
        return next(l for s, e, l in code.co_lines() if s <= offset < e)

    def on(kind):
        def callback(code, where, *rest):
            if code.co_filename != __file__ or code.co_name not in NAMES:
                return
            if kind == "LINE":
                line = where
            elif kind in ("RAISE", "PY_START", "PY_RETURN"):
                line = line_of(code, where)
            else:
                line = None  # offsets of the interpreter's own instructions
            extra = type(rest[0]).__name__ if rest else ""
            where = "-" if line is None else line - code.co_firstlineno
            seen.append(f"{code.co_name}:{kind}:{where}:{extra}")
        return callback

    kinds = ["LINE", "RAISE", "RERAISE", "EXCEPTION_HANDLED", "PY_UNWIND", "PY_START",
             "PY_RETURN"]
    mon.use_tool_id(tool, "probe")
    try:
        mask = 0
        for kind in kinds:
            mon.register_callback(tool, getattr(E, kind), on(kind))
            mask |= getattr(E, kind)
        mon.set_events(tool, mask)
        run(function, args)
    finally:
        mon.set_events(tool, 0)
        mon.free_tool_id(tool)
    return seen


def main():
    for function, args in CASES:
        print(function.__name__)
        print("  trace  ", " ".join(traced(function, args)))
        print("  monitor", " ".join(monitored(function, args)))
        print("  profile", " ".join(profiled(function, args)))
