"""Operands read in place, after lowering.

A local variable or a constant read right before an operation with a fast
path (arithmetic, comparison, subscript, attribute, a branch on a truth) is
passed to it borrowed: no reference taken and dropped around the operation.
Only other such reads may lie between the read and the operation, so no
code runs in between; the operation's generic path, which may run code that
rebinds the variable, holds the operands itself (runtime/compiled.h).

An arithmetic result stored into a variable right after (`x += 1`,
`d = a - b`) may be written into the object the variable held when nothing
else holds that, as into a dead temporary.

A comparison, a membership test or a `not` that feeds a branch gives the
branch its C truth without a bool object.
"""

from compiler import ir

# The lowering's operator functions: the template taking how the operands
# are held, and the generic protocol behind it.
ARITHMETIC = {
    "runtime_add": ("runtime_add_or", "PyNumber_Add"),
    "runtime_inplace_add": ("runtime_add_or", "PyNumber_InPlaceAdd"),
    "runtime_subtract": ("runtime_subtract_or", "PyNumber_Subtract"),
    "runtime_inplace_subtract": ("runtime_subtract_or", "PyNumber_InPlaceSubtract"),
    "runtime_multiply": ("runtime_multiply_or", "PyNumber_Multiply"),
    "runtime_inplace_multiply": ("runtime_multiply_or", "PyNumber_InPlaceMultiply"),
    "runtime_true_divide": ("runtime_true_divide_or", "PyNumber_TrueDivide"),
    "runtime_inplace_true_divide": ("runtime_true_divide_or", "PyNumber_InPlaceTrueDivide"),
    "runtime_floor_divide": ("runtime_floor_divide_or", "PyNumber_FloorDivide"),
    "runtime_inplace_floor_divide": ("runtime_floor_divide_or", "PyNumber_InPlaceFloorDivide"),
    "runtime_remainder": ("runtime_remainder_or", "PyNumber_Remainder"),
    "runtime_inplace_remainder": ("runtime_remainder_or", "PyNumber_InPlaceRemainder"),
    # Called with a third operand, None.
    "PyNumber_Power": ("runtime_power_or", "runtime_power_generic"),
    "PyNumber_InPlacePower": ("runtime_power_or", "runtime_inplace_power_generic"),
}
# Operations with a template of their own on how the operands are held.
TEMPLATED = {"runtime_compare", "runtime_get_item", "runtime_set_item"}
# Attribute accesses: their borrowed forms.
ATTRIBUTES = {"PyObject_GetAttr": "runtime_load_attribute_borrowed",
              "PyObject_SetAttr": "runtime_store_attribute_borrowed"}

LEFT_DEAD, RIGHT_DEAD, BORROWED = 1, 2, 4
READS = ("load_local", "const")


def borrow_operands(function):
    """Rewrites the function's operations in place."""
    out = []
    ops = _constants_in_place(_drop_unused_labels(function.ops))
    for index, op in enumerate(ops):
        following = ops[index + 1] if index + 1 < len(ops) else None
        if op.kind == "call_c" and _borrowing(op):
            _borrow_call(out, op, following)
        elif op.kind == "truth_branch" and len(op.uses) == 1 and not op.borrows:
            op = _fuse_branch(out, op)
            if op.kind == "truth_branch":
                _borrow_truth(out, op)
        out.append(op)
    function.ops = out


def _borrowing(op):
    func = op.args["func"]
    return func in ARITHMETIC or func in TEMPLATED or func in ATTRIBUTES


def _take_reads(out, op):
    """The reads right before `op` whose temporaries it consumes: each becomes
    a check that the variable is bound (or nothing, for a constant). Returns
    {temporary: the C++ expression of the value read}."""
    taken = {}
    position = len(out) - 1
    while position >= 0 and out[position].kind in READS:
        read = out[position]
        if read.dest in op.uses and op.uses.count(read.dest) == 1:
            if read.kind == "const":
                taken[read.dest] = ("pool", read.args["id"])
                del out[position]
            else:
                taken[read.dest] = ("c", f"local[{read.args['slot']}]")
                out[position] = ir.Op("check_local", read.line, args=dict(read.args),
                                      error=read.error, fresh=read.fresh)
        position -= 1
    return taken


