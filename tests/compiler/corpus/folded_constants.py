"""Displays and operands of constants built as the interpreter builds them
from its folded constants: the order in which sets whose hashes collide
iterate, a list's capacity, and the identity of constant tuples."""
import sys


def constant_tuple():
    return (1, (2, 3.5), "x", None, -4)


def negative():
    return -12345678


def sets():
    out = [list({-3, -3, 5}), list({1, 9, 17, 25}), list({8, 16, 32, 64, 0, 24}),
           list({1, 9, 17, 25, 33, 41, 3, 11}), sorted({"a", "b", "c"}),
           list({(1, 2), (1, -2), 16, 32, 1 + 47, 2 ** 6})]
    # Two items or one that is not a constant: added one by one.
    y = 5
    out += [list({7, 15}), list({1, 9, y, 17, 25})]
    return out


def iterated():
    # Iterated in place, a set display of constants is a frozenset.
    seen = []
    for x in {64, 0, 128, 8, 72}:
        seen.append(x)
    return [seen, [x for x in {1, 9, 17, 25, 33, 41, 3, 11}],
            list(x * 2 for x in {1, 9, 17, 25, 33, 41, 3, 11}),
            [(a, b) for a in (1, 2) for b in {16, 0, 8}],
            [5 in {1, 9, 17, 5}, 4 not in {1, 2, 3}, 2 in [1, 2, 3], 1 < 2 in {2, 3, 4}]]


def capacities():
    # An empty list extended by the folded tuple is over-allocated.
    return [sys.getsizeof([1, 2, 3]) == sys.getsizeof([4, 5, 6, 7]),
            sys.getsizeof([1, 2]) < sys.getsizeof([1, 2, 3]),
            sys.getsizeof([1, 2, 3]) == sys.getsizeof([1, 2, [3]])]


def identities():
    return [constant_tuple() is constant_tuple(), negative() is negative(),
            constant_tuple(), negative()]


def not_folded():
    out = []
    for make in (lambda: {1, 2, 1 // 0}, lambda: [1, 2, 3][5], lambda: (1, 2) + 3):
        try:
            out.append(make())
        except Exception as e:
            out.append((type(e).__name__, str(e)))
    return out


def main():
    return sets(), iterated(), capacities(), identities(), not_folded()
