"""Where the new scopes meet: class bodies reading the enclosing function
through comprehensions, nonlocal from a class body, unwinding through with
and finally together, closures over handler names and loop variables."""
import inspect
import traceback


def frames(tb):
    found = []
    for entry in traceback.extract_tb(tb):
        found.append((entry.name, entry.lineno))
    return found


def report(fn, *args):
    try:
        print(fn.__qualname__, "->", fn(*args))
    except Exception as e:
        print(fn.__qualname__, "raised", type(e).__name__, e, frames(e.__traceback__))


def class_reads_function():
    factor = 3
    hidden = "function"

    class Scaled:
        hidden = "class"
        values = [factor * v for v in range(3)]
        pairs = {v: hidden for v in range(2)}
        seen = hidden
    return Scaled.values, Scaled.pairs, Scaled.seen


def nonlocal_from_class():
    total = 1

    class Changer:
        nonlocal total
        total = total + 41
        copy = total
    return total, Changer.copy, hasattr(Changer, "total")


class Tracker:
    def __init__(self, log, name):
        self.log, self.name = log, name

    def __enter__(self):
        self.log.append("enter " + self.name)
        return self

    def __exit__(self, *exc):
        self.log.append("exit " + self.name)
        return False


def unwind_everything():
    log = []
    for i in range(3):
        try:
            with Tracker(log, f"w{i}"):
                try:
                    if i == 0:
                        continue
                    if i == 2:
                        return log
                finally:
                    log.append(f"inner finally {i}")
        finally:
            log.append(f"outer finally {i}")
    return "not reached"


def exit_fails_while_returning():
    class Bad:
        def __enter__(self):
            return self

        def __exit__(self, *exc):
            raise LookupError("exit failed")
    try:
        with Bad():
            return "value"
    except LookupError as e:
        return "caught " + str(e), frames(e.__traceback__)


def closures_over_everything():
    made = []
    for i in range(2):
        try:
            raise ValueError(i)
        except ValueError as err:
            message = str(err)
            made.append(lambda: (i, message))
    adders = {n: (lambda x, n=n: x + n) for n in range(3)}
    return [f() for f in made], [adders[k](10) for k in adders]


def introspection():
    base = 5

    def inner(a, b=2, *, c):
        return a + b + c + base
    sig = str(inspect.signature(inner))
    closure = inspect.getclosurevars(inner)
    return sig, dict(closure.nonlocals), inner.__code__.co_freevars, inner(1, c=3)


def recursive_closure(n):
    def fact(k):
        return 1 if k <= 1 else k * fact(k - 1)
    return fact(n)


def main():
    report(class_reads_function)
    report(nonlocal_from_class)
    report(unwind_everything)
    report(exit_fails_while_returning)
    report(closures_over_everything)
    report(introspection)
    report(recursive_closure, 10)
    return "done"
