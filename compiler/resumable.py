"""Lowering of what suspends: `yield`, `yield from`, `await`, `async for`,
`async with`, generator expressions and asynchronous comprehensions.

A function that suspends compiles to a resumable body (emit.is_resumable):
its temporaries live in the frame's slots, so every value live across a
suspension (an operand already evaluated, a loop's iterator, a bound
__exit__, a handled exception) is there when the body is resumed. Each
suspending operation has a point of its own, numbered from 1 in the order
of the operations; the body jumps back to it on entry.
"""

import ast

from compiler import ir
from compiler import scopes

CO_OPTIMIZED, CO_NEWLOCALS = 0x1, 0x2
CO_GENERATOR, CO_COROUTINE, CO_ASYNC_GENERATOR = 0x20, 0x80, 0x200


def _own_nodes(nodes):
    """The nodes that run in the scope of `nodes`: not the bodies of nested
    functions, classes and generator expressions."""
    pending = list(nodes)
    while pending:
        node = pending.pop()
        yield node
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            pending += node.decorator_list + node.args.defaults + [
                d for d in node.args.kw_defaults if d]
        elif isinstance(node, ast.Lambda):
            pending += node.args.defaults + [d for d in node.args.kw_defaults if d]
        elif isinstance(node, ast.ClassDef):
            pending += node.decorator_list + node.bases + [k.value for k in node.keywords]
        elif isinstance(node, ast.GeneratorExp):
            pending.append(node.generators[0].iter)
        else:
            pending += ast.iter_child_nodes(node)


def resumable_flags(body, is_async):
    """The code flags of a function with this body: a generator when it
    yields, a coroutine when it is async, an asynchronous generator both."""
    yields = any(isinstance(n, (ast.Yield, ast.YieldFrom)) for n in _own_nodes(body))
    if is_async:
        return CO_ASYNC_GENERATOR if yields else CO_COROUTINE
    return CO_GENERATOR if yields else 0


def _genexp_is_async(node):
    """An asynchronous generator expression: `async for` in it, or `await`
    outside its first iterable."""
    if any(g.is_async for g in node.generators):
        return True
    parts = [node.elt] + [c for g in node.generators for c in g.ifs]
    parts += [g.iter for g in node.generators[1:]]
    return any(isinstance(n, ast.Await) for n in _own_nodes(parts))


