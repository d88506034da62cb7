"""When objects die: __del__ runs where the interpreter drops the last
reference (end of statement, del, rebinding, a call's arguments after the
call, locals at return, exception variables at the end of a handler)."""
import gc

log = []


class Noisy:
    def __init__(self, name):
        self.name = name
        log.append("new " + name)

    def __del__(self):
        log.append("del " + self.name)

    def method(self):
        log.append("method " + self.name)
        return self.name

    def __add__(self, other):
        return Noisy(self.name + "+" + other.name)


def take(first, second, k=None):
    log.append("take")
    return first.name + second.name + k.name


def flush(label):
    print(label, log)
    log.clear()


def statements():
    Noisy("temp").method()
    log.append("next statement")
    a = Noisy("a")
    a = Noisy("b")
    log.append("rebound")
    del a
    log.append("deleted")
    take(Noisy("x"), Noisy("y"), k=Noisy("z"))
    log.append("after call")
    total = Noisy("p") + Noisy("q")
    log.append("after add")
    total = None
    log.append("end")


def locals_at_return():
    first = Noisy("first")
    second = Noisy("second")
    third = Noisy("third")
    log.append("returning")
    return second.name


def returned_value_lives():
    return Noisy("returned")


def in_containers():
    items = [Noisy("l1"), Noisy("l2")]
    mapping = {"k": Noisy("d1")}
    items.pop(0)
    log.append("popped")
    mapping["k"] = Noisy("d2")
    log.append("replaced")
    items = mapping = None
    log.append("cleared")


def exception_variable():
    try:
        raise ValueError(Noisy("payload"))
    except ValueError as e:
        log.append("handling")
    log.append("after handler")


def loop_variable():
    for name in ("i1", "i2"):
        item = Noisy(name)
        log.append("body " + item.name)
    log.append("after loop")


def attribute_rebinding():
    holder = type("Holder", (), {})()
    holder.value = Noisy("attr1")
    holder.value = Noisy("attr2")
    log.append("set twice")
    del holder.value
    log.append("attr deleted")


def unpacking():
    a, b = Noisy("u1"), Noisy("u2")
    a, b = b, a
    log.append("swapped")
    del b
    log.append("b gone")
    return a.name


def conditional_temporaries():
    if Noisy("cond").name:
        log.append("in if")
    value = Noisy("left").name and Noisy("right").name
    log.append("after and")
    return value


def closures_keep_alive():
    kept = Noisy("cell")

    def reader():
        return kept.name
    log.append("made closure")
    del reader
    log.append("closure dropped")
    return "done"


def main():
    for fn in (statements, locals_at_return, returned_value_lives, in_containers,
               exception_variable, loop_variable, attribute_rebinding, unpacking,
               conditional_temporaries, closures_keep_alive):
        result = fn()
        log.append("returned")
        result = None
        gc.collect()
        flush(fn.__name__)
    return "lifetimes"
