"""with statements: several items, __exit__ that suppresses, exceptions in
the body and in __exit__, return, break and continue through; import *."""
import sys
import traceback
from errno import *
from keyword import *

log = []


def frames(tb):
    found = []
    for entry in traceback.extract_tb(tb):
        found.append((entry.name, entry.lineno))
    return found


def report(fn, *args):
    try:
        print(fn.__qualname__, "->", fn(*args))
    except Exception as e:
        print(fn.__qualname__, "raised", type(e).__name__, e, frames(e.__traceback__),
              repr(e.__context__))


class Manager:
    def __init__(self, name, suppress=False, fail_exit=False):
        self.name = name
        self.suppress = suppress
        self.fail_exit = fail_exit

    def __enter__(self):
        log.append("enter " + self.name)
        return self.name.upper()

    def __exit__(self, kind, value, tb):
        handled = sys.exc_info()[1]
        log.append(f"exit {self.name} {kind.__name__ if kind else None} {value!r} "
                   f"{tb is not None} {handled is value}")
        if self.fail_exit:
            raise RuntimeError("exit of " + self.name)
        return self.suppress


def taken():
    out = list(log)
    log.clear()
    return out


def several():
    with Manager("a") as a, Manager("b") as b:
        log.append(a + b)
    return taken()


def suppressed():
    with Manager("outer"), Manager("inner", suppress=True):
        raise ValueError("hidden")
    log.append("after")
    return taken(), sys.exc_info()


def propagated():
    try:
        with Manager("a"), Manager("b"):
            raise KeyError("k")
    except KeyError as e:
        log.append(f"caught {e!r} {frames(e.__traceback__)}")
    return taken()


def returns_through():
    for i in range(3):
        with Manager(f"loop{i}") as name:
            if i == 0:
                continue
            if i == 1:
                break
    with Manager("ret") as name:
        return name, taken()


def failing_exit():
    with Manager("broken", fail_exit=True):
        raise ValueError("original")


def failing_exit_clean():
    with Manager("broken", fail_exit=True):
        log.append("body")


def failing_enter():
    class Refuses:
        def __enter__(self):
            raise OSError("no entry")

        def __exit__(self, *args):
            log.append("never")
    with Refuses():
        log.append("never")


def not_a_manager():
    with 42:
        pass


def missing_exit():
    class OnlyEnter:
        def __enter__(self):
            return self
    with OnlyEnter():
        pass


def targets():
    store = {}
    with Manager("x") as store["key"], Manager("yz") as (y, z):
        pass
    return store, y, z, taken()


def star_imports():
    return ENOENT == 2, iskeyword("class"), "_errno" in globals(), "errorcode" in globals()


def main():
    report(several)
    report(suppressed)
    report(propagated)
    report(returns_through)
    report(failing_exit)
    print(taken())
    report(failing_exit_clean)
    print(taken())
    report(failing_enter)
    report(not_a_manager)
    report(missing_exit)
    report(targets)
    report(star_imports)
    return taken()