class ResumableLowering:
    """The part of FunctionLowerer (compiler/lower.py) for suspensions."""

    def next_point(self):
        self.points = getattr(self, "points", 0) + 1
        return self.points

    def suspend(self, kind, value, role="sent", **args):
        if not self.fn.flags & (CO_GENERATOR | CO_COROUTINE | CO_ASYNC_GENERATOR):
            # The interpreter's compiler rejects these (the parser alone lets
            # them through): never code that suspends a plain function.
            self.refuse(ast.Name(lineno=self.line, col_offset=0),
                        f"'{kind.replace('_', ' ')}' outside a generator or coroutine")
        self.op(kind, self.temp(role), uses=[value], point=self.next_point(), **args)
        return self.fn.ops[-1].dest

    def e_Yield(self, node):
        value = self.expr(node.value) if node.value is not None else self.const(None, "none")
        self.line = node.lineno
        return self.suspend("yield", value)

    def e_YieldFrom(self, node):
        iterable = self.expr(node.value)
        self.line = node.lineno
        return self.suspend("yield_from", iterable, "result")

    def e_Await(self, node):
        awaitable = self.expr(node.value)
        self.line = node.lineno
        return self.suspend("await", awaitable, "awaited")

    # --- async with ----------------------------------------------------------

    def s_AsyncWith(self, node):
        self.async_with_items(node, 0)

    def async_with_items(self, node, index):
        """As with_items, with __aenter__ and __aexit__ awaited."""
        if index == len(node.items):
            self.block(node.body)
            return
        item = node.items[index]
        manager = self.expr(item.context_expr)
        self.line = node.lineno
        exit_method = self.temp("exit")
        entering = self.call_c("entering", "runtime_async_with_enter", ("t", manager),
                               ("c", f"&{exit_method}"), uses=[manager])
        entered = self.suspend("await", entering, "entered", special=1)
        region = self.begin_region("async_with")
        self.unwind.append(("async_with", exit_method, len(self.handlers) - 1, node.lineno))
        if item.optional_vars is not None:
            self.assign(item.optional_vars, entered)
        else:
            self.op("clear", can_fail=False, temps=[entered])
        self.async_with_items(node, index + 1)
        self.unwind.pop()
        handler = self.end_region(region)
        self.async_with_exit(exit_method, node.lineno)
        end = self.label("end_async_with")
        self.jump(end)

        self.line = node.lineno
        self.enter_handler(handler)
        exc = self.op("fetch_exception", self.temp("exception"), can_fail=False)
        saved = self.op("push_handled", self.temp("saved_exception"), borrows=[exc],
                        can_fail=False)
        cleanup_region = self.begin_region("async_with_cleanup")
        exiting = self.call_c("exiting", "runtime_with_exit", ("t", exit_method), ("t", exc),
                              borrows=[exc], uses=[exit_method])
        answer = self.suspend("await", exiting, "exit_answer", special=2)
        self.with_exit_answered(answer, cleanup_region, saved, exc, end, "async_with")

    def async_with_exit(self, exit_method, line):
        """__aexit__(None, None, None), awaited, on a way out without an
        exception."""
        self.line = line
        exiting = self.call_c("exiting", "runtime_with_exit", ("t", exit_method),
                              ("c", "nullptr"), borrows=[exit_method])
        answer = self.suspend("await", exiting, "exit_answer", special=2)
        self.op("clear", can_fail=False, temps=[answer, exit_method])

    # --- async for -----------------------------------------------------------

    def async_iterator(self, iterable, line):
        return self.op("call_c", self.temp("async_iterator"), uses=[iterable],
                       func="runtime_get_aiter", operands=[("t", iterable)], result="object",
                       line=line)

    def async_next(self, iterator, exhausted, line):
        """The next item of an asynchronous iterator, or a jump to
        `exhausted` on StopAsyncIteration."""
        self.line = line
        if not self.fn.flags & (CO_COROUTINE | CO_ASYNC_GENERATOR):
            self.refuse(ast.Name(lineno=line, col_offset=0), "'async for' outside an async function")
        awaitable = self.call_c("anext", "runtime_get_anext", ("t", iterator),
                                borrows=[iterator])
        self.op("await_next", self.temp("item"), uses=[awaitable], point=self.next_point(),
                exhausted=exhausted)
        return self.fn.ops[-1].dest

    def s_AsyncFor(self, node):
        top, orelse, end = self.label("async_for"), self.label("async_for_else"), \
            self.label("end_async_for")
        iterable = self.expr(node.iter)
        iterator = self.async_iterator(iterable, node.iter.lineno)
        self.place(top)
        item = self.async_next(iterator, orelse, node.iter.lineno)
        self.line = node.lineno
        self.assign(node.target, item)
        again = self.label("async_for_again")
        self.unwind.append(("loop", end, again, iterator))
        self.block(node.body)
        self.unwind.pop()
        self.back_edge(again, top, node.lineno)
        self.place(orelse)
        self.op("clear", can_fail=False, temps=[iterator])
        self.block(node.orelse)
        self.place(end)

    # --- Generator expressions -----------------------------------------------

    def e_GeneratorExp(self, node):
        """A generator expression: a function of its own scope, called with
        the iterator of its first iterable, evaluated here."""
        is_async = _genexp_is_async(node)
        first = node.generators[0]
        iterable = self.iterable(first.iter)
        self.line = node.lineno
        if first.is_async:
            iterator = self.async_iterator(iterable, node.lineno)
        else:
            iterator = self.call_c("iterator", "PyObject_GetIter", ("t", iterable),
                                   uses=[iterable])
        function, scope = self.lowered_once("genexpr", node, lambda: self.lower_genexp_scope(
            node, is_async))
        self.line = node.lineno
        closure = self.closure(scope)
        made = self.op("make_function", self.temp("genexpr"),
                       uses=[closure] if closure else [], index=function.index, defaults=None,
                       kwdefaults=None, closure=closure, doc=None)
        return self.op("vectorcall", self.temp("generator"), uses=[made, iterator], nargs=1,
                       kwnames=None)

    def lower_genexp_scope(self, node, is_async):
        table = self.scope.child("genexpr", node.lineno)
        scope = scopes.Scope(table, "function", [".0"],
                             self.module.interpreter_codes.take("<genexpr>", node.lineno))
        from compiler.lower import CO_NESTED, FunctionLowerer, _reserve_comprehension_slots
        parts = [node.elt] + [c for g in node.generators for c in g.ifs]
        parts += [g.iter for g in node.generators[1:]]
        _reserve_comprehension_slots(scope, parts, self.private)
        qualname = self.qualprefix + "<genexpr>"
        index = len(self.module.functions)
        flags = CO_OPTIMIZED | CO_NEWLOCALS | (CO_ASYNC_GENERATOR if is_async else CO_GENERATOR)
        if table.is_nested():
            flags |= CO_NESTED
        function = ir.Function("<genexpr>", qualname,
                               f"{self.module.c_name}_genexpr_{index}", node.lineno,
                               node.end_lineno, flags, scope.varnames, argcount=1,
                               index=index, freevars=scope.frees, parameter_count=1,
                               scope=scope)
        self.module.functions.append(function)
        # What it makes is named after it without ".<locals>", as the
        # interpreter names what a comprehension's scope makes.
        lowerer = FunctionLowerer(self.module, function, scope, self.filename,
                                  qualname + ".", self.private)
        lowerer.line = node.lineno
        lowerer.lower_genexp(node)
        return function, scope

    def lower_genexp(self, node):
        for name in list(self.scope.slots):
            if name in self.scope.cells:
                self.op("make_cell", slot=self.scope.slots[name],
                        parameter=self.scope.slots[name] < self.fn.parameter_count)
        self.genexp_loop(node, 0)
        self.line = node.lineno
        self.op("return", uses=[self.const(None, "none")], can_fail=False)

    def genexp_loop(self, node, index):
        generator = node.generators[index]
        self.line = node.lineno
        if index == 0:
            iterator = self.op("copy_c", self.temp("iterator"), can_fail=False, value="local[0]")
        else:
            iterable = self.iterable(generator.iter)
            self.line = node.lineno
            if generator.is_async:
                iterator = self.async_iterator(iterable, node.lineno)
            else:
                iterator = self.call_c("iterator", "PyObject_GetIter", ("t", iterable),
                                       uses=[iterable])
        top, end = self.label("genexpr_next"), self.label("genexpr_end")
        again = self.label("genexpr_again")
        self.place(top)
        if generator.is_async:
            item = self.async_next(iterator, end, node.lineno)
        else:
            item = self.temp("item")
            self.op("for_iter", item, borrows=[iterator], exhausted=end, line=node.lineno)
        self.assign(generator.target, item)
        for condition in generator.ifs:
            go_on = self.label("genexpr_if")
            self.branch(condition, go_on, again)
            self.place(go_on)
        if index + 1 < len(node.generators):
            self.genexp_loop(node, index + 1)
        else:
            value = self.expr(node.elt)
            self.line = node.lineno
            self.op("clear", can_fail=False, temps=[self.suspend("yield", value)])
        self.back_edge(again, top, node.lineno)
        self.place(end)
        self.op("clear", can_fail=False, temps=[iterator])
