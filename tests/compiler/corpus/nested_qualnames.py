"""The qualified names of functions made inside comprehensions (run in
place: nothing of theirs in the name) and generator expressions (a scope of
their own, without `<locals>`)."""


def make():
    from_generator = list((lambda: i) for i in range(2))
    from_list = [lambda: i for i in range(2)]
    from_set = {(lambda: 0).__qualname__ for i in range(1)}
    from_dict = {0: (lambda: 0) for i in range(1)}
    nested = list(list((lambda: j) for j in range(1)) for i in range(1))
    inner_lambda = list((lambda: (lambda: 0))() for i in range(1))
    generator_in_generator = next(iter((x for x in ()).__qualname__ for _ in (1,)))
    list_in_generator = list([lambda: 0 for j in range(1)] for i in range(1))

    def inner():
        return list((lambda: 0) for _ in range(1))[0].__qualname__

    return [from_generator[0].__qualname__, from_list[0].__qualname__, from_set,
            from_dict[0].__qualname__, nested[0][0].__qualname__,
            inner_lambda[0].__qualname__, generator_in_generator,
            list_in_generator[0][0].__qualname__, inner()]


class C:
    from_generator = list((lambda: 0) for i in range(1))
    from_list = [lambda: 0 for i in range(1)]

    def method(self):
        return list((lambda: 0) for i in range(1))[0].__qualname__


at_module = [(lambda: 0) for i in range(1)]
generated_at_module = list((lambda: 0) for i in range(1))


def main():
    return (make(), C.from_generator[0].__qualname__, C.from_list[0].__qualname__,
            C().method(), at_module[0].__qualname__, generated_at_module[0].__qualname__)
