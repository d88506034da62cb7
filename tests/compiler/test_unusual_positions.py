"""Every construct of the syntax tree in unusual places (a finally body left
by several ways, class bodies, methods, comprehensions, generator
expressions, lambdas, nested and asynchronous functions): the compiler
either takes it or refuses it with a `file:line:col: message`, never with
a fault of its own; and what it takes passes the C++ compiler's syntax
check with the build's flags. A combination the interpreter itself
rejects is left out."""

import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest
import warnings

from tarvtest import BUILD_DIR, SOURCE_DIR

sys.path.insert(0, SOURCE_DIR)
from compiler.frontend import CompileError  # noqa: E402
from compiler.main import compile_modules  # noqa: E402
from stdlib_sweep import syntax_check_command  # noqa: E402

# Statements, one construct or a few of a kind each; `v` is a variable of
# the place they stand in, `it` an iterable of it.
STATEMENTS = [
    "def f(a, /, b=v, *c, d=1, e, **g) -> int:\n    return a + b",
    "@staticmethod\ndef f(*, k=[v]):\n    nonlocal_free = v\n    return lambda: nonlocal_free",
    "async def f():\n    await g\n    async for x in g:\n        pass\n    async with g as x:\n        pass",
    "class K(object, metaclass=type):\n    '''doc'''\n    a: int = v\n"
    "    def m(self):\n        return super().__init__, __class__\n    b = [a for _ in it]",
    "return v", "del v", "del v.a, v[0], v[1:2]",
    "a, *b = it", "v.a = v[0] = v[1:2] = it", "(a, b), [c, d] = (1, 2), (3, 4)",
    "type Alias = list[v]", "v += 1", "v.a **= 2", "v[0] //= 3", "x: int = v", "x.y: int",
    "for x in it:\n    break\nelse:\n    pass",
    "async for x in it:\n    continue",
    "while v:\n    v -= 1\n    continue\nelse:\n    pass",
    "if v:\n    pass\nelif it:\n    pass\nelse:\n    pass",
    "with v as (a, b), it:\n    pass",
    "async with v as a:\n    pass",
    "match v:\n    case 1 | 2 | -3 | 1+2j | 'a' | b'b' | None:\n        pass\n"
    "    case [1, *rest] | (x, y) if x:\n        pass\n"
    "    case {'k': z, **others}:\n        pass\n    case int(real=r) | str() as s:\n        pass\n"
    "    case v.attr:\n        pass\n    case _:\n        pass",
    "raise ValueError from v", "raise",
    "try:\n    pass\nexcept (KeyError, IndexError) as e:\n    v = e\nexcept Exception:\n    raise\n"
    "else:\n    pass\nfinally:\n    v = None",
    "try:\n    pass\nexcept* ValueError as eg:\n    v = eg\nexcept* TypeError:\n    pass",
    "assert v, 'message'", "import os.path, sys as system",
    "from os import path as p, sep", "from . import sibling", "from os import *",
    "global v\nv = 1", "nonlocal v\nv = 1", "v", "pass",
    "for x in it:\n    try:\n        break\n    finally:\n        continue",
    "def f[T: int, *Ts, **P](x: T) -> T:\n    return x",
    "class G[T]:\n    def m(self) -> T:\n        return super()",
    "locals()", "vars()", "exec('z = 1')",
]

# Expressions, each put in statement places as `v = (EXPR)`.
EXPRESSIONS = [
    "v and it or not v", "(w := v) + w", "v @ v ** -v // 2 % 3 << 1 >> 1 | 1 ^ 1 & 1",
    "lambda x, *a, y=v, **k: (x, a, y, k, v)", "v if it else None",
    "{**v, 1: 2, 'a': v}", "{v, *it}", "[x for x in it if x for y in x]",
    "{x for x in it}", "{x: v for x in it}", "(x + v for x in it if x)",
    "[v for v.attr in it]", "[v for v[0] in it]",
    "await v", "[await x async for x in v]", "(yield v)", "(yield from it)",
    "v < it <= 3 == 4 != 5 > 6 >= 7 is None is not v in it not in it",
    "v(1, *it, k=2, **v)", "v.a.b(c=1)", "f'{v!r:>{10}}{it=}'",
    "'\\ud800' + '\\ud83d' '\\ude00'", "(b'\\x00', 1j, 10**40, ..., -0.0, True)",
    "v[1:2, 3]", "v[:, 0]", "v[..., 1:]", "v[*it, 3:4]", "[*v, *it]", "(*v,)",
    "super()", "super().x", "__class__", "dir()",
]

