"""Lowering of `try` with `except*` clauses.

As the interpreter runs it: the caught exception is split clause by clause
(a naked one is wrapped in a group when a clause matches it), each clause
runs with its part as the handled exception, what its body raises is
collected, and at the end the collected exceptions and the part no clause
matched are merged (PyUnstable_Exc_PrepReraiseStar) into what goes on.
`break`, `continue` and `return` cannot leave such a clause (the parser
refuses them), so the clauses need no entries on the unwind stack.
"""


def lower_try_star(lowerer, node):
    fl = lowerer
    orelse, end = fl.label("try_else"), fl.label("end_try")
    region = fl.begin_region("except_star")
    fl.block(node.body)
    handler = fl.end_region(region)
    fl.jump(orelse)

    fl.line = node.handlers[0].lineno
    fl.enter_handler(handler)
    exc = fl.op("fetch_exception", fl.temp("exception"), can_fail=False)
    saved = fl.op("push_handled", fl.temp("saved_exception"), borrows=[exc], can_fail=False)
    cleanup_region = fl.begin_region("except_star_cleanup")
    rest = fl.op("copy", fl.temp("rest"), borrows=[exc], can_fail=False)
    raised = fl.op("build", fl.temp("raised"), type="list")
    for clause in node.handlers:
        fl.line = clause.lineno
        fl.op("statement", can_fail=False, line=clause.lineno)
        matched, next_clause = fl.label("except_star_body"), fl.label("except_star_next")
        kind = fl.expr(clause.type)
        fl.line = clause.lineno
        part = fl.temp("matched")
        fl.op("test_branch", uses=[kind], func="runtime_except_star_match",
              operands=[("c", f"&{rest}"), ("t", kind), ("c", f"&{part}")],
              if_true=matched, if_false=next_clause)
        fl.place(matched)
        body_region = fl.begin_region("except_star_raised")
        if clause.name is not None:
            fl.store_name(clause.name, fl.op("copy", fl.temp("exception"), borrows=[part],
                                             can_fail=False))
        fl.block(clause.body)
        body_handler = fl.end_region(body_region)
        if clause.name is not None:
            fl.forget_handler_name(clause.name, clause)
        fl.op("clear", can_fail=False, temps=[part])
        fl.jump(next_clause)

        # What the clause raised is kept for the merge; the next clause runs.
        fl.enter_handler(body_handler)
        new = fl.op("fetch_exception", fl.temp("raised_exception"), can_fail=False)
        if clause.name is not None:
            fl.forget_handler_name(clause.name, clause)
        fl.call_c(None, "PyList_Append", ("t", raised), ("t", new), result="status",
                  uses=[new], borrows=[raised])
        fl.op("clear", can_fail=False, temps=[part])
        fl.place(next_clause)

    fl.line = node.handlers[-1].lineno
    outcome = fl.call_c("outcome", "runtime_except_star_outcome", ("t", exc), ("t", raised),
                        ("t", rest), uses=[raised, rest], borrows=[exc])
    go_on, nothing = fl.label("except_star_raise"), fl.label("except_star_handled")
    fl.op("test_branch", borrows=[outcome], can_fail=False, func="!Py_IsNone",
          operands=[("t", outcome)], if_true=go_on, if_false=nothing)
    cleanup = fl.end_region(cleanup_region)
    fl.place(go_on)
    fl.op("pop_handled", uses=[saved], can_fail=False)
    fl.op("clear", can_fail=False, temps=[exc])
    fl.op("restore_exception", uses=[outcome], can_fail=False)
    fl.reraise()
    fl.place(nothing)
    fl.op("pop_handled", uses=[saved], can_fail=False)
    fl.op("clear", can_fail=False, temps=[exc, outcome])
    fl.jump(end)

    fl.enter_handler(cleanup)
    fl.op("pop_handled", uses=[saved], can_fail=False)
    fl.op("clear", can_fail=False, temps=[exc])
    fl.reraise()

    fl.place(orelse)
    fl.block(node.orelse)
    fl.place(end)
