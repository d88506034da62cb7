"""Names looked up through the module's globals and builtins while both
change at run time, and the texts of NameError, UnboundLocalError and
AttributeError with their suggestions."""
import builtins
import sys
import traceback

setting = "first"


def report(fn, *args):
    try:
        print(fn.__name__, "->", fn(*args))
    except Exception as e:
        print(fn.__name__, "raised", type(e).__name__, repr(str(e)))
        print("".join(traceback.TracebackException.from_exception(e).format_exception_only()),
              end="")


def read_setting():
    return setting


def builtin_len(x):
    return len(x)


def uses_novel():
    return novel_builtin()


def globals_change():
    seen = [read_setting()]
    globals()["setting"] = "second"
    seen.append(read_setting())
    setattr(sys.modules[__name__], "setting", "third")
    seen.append(read_setting())
    return seen


def builtins_change():
    saved = builtins.len
    builtins.len = lambda x: "patched"
    try:
        patched = builtin_len("abc")
    finally:
        builtins.len = saved
    globals()["len"] = lambda x: "global wins"
    shadowed = builtin_len("abc")
    del globals()["len"]
    return patched, shadowed, builtin_len("abc")


def novel_builtins():
    builtins.novel_builtin = lambda: "novel"
    try:
        first = uses_novel()
    finally:
        del builtins.novel_builtin
    return first, uses_novel()


def misspelled_global():
    return setings


def misspelled_builtin():
    return lenn("x")


def misspelled_local():
    counter_value = 1
    return counter_valu


def unbound_with_global_of_same_name():
    print(setting)
    setting = "local"


def unbound_in_loop():
    for i in range(2):
        if i:
            return item
        del_me = 1
    item = 2


def free_variable_unbound():
    def inner():
        return captured
    result = inner
    try:
        result()
    except NameError as e:
        text = str(e)
    captured = 1
    return text, result()


def attribute_suggestion():
    class Thing:
        value = 1
    return Thing().valeu


def module_attribute_suggestion():
    return sys.maxsiz


def deleted_global():
    global temporary
    temporary = 1
    del temporary
    return temporary


def import_error_text():
    from sys import not_there  # noqa: F401


def main():
    for fn in (globals_change, builtins_change, novel_builtins, misspelled_global,
               misspelled_builtin, misspelled_local, unbound_with_global_of_same_name,
               unbound_in_loop, free_variable_unbound, attribute_suggestion,
               module_attribute_suggestion, deleted_global, import_error_text):
        report(fn)
    return misspelled_local()
