"""A generator pipeline: numbers through filters and maps to a sum."""


def numbers(limit):
    n = 0
    while n < limit:
        yield n
        n += 1


def odd(source):
    for n in source:
        if n % 2:
            yield n


def squared(source):
    for n in source:
        yield n * n


def windows(source, size):
    window = []
    for item in source:
        window.append(item)
        if len(window) == size:
            yield sum(window)
            window.clear()


def main(limit=300000):
    return sum(windows(squared(odd(numbers(limit))), 4))
