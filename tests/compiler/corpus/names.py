"""Name lookups: locals, globals changed at run time, builtins, and the errors."""
import traceback

counter = 0
len = len


def frames(tb):
    found = []
    for entry in traceback.extract_tb(tb):
        found.append((entry.name, entry.lineno))
    return found


def report(fn, *args):
    try:
        print(fn.__name__, "->", fn(*args))
    except Exception as e:
        print(fn.__name__, "raised", type(e).__name__, e,
              frames(e.__traceback__))


def bump():
    global counter
    counter += 1
    return counter


def read_counter():
    return counter


def unbound_local():
    if False:
        value = 1
    return value


def deleted_local():
    value = 1
    del value
    return value


def undefined_global():
    return not_defined_anywhere


def delete_missing_global():
    global never_set
    del never_set


def rebinding():
    globals()["counter"] = 100
    first = read_counter()
    global len
    del len
    second = len("abc")
    return first, second


def shadowing(list):
    return list


def main():
    report(bump)
    report(bump)
    report(read_counter)
    report(unbound_local)
    report(deleted_local)
    report(undefined_global)
    report(delete_missing_global)
    report(rebinding)
    report(shadowing, "shadowed")
    return counter