# Where they stand: each template holds the construct at @N, indented N
# levels, and names its unit {name}; v and it are the place's own variables.
POSITIONS = {
    "module": "if True:\n    v = it = ()\n@1\n",
    "function": "def {name}(v, it):\n@1\n",
    "nested": "def {name}(v, it):\n    def inner():\n        nonlocal v, it\n@2\n"
              "    return inner\n",
    "finally": "def {name}(v, it):\n    for _ in it:\n        try:\n            if v:\n"
               "                return\n            if it:\n                break\n"
               "            continue\n        finally:\n@3\n",
    "class": "def {name}(v, it):\n    class K:\n@2\n",
    "method": "def {name}(v, it):\n    class K:\n        def m(self, v=v, it=it):\n@3\n",
    "async": "async def {name}(v, it):\n@1\n",
    "generator": "def {name}(v, it):\n    yield\n@1\n",
    "handler": "def {name}(v, it):\n    try:\n        pass\n    except Exception:\n"
               "        with v:\n@3\n",
}
EXPRESSION_POSITIONS = {
    "comprehension": "def {name}(v, it):\n    return [({expr}) for _ in it]\n",
    "genexpr": "def {name}(v, it):\n    return list(({expr}) for _ in it)\n",
    "lambda": "def {name}(v, it):\n    return lambda: ({expr})\n",
    "class_comprehension": "def {name}(v, it):\n    class K:\n        x = [({expr}) for _ in it]\n",
    "method_genexpr": "class {name}:\n    def m(self, v, it):\n"
                      "        return (({expr}) for _ in it)\n",
}


def units():
    """(label, source of one unit) of each combination."""
    found = []
    statements = STATEMENTS + [f"v = ({e})" for e in EXPRESSIONS]
    for place, template in POSITIONS.items():
        level = int(re.search(r"@(\d)", template).group(1))
        for number, statement in enumerate(statements):
            body = textwrap.indent(statement, "    " * level)
            source = template.replace(f"@{level}", body).replace("{name}", f"case_{place}_{number}")
            found.append((f"{place}: {statement}", source))
    for place, template in EXPRESSION_POSITIONS.items():
        for number, expression in enumerate(EXPRESSIONS):
            source = template.replace("{expr}", expression).replace("{name}", f"case_{place}_{number}")
            found.append((f"{place}: {expression}", source))
    return found


def accepted_by_the_interpreter(source):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            compile(source, "unit.py", "exec", dont_inherit=True)
        except (SyntaxError, SystemError):  # 3.12.1 fails on __class__ in some places
            return False
    return True


class UnusualPositionsTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarv_positions_")

    def tearDown(self):
        import shutil
        shutil.rmtree(self.dir, ignore_errors=True)

    def compile(self, source, name="unit"):
        path = os.path.join(self.dir, f"{name}.py")
        with open(path, "w", encoding="utf-8") as f:
            f.write(source)
        out = os.path.join(self.dir, f"{name}_out")
        compile_modules([path], out, os.path.join(SOURCE_DIR, "build", "manifest.json"))
        return path, out

    def test_every_construct_compiles_or_is_refused_cleanly(self):
        taken, refused = [], []
        combinations = [(label, source) for label, source in units()
                        if accepted_by_the_interpreter(source)]
        self.assertGreater(len(combinations), 500)
        for label, source in combinations:
            with self.subTest(label):
                try:
                    self.compile(source)
                except CompileError as e:
                    self.assertRegex(str(e), r"\Aunit\.py:\d+:\d+: \S[^\n]*\Z"
                                     .replace("unit", re.escape(os.path.join(self.dir, "unit"))))
                    self.assertNotIn("internal compiler error", str(e))
                    refused.append(label)
                    continue
                taken.append(source)
        # Only what reads a function's or a class body's frame is refused.
        for label in refused:
            self.assertRegex(label, r"locals\(\)|vars\(\)|dir\(\)|exec\(")

        # What was taken, as one module: its C++ passes the syntax check.
        path, out = self.compile("\n".join(taken), "together")
        gen = os.path.join(self.dir, "gen")
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "build", "blobtool.py"),
                        "--manifest", os.path.join(out, "manifest.json"), "--out", gen],
                       check=True)
        proc = subprocess.run(syntax_check_command(BUILD_DIR, gen)
                              + [os.path.join(out, "compiled_together.cc")],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(proc.returncode, 0, proc.stdout.decode(errors="replace")[-5000:])


if __name__ == "__main__":
    unittest.main()
