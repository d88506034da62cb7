"""A module body: statements at module level, imports, and an error at import."""
import os.path as osp
from os.path import join as joined
from . import names
import tarv_tools.names

print("module", __name__.rpartition(".")[2], __doc__.split(":")[0])
print(osp.__name__, joined("a", "b"), names.__name__, tarv_tools.names.counter)
total = 0
for i in range(4):
    if i % 2:
        continue
    total += i
else:
    print("loop done", total)
try:
    from os import not_there
except ImportError as e:
    print("import error", type(e).__name__, str(e).split(" (")[0])


def decorate(fn):
    print("decorating", fn.__name__)
    return fn


@decorate
def main():
    """Reached after the import failed: never."""
    return total


values = {}
print("about to fail")
values["missing"]
