"""Assignments of a tuple display to as many targets: every value first,
then the targets left to right, also when one of them fails."""


class Recorder:
    def __init__(self, log):
        object.__setattr__(self, "log", log)

    def __setattr__(self, name, value):
        self.log.append(("set", name, value))
        if name == "fail":
            raise AttributeError("no " + name)
        object.__setattr__(self, name, value)

    def __setitem__(self, key, value):
        self.log.append(("item", key, value))


def value(log, tag):
    log.append(("value", tag))
    return tag


def main():
    a, b = 1, 2
    a, b = b, a
    x, y = 1071, 462
    while y:
        x, y = y, x % y
    c, d, e, f = a, b, a + b, [a, b]
    [g, (h, i)] = e, (f, d)
    print(a, b, x, y, c, d, e, f, g, h, i)
    log = []
    r = Recorder(log)
    r.first, r["key"], r.second = value(log, 1), value(log, 2), value(log, 3)
    try:
        r.third, r.fail, r.fourth = value(log, 4), value(log, 5), value(log, 6)
    except AttributeError as error:
        log.append(str(error))
    try:
        p, q = 1, undefined_name  # noqa: F821
    except NameError as error:
        log.append(str(error))
    try:
        (m, n), o = (1, 2, 3), 4
    except ValueError as error:
        log.append(str(error))
    print(log, vars(r))
    print("p" in dir(), "m" in dir())
    return "done"
