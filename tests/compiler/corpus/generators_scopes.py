class Table:
    size = 3
    rows = list(range(size))
    doubled = list(x * 2 for x in rows)
    pairs = [list(y for y in range(x)) for x in rows]

    def cells(self):
        return list((r, c) for r in self.rows for c in range(r) if (r + c) % 2)


def captured():
    out = [(lambda: (i * j for j in range(2)))() for i in range(3)]
    gens = [(x + k for k in range(2)) for x in range(3)]
    return [list(g) for g in out], [list(g) for g in gens]


def outer_names(limit):
    scale = 10
    def build():
        return (n * scale for n in range(limit))
    first = build()
    scale = 100
    return list(first)


def lazy_errors():
    g = (1 / x for x in [1, 0])
    print(next(g))
    next(g)


def main():
    print(Table.doubled, Table.pairs, Table().cells())
    print(captured())
    print(outer_names(3))
    print(Table.__dict__.get("x", "no x"))
    unbound = (y for y in range(2))
    print(unbound.__name__, unbound.__qualname__, unbound.gi_code.co_varnames[:1])
    lazy_errors()
