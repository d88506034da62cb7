"""What a frame shows of its variables, and what tools write through it:
captured and free variables in f_locals, writes by a debugger
(PyFrame_LocalsToFast) and by a trace function, and the builtins that read
the running frame's namespace (also under other names) in functions whose
variables are captured, in class bodies with comprehensions and at module
level."""

import ctypes
import sys

# --- Module level: a module body's locals are its globals --------------------

A = 1
module_dir = [name for name in dir() if len(name) == 1 and name.isupper()]
module_views = (vars() is globals(), locals() is globals(),
                sys._getframe().f_locals is globals())
exec("B = 2")
module_eval = eval("A + B")
look = locals
module_aliased = "B" in look()
module_comprehension = [sorted(k for k in locals() if k in ("A", "x")) for x in range(1)]
module_after = "x" in locals()


# --- Functions whose variables nested functions capture ----------------------

def visible(values):
    """The names, and the values that print alike in every run."""
    return sorted(values), sorted((k, v) for k, v in values.items() if isinstance(v, (int, str)))


def captured(p):
    q = p + 1

    def inner():
        return p + q
    seen = visible(locals())
    alias = vars
    aliased = visible(alias())
    listed = dir()
    total = eval("p + q")
    exec("q = 100")
    exec("extra = 7")
    after = locals()
    in_comprehension = [visible(locals()) for x in range(1)]
    return seen, aliased, listed, total, after["q"], after["extra"], q, inner(), \
        in_comprehension, "x" in locals()


def with_free():
    outer = "o"

    def inner():
        mine = 1
        frame = sys._getframe()
        return visible(locals()), visible(frame.f_locals), outer, mine
    return inner()


def kept_frame():
    v = 10

    def reader():
        return sys._getframe(), v
    return sys._getframe(), reader


class Spec:
    base = 3
    squares = [i * i for i in range(base)]
    names = sorted(k for k in locals() if not k.startswith("__"))
    inside = [sorted(k for k in locals() if not k.startswith("__")) for j in range(1)]
    exec("extra = 7")
    seen = vars()["extra"]
    listed = [k for k in dir() if not k.startswith("__")]


# --- Tools writing through f_locals ------------------------------------------

def set_caller(name, value):
    """What a debugger does: store into the caller's f_locals, then have the
    interpreter write them back into the frame."""
    frame = sys._getframe(1)
    frame.f_locals[name] = value
    ctypes.pythonapi.PyFrame_LocalsToFast(ctypes.py_object(frame), ctypes.c_int(0))


def debugged(p):
    v = 1
    w = 5

    def reader():
        return p, v
    set_caller("v", 2)
    set_caller("w", 6)
    set_caller("p", "new")
    return reader(), p, v, w


def free_debugged():
    v = 1

    def writer():
        set_caller("v", 3)
        return v
    return writer(), v


def counting():
    v = 1

    def reader():
        return v
    yield reader()
    yield reader()
    yield v


def takes(p):
    def reader():
        return p
    return reader()


def traced():
    def tracer(frame, event, arg):
        if event == "call" and frame.f_code.co_name == "counting" and "v" in frame.f_locals:
            frame.f_locals["v"] += 100
        if event == "call" and frame.f_code.co_name == "takes":
            frame.f_locals["p"] = "traced"
        return None
    gen = counting()
    first = next(gen)
    sys.settrace(tracer)
    try:
        rest = list(gen)
        call = takes("given")
    finally:
        sys.settrace(None)
    return first, rest, call


def main():
    print("module", module_dir, module_views, module_eval, module_aliased,
          module_comprehension, module_after)
    for line in captured(1):
        print("captured", line)
    print("free", with_free())
    frame, reader = kept_frame()
    inner, value = reader()
    print("kept", visible(frame.f_locals), visible(inner.f_locals), value)
    for each in (inner, frame):
        each.clear()
        print("cleared", each.f_locals)
    print("class", Spec.squares, Spec.names, Spec.inside, Spec.seen, Spec.listed)
    print("debugged", debugged("old"))
    print("free debugged", free_debugged())
    print("traced", traced())