def _borrow_call(out, op, following):
    func = op.args["func"]
    if func in ("PyNumber_Power", "PyNumber_InPlacePower"):
        op.args["operands"] = op.args["operands"][:2]
    operands = op.args["operands"]
    taken = _take_reads(out, op)
    op.uses = [t for t in op.uses if t not in taken]
    op.args["operands"] = [taken.get(value, (kind, value)) if kind == "t" else (kind, value)
                           for kind, value in operands]
    flags = BORROWED if any(kind == "c" for kind, _ in taken.values()) else 0
    if func in ARITHMETIC:
        template, generic = ARITHMETIC[func]
        for bit, (kind, value) in zip((LEFT_DEAD, RIGHT_DEAD), operands[:2]):
            if kind == "t" and value not in taken:
                flags |= bit  # a temporary dropped after the call
        if (following is not None and following.kind == "store_local"
                and following.uses == [op.dest]):
            # The variable's value, replaced right after.
            op.args["operands"].append(("c", f"local[{following.args['slot']}]"))
        op.args["func"] = f"{template}<{generic}, {flags}>"
    elif taken and func in ATTRIBUTES:
        op.args["func"] = ATTRIBUTES[func]
    elif taken:
        op.args["func"] = f"{func}<{flags}>"


def _borrow_truth(out, op):
    taken = _take_reads(out, op)
    if taken:
        op.args["value"] = taken[op.uses[0]][1] if taken[op.uses[0]][0] == "c" \
            else f"constants[pool::{taken[op.uses[0]][1]}]"
        op.args["borrowed"] = True
        op.uses = []


def _fuse_branch(out, op):
    """A truth_branch on what the operation right before made for it."""
    if not out or out[-1].dest != op.uses[0] or out[-1].error is not op.error:
        return op
    made = out[-1]
    if made.kind == "not":
        out.pop()
        op.uses = made.uses
        op.args["if_true"], op.args["if_false"] = op.args["if_false"], op.args["if_true"]
        return _fuse_branch(out, op)
    if made.kind == "call_c" and made.args["func"].startswith("runtime_compare"):
        out.pop()
        func = made.args["func"].replace("runtime_compare", "runtime_compare_truth", 1)
        return ir.Op("test_branch", made.line, uses=made.uses, error=made.error,
                     fresh=made.fresh,
                     args=dict(func=func, operands=made.args["operands"],
                               if_true=op.args["if_true"], if_false=op.args["if_false"]))
    if made.kind == "contains":
        out.pop()
        item, container = made.uses
        yes, no = op.args["if_true"], op.args["if_false"]
        if made.args["negate"]:
            yes, no = no, yes
        return ir.Op("test_branch", made.line, uses=made.uses, error=made.error,
                     fresh=made.fresh,
                     args=dict(func="PySequence_Contains",
                               operands=[("t", container), ("t", item)],
                               if_true=yes, if_false=no))
    return op


def _constants_in_place(ops):
    """Constants read by operations of the fast paths alone, wherever they
    were loaded: the module's pool holds them for good, so no code can drop
    them (an index of an augmented subscript, kept for the store)."""
    users = {}
    for op in ops:
        named = set()
        _strings(op.args, named)
        for temp in named | set(op.uses) | set(op.borrows) | {op.dest}:
            users.setdefault(temp, []).append(op)
    pooled = {}
    for op in ops:
        if op.kind == "const" and all(
                user is op or (user.kind == "call_c" and _borrowing(user)
                               and ("t", op.dest) in user.args["operands"])
                for user in users[op.dest]):
            pooled[op.dest] = op.args["id"]
    if not pooled:
        return ops
    for op in ops:
        if op.kind == "call_c" and _borrowing(op):
            op.args["operands"] = [("pool", pooled[value]) if kind == "t" and value in pooled
                                   else (kind, value) for kind, value in op.args["operands"]]
            op.uses = [t for t in op.uses if t not in pooled]
            op.borrows = [t for t in op.borrows if t not in pooled]
    return [op for op in ops if not (op.kind == "const" and op.dest in pooled)]


def _drop_unused_labels(ops):
    """Labels nothing jumps to (the end of a single comparison, of a boolean
    operation that was not cut short) stand between operations that could
    otherwise meet."""
    referenced = set()
    for op in ops:
        if op.kind != "label":
            _strings(op.args, referenced)
    return [op for op in ops if op.kind != "label" or op.args["name"] in referenced]


def _strings(value, found):
    if isinstance(value, str):
        found.add(value)
    elif isinstance(value, (list, tuple)):
        for item in value:
            _strings(item, found)
    elif isinstance(value, dict):
        for item in value.values():
            _strings(item, found)
