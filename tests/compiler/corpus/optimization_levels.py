"""Module docstring: dropped at -OO."""


def documented():
    """Function docstring."""
    return 1


class Documented:
    """Class docstring."""

    def method(self):
        """Method docstring."""


def asserting(value):
    assert value, "failed " + str(value)
    return "passed"


def generating(values):
    for value in values:
        assert value > 0
        yield value


def main():
    out = [__debug__, __doc__, documented.__doc__, Documented.__doc__,
           Documented.method.__doc__, "__doc__" in Documented.__dict__, (lambda: 0).__doc__]
    for value in (1, 0):
        try:
            out.append(asserting(value))
        except AssertionError as e:
            out.append(("raised", str(e)))
    try:
        out.append(list(generating([2, -1])))
    except AssertionError:
        out.append("generator asserted")
    if __debug__:
        out.append("debug block")
    return out
