"""Closures and class bodies that capture loop variables, and handlers left
by break and continue, with what sys.exc_info() says afterwards."""
import sys


def current():
    kind = sys.exc_info()[0]
    return kind.__name__ if kind is not None else None


def late_binding():
    made = []
    for i in range(3):
        made.append(lambda: i)
    n = 0
    while n < 3:
        made.append(lambda: n)
        n += 1
    return [f() for f in made]


def early_binding():
    made = []
    for i in range(3):
        made.append(lambda i=i: i)
    return [f() for f in made]


def nested_loops():
    made = []
    for row in "ab":
        for col in range(2):
            made.append(lambda: row + str(col))
    return [f() for f in made]


def fresh_cell_per_call():
    def cell_for(value):
        return lambda: value
    return [cell_for(v)() for v in range(3)]


def class_per_iteration():
    kinds = []
    for label in ("x", "y"):
        class Kind:
            name = label
            upper = label.upper()

            def show(self):
                return label + self.name
        kinds.append(Kind)
    return [(k.name, k.upper, k().show()) for k in kinds]


def loop_variable_after_loop():
    for item in []:
        pass
    try:
        return item
    except UnboundLocalError as e:
        return str(e)


def handlers_left_by_jumps():
    seen = []
    for step in range(3):
        try:
            raise KeyError(step)
        except KeyError:
            if step == 0:
                continue
            if step == 2:
                break
            seen.append(current())
        finally:
            seen.append(("finally", step, current()))
    seen.append(current())
    return seen


def main():
    for fn in (late_binding, early_binding, nested_loops, fresh_cell_per_call,
               class_per_iteration, loop_variable_after_loop, handlers_left_by_jumps):
        print(fn.__name__, fn())
    return current()
