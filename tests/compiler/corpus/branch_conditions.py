"""Conditions of branches: `and`, `or` and `not` jump on each value's truth,
asked once per value, in every statement that branches; comparisons and
membership tests feed the branch directly; errors in __bool__ show the line
of the value that raised."""


class Truth:
    """Tells each time its truth is asked."""

    def __init__(self, tag, log):
        self.tag = tag
        self.log = log

    def __bool__(self):
        self.log.append(self.tag)
        if self.tag == "raise":
            raise ValueError(self.tag)
        return self.tag.startswith("yes")

    def __lt__(self, other):
        self.log.append(("<", self.tag))
        return Truth(self.tag, self.log)

    def __contains__(self, item):
        self.log.append(("in", self.tag))
        return Truth("no-in", self.log)


def mixed(a, b, c):
    if (a
        or
        not b
        and
            c):
        return "then"
    return "else"


def statements(a, b, log):
    results = []
    while a and b:
        results.append("while")
        break
    else:
        results.append("while else")
    results.append("yes" if a or b else "no")
    results.append([n for n in range(2) if not (a and b)])
    try:
        assert a or b, "neither"
        results.append("asserted")
    except AssertionError as e:
        results.append(str(e))
    if a < b or b in a or not (a < b):
        results.append("compared")
    if a is b or a is not b:
        results.append("identity")
    results.append(list(log))
    return results


def main():
    log = []
    print([mixed(Truth(a, log), Truth(b, log), Truth(c, log)) for a, b, c in
           [("yes", "no", "no"), ("no", "no", "yes"), ("no", "yes", "yes"),
            ("no", "no", "no")]])
    print(log)
    for values in [("raise", "no", "no"), ("no", "raise", "no"), ("no", "no", "raise")]:
        log = []
        try:
            mixed(*(Truth(v, log) for v in values))
        except ValueError as e:
            print(log, e)
            raise_line = e.__traceback__.tb_next.tb_lineno
            print(raise_line - mixed.__code__.co_firstlineno)
    for a, b in [("yes", "yes"), ("yes", "no"), ("no", "yes"), ("no", "no")]:
        log = []
        print(statements(Truth(a, log), Truth(b, log), log))
    nan = float("nan")
    print([x for x in (nan, 1.0, 2.0) if not x < 1.5 and not x != x])
    return "done"
