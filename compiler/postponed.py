"""Postponed annotations (`from __future__ import annotations`): each
annotation is kept as the text the interpreter makes of it.

The interpreter's unparser is not `ast.unparse` (quotes, parentheses, the
spelling of some constants differ), so the text is the interpreter's own:
the annotation's source is compiled into a small function under the same
future import at build time, and its annotation read back.
"""

import ast

CO_FUTURE_ANNOTATIONS = 0x1000000


def annotation_text(source, annotation):
    """The string the interpreter keeps for `annotation`, a node of `source`."""
    if isinstance(annotation, ast.Starred):
        # `*args: *Ts` is the one place a starred annotation stands.
        segment = ast.get_source_segment(source, annotation.value)
        probe = f"def probe(*a: *(\n{segment}\n)): pass\n"
    else:
        segment = ast.get_source_segment(source, annotation)
        probe = f"def probe(a: (\n{segment}\n)): pass\n"
    if segment is None:
        raise AssertionError(f"no source for the annotation at line {annotation.lineno}")
    code = compile("from __future__ import annotations\n" + probe, "<annotation>", "exec",
                   dont_inherit=True)
    namespace = {}
    exec(code, namespace)  # defines `probe` and nothing else
    return namespace["probe"].__annotations__["a"]
