"""The order in which operands, targets and arguments are evaluated."""


def t(label, value=None):
    print("eval", label)
    return value


def box_setattr(self, name, value):
    print("setattr", name, value)
    object.__setattr__(self, name, value)


Box = type("Box", (), {"__setattr__": box_setattr})


def show(*args, **kwargs):
    return args, sorted(kwargs.items())


def main():
    box = Box()
    data = {}
    t("left", 1) + t("right", 2)
    t("callee", show)(t("a", 1), *t("star", [2]), k=t("k", 3), **t("kw", {"m": 4}))
    t("target", data)[t("index", "x")] = t("value", 5)
    t("owner", box).field = t("field value", 6)
    first = second = t("chained", [7])
    print(first is second)
    data[t("aug index", "x")] += t("aug value", 10)
    print(data)
    print({t("k1", 1): t("v1", 2), t("k2", 3): t("v2", 4)})
    print(t("a", 1) < t("b", 2) < t("c", 0) < t("never", 9))
    print(t("or1", 0) or t("or2", "") or t("or3", "x"), t("and1", 1) and t("and2", 0))
    print(t("yes", "y") if t("test", False) else t("no", "n"))
    t("unpack source", [1, 2])
    data[t("i1", "p")], data[t("i2", "q")] = t("pair", (1, 2))
    print(sorted(data.items()))
    x = [0, 1, 2]
    i = 0
    i, x[i] = 1, 9
    print(i, x)
    return show(1, 2, *[3], x=1, **{"y": 2})
