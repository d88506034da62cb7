"""Comprehensions and generator expressions whose targets are attributes or
items of outer variables: those variables are read, not bound, by them."""


class Box:
    pass


def attribute_targets():
    o = Box()
    out = [[o.attr for o.attr in range(3)], o.attr]
    out.append({o.a * 2 for o.a in range(3)})
    out.append({o.k: o.k * 2 for o.k in "xy"})
    out.append(list(o.g for o.g in range(4)))
    out.append(o.g)
    return out


def item_targets():
    d, pair = {}, [0, 0]
    out = [[d["k"] for d["k"] in range(2)], dict(d)]
    out.append({d["j"]: 1 for d["j"] in "xy"})
    out.append([(pair[0], pair[1]) for pair[0], pair[1] in [(1, 2), (3, 4)]])
    out.append(sum(d["s"] for d["s"] in range(5)))
    out.append(sorted(d.items()))
    return out


def mixed_targets():
    o = Box()
    out = [[x + o.t for x, o.t in [(1, 2), (3, 4)]], o.t]
    out.append([[y, o.u] for y in range(2) for o.u in "ab"])
    out.append(list((z, o.v) for z, *o.v in ["pqr", "st"]))
    return out


def captured_owner():
    o = Box()
    values = [lambda: o.w for o.w in range(3)]
    return [f() for f in values]


def unbound_owner():
    try:
        [1 for later.attr in range(1)]
    except NameError as e:
        message = str(e)
    later = Box()
    return message, later


class Namespace:
    o = Box()
    got = [Box.shared for Box.shared in range(3)]
    mapping = {}
    try:
        [1 for mapping["a"] in range(2)]
    except NameError as e:
        class_error = str(e)


def main():
    return (attribute_targets(), item_targets(), mixed_targets(), captured_owner(),
            unbound_owner()[0], Namespace.got, Box.shared, Namespace.class_error)
