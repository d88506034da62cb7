"""Deep recursion ends in RecursionError, which can be caught."""


def down(n):
    return down(n + 1)


def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


def main():
    try:
        down(0)
    except RecursionError as e:
        print("caught", type(e).__name__, e)
    print(fib(15))
    down(0)
