"""An import statement's lookup of __import__ in the builtins keeps its own
error: a key whose __eq__ raises MemoryError lies in that lookup's way."""
import builtins


class Colliding:
    armed = False

    def __hash__(self):
        return hash("__import__")

    def __eq__(self, other):
        if Colliding.armed:
            raise MemoryError("injected")
        return False


def attempt(do_import):
    names = builtins.__dict__
    original = names.pop("__import__")
    key = Colliding()
    names[key] = None
    # Put back behind the colliding key: a lookup compares that key first.
    names["__import__"] = original
    try:
        Colliding.armed = True
        do_import()
        outcome = "imported"
    except BaseException as e:
        outcome = type(e).__name__ + ": " + str(e)
    finally:
        Colliding.armed = False
        del names[key]
    return outcome


def import_json():
    import json  # noqa: F401


def import_from():
    from os import path  # noqa: F401


def main():
    for label, fn in [("import", import_json), ("from", import_from)]:
        print(label, attempt(fn))
    # And without __import__, ImportError as the interpreter words it.
    original = builtins.__dict__.pop("__import__")
    try:
        import json  # noqa: F401
    except ImportError as e:
        print("missing", e)
    finally:
        builtins.__import__ = original
    return "done"
