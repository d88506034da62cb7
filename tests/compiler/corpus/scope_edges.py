"""Scopes in unusual places: a class that binds a name its methods read
from the enclosing function, and functions, classes and generator
expressions defined in a `finally` body left by several ways."""


def class_binds_what_methods_read():
    v = 1
    w = 5

    class C:
        v = 2
        x = v
        # A comprehension of the class sees the function's v, not the class's.
        seen_by_comprehension = [v for _ in range(1)]
        global w
        w = 7

        def m(self):
            return v

        def set(self, value):
            nonlocal v
            v = value

        def both(self):
            return [v for _ in range(1)], (v for _ in range(1))

    c = C()
    first = (c.m(), C.v, C.x, v, C.seen_by_comprehension)
    c.set(9)
    listed, generated = c.both()
    return first, (c.m(), C.v, v, listed, list(generated)), w, C.__dict__.get("w")


def defined_in_finally(x):
    made = []
    for j in range(3):
        try:
            if x == 1:
                return "returned", j
            if x == 2 and j == 1:
                break
            if x == 3:
                raise KeyError(j)
            continue
        except KeyError:
            made.append("handled")
        finally:
            g = lambda: (x, j)
            def h(k=j):
                return k + 1
            class K:
                a = [i for i in range(x)]
                b = list(i * j for i in range(x))
            gen = (x * i for i in range(2))
            made.append((g(), h(), K.a, K.b, list(gen), g.__code__ is h.__code__,
                         h.__qualname__, K.__qualname__))
    return made


def finally_functions_share_code():
    codes = []
    for way in range(3):
        try:
            if way == 0:
                continue
            if way == 1:
                raise ValueError
        except ValueError:
            pass
        finally:
            codes.append((lambda: way).__code__)
    return codes[0] is codes[1] is codes[2], [c.co_name for c in codes]


def main():
    print(class_binds_what_methods_read())
    for x in range(4):
        print(x, defined_in_finally(x))
    print(finally_functions_share_code())
    return "done"
