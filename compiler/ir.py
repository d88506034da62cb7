"""The intermediate form: per function, a list of operations on named
temporaries and frame slots, with ownership and error edges explicit.

Every temporary holds an owned reference or null. An operation consumes
the temporaries it lists as `uses` (they are null after it) unless it
`borrows` them; its `dest` receives a new reference. An operation that can
fail names where its error goes: `error` is a Handler of the function (or
None for the function's exit), and `fresh` says whether the exception is new
here (the frame's traceback entry is still to be made) or one that already
passed a handler of this frame (a bare `raise`, the end of a `finally`).
"""

import re
from dataclasses import dataclass, field


def identifier_part(text, fallback="value"):
    """A readable piece of a C++ identifier made from any text (a Python
    name, a constant): ASCII letters and digits joined by single
    underscores, never empty, never starting with a digit. Every generated
    name takes what it spells from Python text through here, so that no
    Python name (`_1`, `_85encode`, a comprehension's `.0`) makes an
    invalid one."""
    part = re.sub(r"[^A-Za-z0-9]+", "_", text).strip("_")
    if not part:
        return fallback
    return f"{fallback}_{part}" if part[0].isdigit() else part


@dataclass
class Handler:
    """Where errors of a protected region go: the code at `label`. The
    temporaries allocated inside the region are cleared on the way in."""
    label: str
    clears: list = field(default_factory=list)


@dataclass
class Op:
    kind: str  # see emit.Emitter: one method per kind
    line: int
    dest: str = None
    uses: list = field(default_factory=list)
    borrows: list = field(default_factory=list)
    args: dict = field(default_factory=dict)
    error: Handler = None
    fresh: bool = True
    can_fail: bool = True
    # (line, end line, column, end column) in the source, for the traceback
    # entry of an exception raised here; None where the source gives none.
    position: tuple = None


@dataclass
class Function:
    name: str
    qualname: str
    c_name: str  # of the body and of its definition record
    first_line: int
    last_line: int
    flags: int
    varnames: list
    argcount: int = 0
    posonly: int = 0
    kwonly: int = 0
    is_module: bool = False
    freevars: list = field(default_factory=list)  # co_freevars: the closure's names
    parameter_count: int = 0  # the slots that arguments fill
    ops: list = field(default_factory=list)
    temps: list = field(default_factory=list)  # in order of allocation
    index: int = 0  # of its code object in the module's table
    scope: object = None  # scopes.Scope: the slots' layout, co_cellvars, co_names
    positions: list = field(default_factory=list)  # of its operations (emit)


@dataclass
class Module:
    name: str  # the dotted name in the module table
    c_name: str
    is_package: bool
    pool: object  # constants.ConstantPool
    functions: list = field(default_factory=list)  # the module body first
    source_lines: list = field(default_factory=list)
    future_annotations: bool = False  # from __future__ import annotations
    source: str = ""  # the module's text, where postponed annotations come from
    interpreter_codes: object = None  # scopes.InterpreterCodes of the source
    # The nested scopes lowered so far, by where they stand in the source.
    lowered: dict = field(default_factory=dict)
    # The syntax nodes (then the operations) being compiled, innermost last:
    # where a fault of the compiler itself is reported.
    compiling: list = field(default_factory=list)
