"""Slices among the items of a tuple index (NumPy's style), read, assigned,
augmented and deleted, each part evaluated in the interpreter's order."""


class Grid:
    """Logs what it is asked for; an item is the index it was read with."""

    def __init__(self):
        self.log = []

    def __getitem__(self, index):
        self.log.append(("get", index))
        return len(self.log)

    def __setitem__(self, index, value):
        self.log.append(("set", index, value))

    def __delitem__(self, index):
        self.log.append(("del", index))


def noisy(tag, value):
    print("evaluated", tag)
    return value


def reads(g):
    idx = (1, 2)
    return [g[1:2, 3], g[:, 0], g[..., 1:], g[::2, ::-1], g[*idx, 3:4], g[0, 1:2:3, ...],
            g[noisy("lower", 1):noisy("upper", 2):noisy("step", 3), noisy("item", 4)]]


def writes(g):
    idx = (5,)
    g[1:2, 3] = "a"
    g[noisy("lower", 1):noisy("upper", 2), noisy("item", 3)] = noisy("value", "b")
    g[*idx, :] = "c"
    g[:, 0], g[0, :] = "d", "e"
    g[1:, 2], = ["f"]


def augmented(g):
    g[1:2, 3] += 10
    g[noisy("lower", 0):, noisy("item", 1)] *= noisy("value", 2)


def deletions(g):
    idx = (1, 2)
    del g[:, 0]
    del g[*idx, 3:4], g[0:1, ...]


def annotated(g):
    g[1:2, ::3]: int
    g[noisy("lower", 1):, 0]: int = noisy("value", 7)


def failing(g):
    # The slice's bound is evaluated before the tuple's next item fails.
    return g[noisy("lower", 1):2, undefined_name]


def main():
    results = []
    for step in (reads, writes, augmented, deletions, annotated, failing):
        g = Grid()
        try:
            results.append((step.__name__, step(g), g.log))
        except NameError as e:
            results.append((step.__name__, "raised", str(e), g.log))
    return results
