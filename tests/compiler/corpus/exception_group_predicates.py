"""ExceptionGroup.subgroup and .split with a function as the predicate,
nested groups included; other callables stay refused as the interpreter
refuses them; a predicate's own error propagates with its traceback."""


def is_value_error(e):
    return isinstance(e, ValueError)


class Matcher:
    def match(self, e):
        return True


def failing(e):
    raise LookupError("from the predicate")


def show(result):
    if isinstance(result, tuple):
        return tuple(show(r) for r in result)
    if result is None:
        return None
    return (type(result).__name__, result.message, [show(e) if isinstance(e, BaseExceptionGroup)
                                                    else repr(e) for e in result.exceptions])


def main():
    inner = ExceptionGroup("inner", [ValueError(2), KeyError(3)])
    group = ExceptionGroup("outer", [ValueError(1), TypeError(2), inner])
    group.__notes__ = ["a note"]
    predicates = [
        ("lambda", lambda e: isinstance(e, ValueError)),
        ("function", is_value_error),
        ("nothing matches", lambda e: False),
        ("groups too", lambda e: isinstance(e, ExceptionGroup) and e.message == "inner"),
        ("type", ValueError),
        ("method", Matcher().match),
        ("builtin", callable),
    ]
    for label, predicate in predicates:
        for operation in ("subgroup", "split"):
            try:
                result = show(getattr(group, operation)(predicate))
            except TypeError as e:
                result = "TypeError: " + str(e)
            print(label, operation, result)
    matched, rest = group.split(is_value_error)
    print("notes kept", matched.__notes__, rest.__notes__)
    return group.subgroup(failing)
