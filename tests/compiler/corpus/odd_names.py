"""Names and constants that C++ cannot spell as they are: names of
underscores and digits as globals, locals, parameters and attributes, the
implicit `.0` of a generator expression, lone surrogates in strings."""

_1 = 1
_85encode = "a85"
__2 = [2]


def _150_re(_3, _4_=4, *_5, _6=6, **_7):
    _8 = _3 + _4_ + len(_5) + _6 + len(_7)
    return _8


class _9:
    _10 = 10

    def __init__(self):
        self._11 = 11
        self._150_re = _150_re

    def all(self):
        return self._10 + self._11 + self._150_re(1, 2, 3, _9=0)

    def zero_argument_super_in_genexpr(self):
        # The generator's first argument is its iterator, not an instance.
        return list(super() for _ in (1,))

    def super_in_comprehension(self):
        return [type(super()).__name__ for _ in range(2)]


def surrogates():
    """A lone \udc80 here too."""
    lone = "\ud800"
    pair_of_lone = "\ud83d" + "\ude00"
    written_apart = "\ud83d\ude00"
    joined = f"{lone}\udfff"
    return [ascii(lone), len(pair_of_lone), ascii(written_apart), len(written_apart),
            written_apart == "\U0001f600", ascii(joined), ascii(surrogates.__doc__),
            b"\xed\xa0\x80".decode("utf-8", "surrogatepass") == lone, class_docstring()]


def class_docstring():
    # type() encodes a class's docstring as UTF-8 for its C-level slot.
    try:
        class Documented:
            """Holds \ud800."""
        return ascii(Documented.__doc__)
    except UnicodeEncodeError as e:
        return str(e)


def main():
    _12 = _9()
    print(_1, _85encode, __2, _150_re(1), _150_re(1, 2, 3, _6=0, x=1))
    print(_12.all(), _12._10, _12._150_re(0))
    try:
        print(_12.zero_argument_super_in_genexpr())
    except TypeError as e:
        print("TypeError", e)
    print(_12.super_in_comprehension())
    print(surrogates())
    return [name for name in globals() if name[:1] == "_" and name[1:2].isdigit()]
