"""Recursion to RecursionError along other paths: methods, closures,
__repr__ and dunder methods, mutual recursion; and the depth is whole
again after each one is caught."""
import sys


def report(label, fn, *args, message=True):
    try:
        print(label, "->", fn(*args))
    except RecursionError as e:
        print(label, "raised", type(e).__name__, e if message else "")


class Node:
    def __init__(self):
        self.me = self

    def walk(self, n):
        return self.me.walk(n + 1)

    def __repr__(self):
        return "Node(" + repr(self.me) + ")"

    def __getattr__(self, name):
        return getattr(self, "x" + name)


def closure_recursion():
    def again(n):
        return again(n + 1)
    return again(0)


def ping(n):
    return pong(n + 1)


def pong(n):
    return ping(n + 1)


def depth(n=0):
    try:
        return depth(n + 1)
    except RecursionError:
        return n


def main():
    report("method", Node().walk, 0)
    report("repr", repr, Node())
    # Compiled code reaches the C stack's limit first here: each level
    # also calls getattr through C.
    report("getattr", lambda: Node().missing, message=False)
    report("closure", closure_recursion)
    report("mutual", ping, 0)
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(200)
    try:
        first = depth()
        second = depth()
        print("depth", first, first == second)
    finally:
        sys.setrecursionlimit(limit)
    return "recovered"
