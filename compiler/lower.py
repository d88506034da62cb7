"""Lowering: the syntax tree of a module to the intermediate form (ir).

Evaluation order, error texts and the handling of exceptions follow the
interpreter's compiler: values are computed left to right as its bytecode
computes them, `finally` bodies are copied onto every way out of their
`try` (falling through, return, break, continue, an exception), and a
handler's exception is the handled exception while the handler runs.
"""

import ast
import dis
import warnings

from compiler import ir
from compiler.frontend import unsupported
from compiler import except_star
from compiler import patterns
from compiler import postponed
from compiler import scopes
from compiler import type_params
from compiler.resumable import ResumableLowering, resumable_flags

CO_OPTIMIZED, CO_NEWLOCALS, CO_VARARGS, CO_VARKEYWORDS = 0x1, 0x2, 0x4, 0x8
CO_NESTED = 0x10

BINARY = {
    ast.Add: "runtime_add", ast.Sub: "runtime_subtract", ast.Mult: "runtime_multiply",
    ast.MatMult: "PyNumber_MatrixMultiply", ast.Div: "runtime_true_divide",
    ast.FloorDiv: "runtime_floor_divide", ast.Mod: "runtime_remainder",
    ast.Pow: "PyNumber_Power", ast.LShift: "PyNumber_Lshift", ast.RShift: "PyNumber_Rshift",
    ast.BitOr: "PyNumber_Or", ast.BitXor: "PyNumber_Xor", ast.BitAnd: "PyNumber_And",
}
IN_PLACE = {
    ast.Add: "runtime_inplace_add", ast.Sub: "runtime_inplace_subtract",
    ast.Mult: "runtime_inplace_multiply", ast.MatMult: "PyNumber_InPlaceMatrixMultiply",
    ast.Div: "runtime_inplace_true_divide", ast.FloorDiv: "runtime_inplace_floor_divide",
    ast.Mod: "runtime_inplace_remainder", ast.Pow: "PyNumber_InPlacePower",
    ast.LShift: "PyNumber_InPlaceLshift", ast.RShift: "PyNumber_InPlaceRshift",
    ast.BitOr: "PyNumber_InPlaceOr", ast.BitXor: "PyNumber_InPlaceXor",
    ast.BitAnd: "PyNumber_InPlaceAnd",
}
UNARY = {ast.USub: "PyNumber_Negative", ast.UAdd: "PyNumber_Positive",
         ast.Invert: "PyNumber_Invert"}
RICH = {ast.Lt: "Py_LT", ast.LtE: "Py_LE", ast.Eq: "Py_EQ", ast.NotEq: "Py_NE",
        ast.Gt: "Py_GT", ast.GtE: "Py_GE"}

def lower_module(tree, source, filename, dotted, c_name, is_package, pool, compiling=None,
                 code=None):
    """The module's intermediate form; `compiling`, when given, is the list
    that shows the nodes being compiled (see ir.Module); `code`, when given,
    is the interpreter's code of the same source (the frontend made it)."""
    module = ir.Module(dotted, c_name, is_package, pool, source_lines=source.splitlines(),
                       source=source)
    if compiling is not None:
        module.compiling = compiling
    module.interpreter_codes = scopes.InterpreterCodes(source, filename, code)
    scope = scopes.module_scope(source, filename, module.interpreter_codes)
    module.future_annotations = any(
        isinstance(n, ast.ImportFrom) and n.module == "__future__"
        and any(a.name == "annotations" for a in n.names) for n in tree.body)
    last = max((getattr(n, "end_lineno", 1) or 1 for n in ast.walk(tree)
                if hasattr(n, "end_lineno")), default=1)
    body = ir.Function("<module>", "<module>", f"{c_name}_module_body", 1, last, 0,
                       scope.varnames, is_module=True, scope=scope)
    module.functions.append(body)
    _reserve_comprehension_slots(scope, tree.body)
    FunctionLowerer(module, body, scope, filename, "").lower_body(tree.body)
    if module.future_annotations:
        # Every code object of the module carries the future's flag.
        for function in module.functions:
            function.flags |= postponed.CO_FUTURE_ANNOTATIONS
    return module


def _docstring(body):
    if body and isinstance(body[0], ast.Expr) and isinstance(body[0].value, ast.Constant) \
            and isinstance(body[0].value.value, str):
        return body[0].value.value
    return None


class FunctionLowerer(ResumableLowering):
    def __init__(self, module, function, scope, filename, qualprefix, private=None):
        self.module = module
        self.private = private  # the class whose private names (__x) get mangled
        self.fn = function
        self.scope = scope
        self.qualprefix = qualprefix  # of the qualified names of what it defines
        self.namespace = None  # a class body's namespace (a temporary)
        self.class_cell = None  # a class body's __class__ cell (a temporary)
        self.classdict_cell = None  # a class body's __classdict__ cell (a temporary)
        self.comprehension_names = []  # per comprehension running: the names it binds
        self.filename = filename
        self.pool = module.pool
        self.handlers = [None]  # where errors go; None: out of the function
        self.unwind = []  # what return/break/continue pass on their way out
        self.line = function.first_line
        self.position = None  # of the node being lowered (_position)
        self.labels = 0

    # --- Building blocks ----------------------------------------------------

    def temp(self, role):
        name = f"{ir.identifier_part(role)}_{len(self.fn.temps) + 1}"
        self.fn.temps.append(name)
        return name

    def label(self, role):
        self.labels += 1
        return f"{role}_{self.labels}"

    def op(self, kind, dest=None, uses=(), borrows=(), can_fail=True, fresh=True, line=None,
           **args):
        line = line or self.line
        # A position names its line: one that does not is no position of this op.
        position = self.position if self.position and self.position[0] == line else None
        self.fn.ops.append(ir.Op(kind, line, dest, list(uses), list(borrows), args,
                                 self.handlers[-1], fresh, can_fail, position))
        return dest

    def place(self, name):
        self.op("label", can_fail=False, name=name)

    def jump(self, name):
        self.op("jump", can_fail=False, target=name)

    def call_c(self, role, func, *operands, result="object", uses=(), borrows=()):
        """A call of `func` with operands: ("t", temp), ("pool", id) or ("c", text)."""
        dest = self.temp(role) if result == "object" else None
        self.op("call_c", dest, uses=uses, borrows=borrows, func=func, operands=list(operands),
                result=result)
        return dest

    def const(self, value, role="constant"):
        return self.op("const", self.temp(role), can_fail=False, id=self.pool.constant(value))

    def refuse(self, node, construct=None):
        raise unsupported(self.filename, node, construct or type(node).__name__)

    def lowered_once(self, kind, node, lower):
        """What `lower` makes of a nested scope (its function and its
        Scope), made on the scope's first sight only: a `finally` body is
        lowered once per way out of its `try`, and, as the interpreter's one
        code object, each copy makes its functions from the same body."""
        key = (kind, node.lineno, node.col_offset, getattr(node, "end_lineno", None),
               getattr(node, "end_col_offset", None))
        found = self.module.lowered.get(key)
        if found is None:
            found = self.module.lowered[key] = lower()
        return found

    # --- Protected regions --------------------------------------------------

    def begin_region(self, role):
        handler = ir.Handler(self.label(role))
        self.handlers.append(handler)
        return handler, len(self.fn.temps)

    def end_region(self, region):
        handler, start = region
        self.handlers.pop()
        handler.clears = self.fn.temps[start:]
        return handler

    def enter_handler(self, handler):
        self.op("handler_entry", can_fail=False, handler=handler)

    def reraise(self):
        self.op("reraise", fresh=False)

    # --- Names --------------------------------------------------------------

    def is_local(self, name):
        return self.resolve(name)[0] == "slot"

    def mangle(self, name):
        return _mangle(self.private, name)

    def resolve(self, name):
        """Where `name` lives here: ("slot", i), ("cell", i, free),
        ("namespace", class_free_slot or None), or ("global",)."""
        name = self.mangle(name)
        scope = self.scope
        kind = scope.scope_of(name)
        for names in reversed(self.comprehension_names):
            if name in names:
                if names[name]:
                    return ("cell", scope.slots[name], False)
                return ("slot", scope.slots[name])
        if self.comprehension_names and scope.kind == "class":
            # A class's names are not seen from its comprehensions.
            if kind == scopes.FREE or name in scope.comprehension_frees:
                return ("cell", scope.free_slot(name), True)
            return ("global",)
        if scope.kind == "function":
            if kind == scopes.CELL:
                return ("cell", scope.slots[name], False)
            if kind == scopes.FREE:
                return ("cell", scope.free_slot(name), True)
            if kind == scopes.LOCAL:
                return ("slot", scope.slots[name])
        elif scope.kind == "class":
            if kind == scopes.FREE:
                return ("namespace", scope.free_slot(name))
            if kind in (scopes.LOCAL, scopes.GLOBAL_IMPLICIT, scopes.CELL):
                return ("namespace", None)
        return ("global",)

    def load_name(self, name, node):
        name = self.mangle(name)
        where = self.resolve(name)
        role, ident, line = self.temp(_role(name)), self.pool.name(name), node.lineno
        if self.scope.sees_class and where != ("global",) and where[0] != "slot" \
                and where[2] and name != scopes.CLASSDICT:
            return type_params.load_seeing_class(self, name, where[1], role, line)
        if self.scope.sees_class and where == ("global",) and \
                self.scope.scope_of(name) == scopes.GLOBAL_IMPLICIT:
            return type_params.load_seeing_class(self, name, None, role, line)
        if where[0] == "slot":
            return self.op("load_local", role, slot=where[1], name=ident, line=line)
        if where[0] == "cell":
            return self.op("load_cell", role, slot=where[1], free=where[2], name=ident, line=line)
        if where[0] == "namespace" and where[1] is None:
            return self.op("call_c", role, borrows=[self.namespace], func="runtime_load_name",
                           operands=[("c", "frame"), ("t", self.namespace), ("pool", ident)],
                           result="object", line=line)
        if where[0] == "namespace":
            return self.op("call_c", role, borrows=[self.namespace],
                           func="runtime_load_class_free",
                           operands=[("t", self.namespace), ("c", f"local[{where[1]}]"),
                                     ("pool", ident)], result="object", line=line)
        return self.op("load_global", role, name=ident, line=line)

    def store_name(self, name, value):
        name = self.mangle(name)
        where = self.resolve(name)
        if where[0] == "slot":
            self.op("store_local", uses=[value], can_fail=False, slot=where[1])
        elif where[0] == "cell" or (where[0] == "namespace" and where[1] is not None
                                    and self.scope.scope_of(name) == scopes.FREE
                                    and self.is_nonlocal(name)):
            slot = where[1]
            self.op("store_cell", uses=[value], can_fail=False, slot=slot)
        elif where[0] == "namespace":
            self.call_c(None, "PyObject_SetItem", ("t", self.namespace),
                        ("pool", self.pool.name(name)), ("t", value), result="status",
                        uses=[value], borrows=[self.namespace])
        else:
            self.op("store_global", uses=[value], name=self.pool.name(name))

    def is_nonlocal(self, name):
        try:
            return self.scope.table.lookup(self.mangle(name)).is_nonlocal()
        except KeyError:
            return False

    def delete_name(self, name, node, quiet=False):
        name = self.mangle(name)
        where = self.resolve(name)
        ident = self.pool.name(name)
        if where[0] == "slot":
            self.op("delete_local", slot=where[1], name=ident, quiet=quiet, can_fail=not quiet,
                    line=node.lineno)
        elif where[0] == "cell" or (where[0] == "namespace" and where[1] is not None
                                    and self.is_nonlocal(name)):
            free = where[2] if where[0] == "cell" else True
            self.op("delete_cell", slot=where[1], name=ident, free=free, quiet=quiet,
                    can_fail=not quiet, line=node.lineno)
        elif where[0] == "namespace":
            self.call_c(None, "runtime_delete_name", ("t", self.namespace), ("pool", ident),
                        result="status", borrows=[self.namespace])
        else:
            self.op("delete_global", name=ident, line=node.lineno)

    # --- Statements ---------------------------------------------------------

    def lower_body(self, body):
        if self.scope.kind == "function":
            # The cells, made on entry; a parameter's cell takes its argument.
            for name in list(self.scope.slots):
                if name in self.scope.cells:
                    self.op("make_cell", slot=self.scope.slots[name],
                            parameter=self.scope.slots[name] < self.fn.parameter_count)
        if self.scope.kind == "class":
            self.class_prologue(body)
        elif self.fn.is_module:
            # A module body's locals are its globals.
            self.op("enter_namespace", can_fail=False, module=True)
            if _has_annotations(body):
                self.call_c(None, "runtime_setup_annotations", ("c", "globals"),
                            result="status")
        if self.fn.is_module and _docstring(body) is not None:
            self.line = body[0].lineno
            self.store_docstring(_docstring(body))
        self.block(body)
        self.line = self.fn.last_line
        if self.classdict_cell is not None:
            # type.__new__ points the cell at the class's own dictionary.
            self.store_name("__classdictcell__", self.op("copy", self.temp("cell"),
                                                         borrows=[self.classdict_cell],
                                                         can_fail=False))
        if self.scope.kind == "class" and self.class_cell is not None:
            # The class builder checks that type.__new__ set the cell.
            self.store_name("__classcell__", self.op("copy", self.temp("cell"),
                                                     borrows=[self.class_cell], can_fail=False))
            result = self.op("copy", self.temp("cell"), borrows=[self.class_cell],
                             can_fail=False)
        else:
            result = self.const(None, "none")
        self.op("return", uses=[result], can_fail=False)

    def class_prologue(self, body):
        """__module__, __qualname__ and __doc__ as the interpreter sets them."""
        self.namespace = self.op("copy_c", self.temp("namespace"), can_fail=False,
                                 value="local[0]")
        self.op("enter_namespace", borrows=[self.namespace], can_fail=False)
        if self.scope.class_cell:
            self.class_cell = self.call_c("class_cell", "PyCell_New", ("c", "nullptr"))
        self.line = self.fn.first_line
        self.store_name("__module__", self.load_name("__name__", ast.Name(lineno=self.line)))
        self.store_name("__qualname__", self.const(self.fn.qualname, "qualname"))
        if type_params.TYPE_PARAMS in self.scope.frees:
            # A generic class: the parameters its annotation scope made.
            self.store_name("__type_params__",
                            self.load_name(type_params.TYPE_PARAMS, ast.Name(lineno=self.line)))
        if self.scope.classdict_cell:
            self.classdict_cell = self.call_c("classdict", "PyCell_New", ("t", self.namespace),
                                              borrows=[self.namespace])
        if _has_annotations(body):
            self.call_c(None, "runtime_setup_annotations", ("t", self.namespace),
                        result="status", borrows=[self.namespace])
        if _docstring(body) is not None:
            self.line = body[0].lineno
            self.store_docstring(_docstring(body))

    def store_docstring(self, doc):
        """A module's or class's __doc__, stored unless the interpreter's
        level drops docstrings (-OO): then __doc__ stays unset."""
        keep, end = self.label("keep_docstring"), self.label("end_docstring")
        self.op("test_branch", can_fail=False, func="runtime_docstrings_kept", operands=[],
                if_true=keep, if_false=end)
        self.place(keep)
        self.store_name("__doc__", self.const(doc, "docstring"))
        self.place(end)

    def block(self, body):
        for statement in body:
            self.statement(statement)

    def statement(self, node):
        self.line = node.lineno
        self.position = _position(node)
        # Declarations run no code: no line event either.
        # A decorated definition starts at its first decorator.
        decorators = getattr(node, "decorator_list", None)
        self.op("statement", can_fail=False,
                line=decorators[0].lineno if decorators else node.lineno,
                code=not isinstance(node, (ast.Global, ast.Nonlocal)))
        method = getattr(self, "s_" + type(node).__name__, None)
        if method is None:
            self.refuse(node)
        self.module.compiling.append(node)
        method(node)
        self.module.compiling.pop()

    def s_Pass(self, node):
        pass

    def s_Global(self, node):
        pass  # decided by the scopes

    def s_Nonlocal(self, node):
        pass  # decided by the scopes

    def s_Expr(self, node):
        if isinstance(node.value, ast.Constant):
            return  # the interpreter makes no code for it either
        self.op("clear", can_fail=False, temps=[self.expr(node.value)])

    def s_Assign(self, node):
        target = node.targets[0]
        if (len(node.targets) == 1 and isinstance(target, (ast.Tuple, ast.List))
                and isinstance(node.value, ast.Tuple)
                and len(target.elts) == len(node.value.elts)
                and not any(isinstance(e, ast.Starred) for e in target.elts + node.value.elts)):
            # `a, b = b, a % b`: no tuple made to be unpacked, the values
            # stored left to right as unpacking would.
            values = [self.expr(e) for e in node.value.elts]
            self.line = node.lineno
            for element, value in zip(target.elts, values):
                self.assign(element, value)
            return
        value = self.expr(node.value)
        for target in node.targets[:-1]:
            copy = self.op("copy", self.temp("value"), borrows=[value], can_fail=False)
            self.assign(target, copy)
        self.line = node.lineno
        self.assign(node.targets[-1], value)

    def s_AugAssign(self, node):
        target = node.target
        func = IN_PLACE[type(node.op)]
        operands = lambda current, value: (("t", current), ("t", value)) + (
            (("c", "Py_None"),) if isinstance(node.op, ast.Pow) else ())
        if isinstance(target, ast.Name):
            current = self.load_name(target.id, target)
            value = self.expr(node.value)
            self.line = node.lineno
            result = self.call_c("result", func, *operands(current, value), uses=[current, value])
            self.store_name(target.id, result)
        elif isinstance(target, ast.Attribute):
            owner = self.expr(target.value)
            name = self.pool.name(self.mangle(target.attr))
            current = self.call_c("attribute", "PyObject_GetAttr", ("t", owner), ("pool", name),
                                  borrows=[owner])
            value = self.expr(node.value)
            self.line = node.lineno
            result = self.call_c("result", func, *operands(current, value), uses=[current, value])
            self.call_c(None, "PyObject_SetAttr", ("t", owner), ("pool", name), ("t", result),
                        result="status", uses=[owner, result])
        elif isinstance(target, ast.Subscript):
            owner = self.expr(target.value)
            index = self.subscript_index(target.slice)
            current = self.call_c("item", "runtime_get_item", ("t", owner), ("t", index),
                                  borrows=[owner, index])
            value = self.expr(node.value)
            self.line = node.lineno
            result = self.call_c("result", func, *operands(current, value), uses=[current, value])
            self.call_c(None, "runtime_set_item", ("t", owner), ("t", index), ("t", result),
                        result="status", uses=[owner, index, result])
        else:
            self.refuse(target, "this augmented assignment target")

    def s_If(self, node):
        body, orelse, end = self.label("then"), self.label("else"), self.label("end_if")
        self.branch(node.test, body, orelse)
        self.place(body)
        self.block(node.body)
        self.jump(end)
        self.place(orelse)
        self.block(node.orelse)
        self.place(end)

    def s_While(self, node):
        top, body, orelse, end = (self.label("while"), self.label("while_body"),
                                  self.label("while_else"), self.label("end_while"))
        self.place(top)
        self.line = node.lineno
        self.branch(node.test, body, orelse)
        self.place(body)
        again = self.label("while_again")
        self.unwind.append(("loop", end, again, None))
        self.block(node.body)
        self.unwind.pop()
        self.back_edge(again, top, node.lineno)
        self.place(orelse)
        self.block(node.orelse)
        self.place(end)

    def s_For(self, node):
        top, orelse, end = self.label("for"), self.label("for_else"), self.label("end_for")
        iterable = self.iterable(node.iter)
        iterator = self.temp("iterator")
        self.op("call_c", iterator, uses=[iterable], func="PyObject_GetIter",
                operands=[("t", iterable)], result="object", line=node.iter.lineno)
        self.place(top)
        item = self.temp("item")
        # The interpreter steps at the statement's line.
        self.op("for_iter", item, borrows=[iterator], exhausted=orelse, line=node.lineno)
        self.line = node.lineno
        self.assign(node.target, item)
        again = self.label("for_again")
        self.unwind.append(("loop", end, again, iterator))
        self.block(node.body)
        self.unwind.pop()
        self.back_edge(again, top, node.lineno)
        self.place(orelse)
        self.op("clear", can_fail=False, temps=[iterator])
        self.block(node.orelse)
        self.place(end)

    def back_edge(self, again, top, line):
        """The end of a loop's iteration (`continue` comes here too): what is
        pending in the interpreter is served before the next one."""
        self.place(again)
        self.op("back_edge", line=line)
        self.jump(top)

    def s_Break(self, node):
        self.leave_loop(node, "break")

    def s_Continue(self, node):
        self.leave_loop(node, "continue")

    def leave_loop(self, node, how):
        for depth in range(len(self.unwind) - 1, -1, -1):
            entry = self.unwind[depth]
            if entry[0] == "loop":
                _, end, top, iterator = entry
                if how == "break":
                    if iterator is not None:
                        self.op("clear", can_fail=False, temps=[iterator])
                    self.jump(end)
                else:
                    self.jump(top)
                return
            self.unwind_one(depth)
        self.refuse(node, f"'{how}' outside a loop")

    def unwind_one(self, depth):
        """The way out through one entry of the unwind stack."""
        entry = self.unwind[depth]
        if entry[0] == "loop":
            if entry[3] is not None:
                self.op("clear", can_fail=False, temps=[entry[3]])
        elif entry[0] == "with":
            _, exit_method, handler_depth, line = entry
            saved = self.handlers
            self.handlers = self.handlers[:handler_depth]
            self.with_exit(exit_method, None, line)
            self.handlers = saved
        elif entry[0] == "async_with":
            _, exit_method, handler_depth, line = entry
            saved = self.handlers
            self.handlers = self.handlers[:handler_depth]
            self.async_with_exit(exit_method, line)
            self.handlers = saved
        elif entry[0] == "finally":
            _, body, handler_depth = entry
            saved = self.handlers, self.unwind
            self.handlers, self.unwind = self.handlers[:handler_depth], self.unwind[:depth]
            line = self.line
            self.block(body)
            self.line = line
            self.handlers, self.unwind = saved
        else:  # "handler": leaving an except clause or an exceptional finally
            _, saved_exc, exc, name, node = entry
            self.op("pop_handled", uses=[saved_exc], can_fail=False)
            self.op("clear", can_fail=False, temps=[exc])
            if name is not None:
                self.forget_handler_name(name, node)

    def s_With(self, node):
        self.with_items(node, 0)

    def with_items(self, node, index):
        """One item of a with statement, the rest inside it: __enter__, the
        body, and __exit__ on every way out, the exception's when one
        leaves the body; a true answer to it suppresses that exception."""
        if index == len(node.items):
            self.block(node.body)
            return
        item = node.items[index]
        manager = self.expr(item.context_expr)
        self.line = node.lineno
        exit_method = self.temp("exit")
        entered = self.call_c("entered", "runtime_with_enter", ("t", manager),
                              ("c", f"&{exit_method}"), uses=[manager])
        region = self.begin_region("with")
        self.unwind.append(("with", exit_method, len(self.handlers) - 1, node.lineno))
        if item.optional_vars is not None:
            self.assign(item.optional_vars, entered)
        else:
            self.op("clear", can_fail=False, temps=[entered])
        self.with_items(node, index + 1)
        self.unwind.pop()
        handler = self.end_region(region)
        self.with_exit(exit_method, None, node.lineno)
        end = self.label("end_with")
        self.jump(end)

        self.line = node.lineno
        self.enter_handler(handler)
        exc = self.op("fetch_exception", self.temp("exception"), can_fail=False)
        saved = self.op("push_handled", self.temp("saved_exception"), borrows=[exc],
                        can_fail=False)
        cleanup_region = self.begin_region("with_cleanup")
        answer = self.call_c("exit_answer", "runtime_with_exit", ("t", exit_method), ("t", exc),
                             borrows=[exc], uses=[exit_method])
        self.with_exit_answered(answer, cleanup_region, saved, exc, end, "with")

    def with_exit_answered(self, answer, cleanup_region, saved, exc, end, prefix):
        """What __exit__'s (or __aexit__'s) answer to an exception does: a
        true one suppresses it, a false one raises it again; an exit that
        failed raises its own."""
        suppress, go_on = self.label(f"{prefix}_suppress"), self.label(f"{prefix}_reraise")
        self.op("truth_branch", uses=[answer], if_true=suppress, if_false=go_on)
        self.place(go_on)
        # Raised again through the cleanup, as the interpreter's handler does.
        self.op("restore_exception", uses=[exc], can_fail=False)
        self.reraise()
        cleanup = self.end_region(cleanup_region)
        self.place(suppress)
        self.op("pop_handled", uses=[saved], can_fail=False)
        self.op("clear", can_fail=False, temps=[exc])
        self.jump(end)

        self.enter_handler(cleanup)
        self.op("pop_handled", uses=[saved], can_fail=False)
        self.op("clear", can_fail=False, temps=[exc])
        self.reraise()
        self.place(end)

    def with_exit(self, exit_method, exc, line):
        """__exit__(None, None, None) on a way out without an exception."""
        self.line = line
        answer = self.call_c("exit_answer", "runtime_with_exit", ("t", exit_method),
                             ("c", "nullptr"), borrows=[exit_method])
        self.op("clear", can_fail=False, temps=[answer, exit_method])

    def s_Return(self, node):
        if self.fn.is_module:
            self.refuse(node, "'return' outside a function")
        value = self.expr(node.value) if node.value is not None else self.const(None, "none")
        for depth in range(len(self.unwind) - 1, -1, -1):
            self.unwind_one(depth)
        self.line = node.lineno
        # Its line shows after the return: in a frame kept, to profilers;
        # after a `finally` body, the body's last line does, as interpreted.
        through_finally = any(entry[0] == "finally" for entry in self.unwind)
        self.op("return", uses=[value], can_fail=False, sets_line=not through_finally)

    def s_Raise(self, node):
        if node.exc is None:
            self.op("raise_bare")
            return
        exc = self.expr(node.exc)
        if node.cause is not None:
            cause = self.expr(node.cause)
            self.line = node.lineno
            self.op("raise", uses=[exc, cause], func="runtime_raise_from")
        else:
            self.line = node.lineno
            self.op("raise", uses=[exc], func="runtime_raise")

    def s_Assert(self, node):
        ok, failed = self.label("assert_ok"), self.label("assert_failed")
        # Skipped at the interpreter's -O, as its bytecode of that level does.
        check = self.label("assert_check")
        self.op("test_branch", can_fail=False, func="runtime_asserts_run", operands=[],
                if_true=check, if_false=ok)
        self.place(check)
        self.branch(node.test, ok, failed)
        self.place(failed)
        if node.msg is not None:
            message = self.expr(node.msg)
            self.line = node.lineno
            error = self.call_c("assertion", "PyObject_CallOneArg", ("c", "PyExc_AssertionError"),
                                ("t", message), uses=[message])
        else:
            error = self.op("copy_c", self.temp("assertion"), can_fail=False,
                            value="PyExc_AssertionError")
        self.line = node.lineno
        self.op("raise", uses=[error], func="runtime_raise")
        self.place(ok)

    def s_Delete(self, node):
        for target in node.targets:
            self.delete(target)

    def delete(self, target):
        if isinstance(target, ast.Name):
            self.delete_name(target.id, target)
        elif isinstance(target, ast.Attribute):
            owner = self.expr(target.value)
            self.call_c(None, "PyObject_DelAttr", ("t", owner), ("pool", self.pool.name(self.mangle(target.attr))),
                        result="status", uses=[owner])
        elif isinstance(target, ast.Subscript):
            owner = self.expr(target.value)
            index = self.subscript_index(target.slice)
            self.call_c(None, "PyObject_DelItem", ("t", owner), ("t", index), result="status",
                        uses=[owner, index])
        elif isinstance(target, (ast.Tuple, ast.List)):
            for element in target.elts:
                self.delete(element)
        else:
            self.refuse(target, "this deletion target")

    def s_Import(self, node):
        for alias in node.names:
            module = self.import_name(alias.name, None, 0)
            if alias.asname is None:
                self.store_name(alias.name.partition(".")[0], module)
                continue
            for part in alias.name.split(".")[1:]:
                module = self.call_c("module", "runtime_import_from", ("t", module),
                                     ("pool", self.pool.name(part)), uses=[module])
            self.store_name(alias.asname, module)

    def s_ImportFrom(self, node):
        names = [alias.name for alias in node.names]
        module = self.import_name(node.module or "", tuple(names), node.level)
        if names == ["*"]:
            self.call_c(None, "runtime_import_star", ("c", "globals"), ("t", module),
                        result="status", uses=[module])
            return
        for alias in node.names:
            value = self.call_c(_role(alias.name), "runtime_import_from", ("t", module),
                                ("pool", self.pool.name(self.mangle(alias.name))),
                                borrows=[module])
            self.store_name(alias.asname or alias.name, value)
        self.op("clear", can_fail=False, temps=[module])

    def import_name(self, name, fromlist, level):
        # The module's name is mangled as any name (`import __spam` in a
        # class imports _Cls__spam); a dotted one is not.
        return self.call_c("module", "runtime_import_name", ("c", "frame"),
                           ("pool", self.pool.name(self.mangle(name))),
                           ("pool", self.pool.constant(fromlist)), ("c", str(level)))

    def s_Match(self, node):
        patterns.lower_match(self, node)

    def s_TryStar(self, node):
        if node.finalbody:
            self.try_finally(node, lambda: except_star.lower_try_star(self, node))
        else:
            except_star.lower_try_star(self, node)

    def s_Try(self, node):
        if node.finalbody:
            self.try_finally(node, lambda: self.try_except(node) if node.handlers
                             else self.block(node.body))
        else:
            self.try_except(node)

    def try_except(self, node):
        if not node.handlers:
            self.block(node.body)
            self.block(node.orelse)
            return
        orelse, end = self.label("try_else"), self.label("end_try")
        region = self.begin_region("except")
        self.block(node.body)
        handler = self.end_region(region)
        self.jump(orelse)

        self.line = node.handlers[0].lineno
        self.enter_handler(handler)
        exc = self.op("fetch_exception", self.temp("exception"), can_fail=False)
        saved = self.op("push_handled", self.temp("saved_exception"), borrows=[exc],
                        can_fail=False)
        cleanup_region = self.begin_region("except_cleanup")
        for clause in node.handlers:
            self.line = clause.lineno
            matched, unmatched = self.label("except_body"), self.label("except_next")
            if clause.type is not None:
                kind = self.expr(clause.type)
                self.line = clause.lineno
                self.op("match_branch", uses=[kind], borrows=[exc], if_true=matched,
                        if_false=unmatched)
            self.place(matched)
            self.clause_body(clause, exc, saved)
            self.jump(end)
            self.place(unmatched)
        # No clause matched: the exception goes on as it came.
        self.reraise_handled(cleanup_region, saved, exc)

        self.place(orelse)
        self.block(node.orelse)
        self.place(end)

    def reraise_handled(self, cleanup_region, saved, exc):
        """Ends a handler's region: the handled exception is put back and
        raised on through the region's cleanup, as the interpreter's
        handler does (tools see it handled there and raised again); one
        raised inside the region replaces it."""
        self.op("restore_exception", uses=[exc], can_fail=False)
        self.reraise()
        cleanup = self.end_region(cleanup_region)

        self.enter_handler(cleanup)
        self.op("pop_handled", uses=[saved], can_fail=False)
        self.op("clear", can_fail=False, temps=[exc])
        self.reraise()

    def clause_body(self, clause, exc, saved):
        if clause.name is None:
            self.unwind.append(("handler", saved, exc, None, clause))
            self.block(clause.body)
            self.unwind.pop()
        else:
            bound = self.op("copy", self.temp("exception"), borrows=[exc], can_fail=False)
            self.store_name(clause.name, bound)
            region = self.begin_region("except_name_cleanup")
            self.unwind.append(("handler", saved, exc, clause.name, clause))
            self.block(clause.body)
            self.unwind.pop()
            cleanup = self.end_region(region)
            after = self.label("except_done")
            self.jump(after)
            # `name = None; del name` on the way out, also when the body fails.
            self.enter_handler(cleanup)
            self.forget_handler_name(clause.name, clause)
            self.reraise()
            self.place(after)
            self.forget_handler_name(clause.name, clause)
        self.op("pop_handled", uses=[saved], can_fail=False)
        self.op("clear", can_fail=False, temps=[exc])

    def forget_handler_name(self, name, node):
        if self.resolve(name)[0] in ("slot", "cell"):
            self.delete_name(name, node, quiet=True)
        else:
            self.store_name(name, self.const(None, "none"))
            self.delete_name(name, node)

    def try_finally(self, node, lower_body):
        end = self.label("end_finally")
        region = self.begin_region("finally")
        self.unwind.append(("finally", node.finalbody, len(self.handlers) - 1))
        lower_body()
        self.unwind.pop()
        handler = self.end_region(region)
        self.block(node.finalbody)
        self.jump(end)

        self.line = node.finalbody[0].lineno
        self.enter_handler(handler)
        exc = self.op("fetch_exception", self.temp("exception"), can_fail=False)
        saved = self.op("push_handled", self.temp("saved_exception"), borrows=[exc],
                        can_fail=False)
        cleanup_region = self.begin_region("finally_cleanup")
        self.unwind.append(("handler", saved, exc, None, node))
        self.block(node.finalbody)
        self.unwind.pop()
        self.reraise_handled(cleanup_region, saved, exc)
        self.place(end)

    def s_FunctionDef(self, node):
        if node.type_params:
            type_params.lower_generic_function(self, node)
            return
        decorators = [self.expr(d) for d in node.decorator_list]
        self.line = node.lineno
        made = self.make_function(node, node.name, node.body, _docstring(node.body))
        made = self.decorate(node, decorators, made)
        self.line = node.lineno
        self.store_name(node.name, made)

    def decorate(self, node, decorators, made):
        """The decorators' calls, innermost first, each at its decorator's
        line and position, as the interpreter calls them."""
        for expression, decorator in reversed(list(zip(node.decorator_list, decorators))):
            self.line, self.position = expression.lineno, _position(expression)
            made = self.op("vectorcall", self.temp("decorated"), uses=[decorator, made],
                           nargs=1, kwnames=None)
        self.position = _position(node)
        return made

    s_AsyncFunctionDef = s_FunctionDef

    def e_Lambda(self, node):
        body = [ast.Return(value=node.body, lineno=node.body.lineno,
                           col_offset=node.body.col_offset)]
        return self.make_function(node, "<lambda>", body, None)

    def make_function(self, node, name, body, doc, defaults=None):
        """The function object of a def or lambda: defaults, then the closure.
        `defaults`, when given, is the pair of them already evaluated."""
        defaults, kwdefaults = defaults or self.function_defaults(node)
        annotations = self.function_annotations(node)
        self.line = node.lineno
        function, scope = self.lowered_once(
            "function", node, lambda: self.lower_function(node, name, body))
        closure = self.closure(scope)
        return self.op("make_function", self.temp("function"),
                       uses=[t for t in (defaults, kwdefaults, annotations, closure) if t],
                       index=function.index, defaults=defaults, kwdefaults=kwdefaults,
                       closure=closure, annotations=annotations,
                       doc=self.pool.constant(doc) if doc is not None else None)

    def function_defaults(self, node):
        """The tuple of positional defaults and the dict of keyword-only
        ones of a def or lambda (each None where it has none)."""
        arguments = node.args
        defaults = None
        if arguments.defaults:
            items = [self.expr(d) for d in arguments.defaults]
            defaults = self.op("build", self.temp("defaults"), uses=items, type="tuple")
        kwdefaults = None
        pairs = [(self.mangle(a.arg), d) for a, d in zip(arguments.kwonlyargs,
                                                         arguments.kw_defaults)
                 if d is not None]
        if pairs:
            items = []
            for keyword, default in pairs:
                items.append(self.op("const", self.temp("keyword"), can_fail=False,
                                     id=self.pool.name(keyword)))
                items.append(self.expr(default))
            kwdefaults = self.op("build_dict", self.temp("kwdefaults"), uses=items)
        return defaults, kwdefaults

    def function_annotations(self, node):
        """The tuple of name, value pairs of a def's annotations (the
        runtime's lazy form of __annotations__), in the interpreter's order."""
        if isinstance(node, ast.Lambda):
            return None
        arguments = node.args
        annotated = [a for a in arguments.args + arguments.posonlyargs if a.annotation]
        annotated += [a for a in [arguments.vararg] if a and a.annotation]
        annotated += [a for a in arguments.kwonlyargs if a.annotation]
        annotated += [a for a in [arguments.kwarg] if a and a.annotation]
        pairs = [(self.mangle(a.arg), a.annotation) for a in annotated]
        if node.returns is not None:
            pairs.append(("return", node.returns))
        if not pairs:
            return None
        items = []
        for name, annotation in pairs:
            items.append(self.op("const", self.temp("annotated"), can_fail=False,
                                 id=self.pool.name(name)))
            if self.module.future_annotations:
                items.append(self.postponed(annotation))
            elif isinstance(annotation, ast.Starred):
                # `*args: *Ts`: the one item that unpacking gives.
                value = self.expr(annotation.value)
                items.append(self.temp("unpacked"))
                self.op("unpack", uses=[value], dests=[items[-1]], before=1, starred=False,
                        after=0, line=annotation.lineno)
            else:
                items.append(self.expr(annotation))
        return self.op("build", self.temp("annotations"), uses=items, type="tuple")

    def postponed(self, annotation):
        return self.const(postponed.annotation_text(self.module.source, annotation),
                          "annotation")

    def s_AnnAssign(self, node):
        target = node.target
        if node.value is not None:
            value = self.expr(node.value)
            self.line = node.lineno
            self.assign(target, value)
        evaluated = self.scope.kind in ("module", "class")
        if isinstance(target, ast.Name):
            if node.simple and evaluated:
                if self.module.future_annotations:
                    annotation = self.postponed(node.annotation)
                else:
                    annotation = self.expr(node.annotation)
                self.line = node.lineno
                annotations = self.load_name("__annotations__", node)
                key = self.const(self.mangle(target.id), "annotated")
                self.call_c(None, "PyObject_SetItem", ("t", annotations), ("t", key),
                            ("t", annotation), result="status",
                            uses=[annotations, key, annotation])
        elif node.value is None:
            # The target's parts are evaluated, as for a check.
            parts = [self.expr(target.value)]
            if isinstance(target, ast.Subscript):
                parts.append(self.subscript_index(target.slice))
            self.op("clear", can_fail=False, temps=parts)
        if not node.simple and evaluated and not self.module.future_annotations:
            self.op("clear", can_fail=False, temps=[self.expr(node.annotation)])

    def closure(self, child):
        """The tuple of cells for a nested scope's free variables, or None."""
        if not child.frees:
            return None
        sources = []
        for name in child.frees:
            if name == "__class__" and self.class_cell is not None:
                sources.append(("t", self.class_cell))
                continue
            if name == scopes.CLASSDICT and self.classdict_cell is not None:
                sources.append(("t", self.classdict_cell))
                continue
            where = self.resolve(name)
            if where[0] == "cell" or (where[0] == "namespace" and where[1] is not None):
                sources.append(("c", f"local[{where[1]}]"))
            elif self.scope.kind == "class" and name in self.scope.frees:
                # A name the class binds, passed on from the enclosing function.
                sources.append(("c", f"local[{self.scope.free_slot(name)}]"))
            else:
                raise AssertionError(f"no cell for {name} in {self.fn.qualname}")
        return self.op("build_closure", self.temp("closure"), can_fail=True, sources=sources)

    def qualname(self, name):
        if self.scope.kind != "module" and \
                self.scope.scope_of(self.mangle(name)) == scopes.GLOBAL_EXPLICIT:
            return name
        return self.qualprefix + name

    def lower_function(self, node, name, body):
        arguments = node.args
        positional = [self.mangle(a.arg) for a in arguments.posonlyargs + arguments.args]
        parameters = positional + [self.mangle(a.arg) for a in arguments.kwonlyargs]
        flags = CO_OPTIMIZED | CO_NEWLOCALS
        if arguments.vararg:
            parameters.append(self.mangle(arguments.vararg.arg))
            flags |= CO_VARARGS
        if arguments.kwarg:
            parameters.append(self.mangle(arguments.kwarg.arg))
            flags |= CO_VARKEYWORDS
        flags |= resumable_flags(body, isinstance(node, ast.AsyncFunctionDef))
        first = node.decorator_list[0].lineno if getattr(node, "decorator_list", None) \
            else node.lineno
        table = self.scope.child("lambda" if name == "<lambda>" else name, node.lineno, first)
        if table.is_nested():
            flags |= CO_NESTED
        scope = scopes.Scope(table, "function", parameters,
                             self.module.interpreter_codes.take(name, first))
        _reserve_comprehension_slots(scope, body, self.private)
        qualname = self.qualname(name)
        index = len(self.module.functions)
        function = ir.Function(name, qualname,
                               f"{self.module.c_name}_{_role(name)}_{index}",
                               first, node.end_lineno, flags, scope.varnames,
                               argcount=len(positional), posonly=len(arguments.posonlyargs),
                               kwonly=len(arguments.kwonlyargs), index=index,
                               freevars=scope.frees, parameter_count=len(parameters),
                               scope=scope)
        self.module.functions.append(function)
        lowerer = FunctionLowerer(self.module, function, scope, self.filename,
                                  qualname + ".<locals>.", self.private)
        lowerer.line = node.lineno
        lowerer.lower_body(body)
        return function, scope

    def s_ClassDef(self, node):
        if node.type_params:
            type_params.lower_generic_class(self, node)
            return
        decorators = [self.expr(d) for d in node.decorator_list]
        self.line = node.lineno
        made = self.decorate(node, decorators, self.build_class(node))
        self.line = node.lineno
        self.store_name(node.name, made)

    def s_TypeAlias(self, node):
        type_params.lower_type_alias(self, node)

    def build_class(self, node, extra_bases=()):
        """The class of a class statement, before its decorators; `extra_bases`
        (names) follow its own."""
        function, scope = self.lowered_once("class", node, lambda: self.lower_class_body(node))
        self.line = node.lineno
        closure = self.closure(scope)
        body = self.op("make_function", self.temp("class_body"),
                       uses=[closure] if closure else [], index=function.index, defaults=None,
                       kwdefaults=None, closure=closure, doc=None)
        # The bases and keywords as a call's arguments.
        call = ast.Call(func=None, args=node.bases + list(extra_bases), keywords=node.keywords,
                        lineno=node.lineno, col_offset=node.col_offset)
        name = self.const(node.name, "class_name")
        positional, keywords = self.call_arguments(call, body)
        self.line = node.lineno
        made = self.call_c("class", "runtime_build_class", ("t", body), ("t", name),
                           ("t", positional), ("t", keywords) if keywords else ("c", "nullptr"),
                           uses=[body, name, positional] + ([keywords] if keywords else []))
        return made

    def lower_class_body(self, node):
        first = node.decorator_list[0].lineno if node.decorator_list else node.lineno
        table = self.scope.child(node.name, node.lineno, first)
        scope = scopes.Scope(table, "class", [scopes.NAMESPACE],
                             self.module.interpreter_codes.take(node.name, first))
        _reserve_comprehension_slots(scope, node.body, node.name)
        scope.add_comprehension_frees(
            name for name in _comprehension_reads(node.body, node.name)
            if scope.scope_of(name) != scopes.FREE and self.resolve(name)[0] == "cell")
        qualname = self.qualname(node.name)
        index = len(self.module.functions)
        function = ir.Function(node.name, qualname,
                               f"{self.module.c_name}_class_{_role(node.name)}_{index}",
                               first, node.end_lineno, 0, scope.varnames, argcount=1, index=index, freevars=scope.frees,
                               parameter_count=1, scope=scope)
        self.module.functions.append(function)
        lowerer = FunctionLowerer(self.module, function, scope, self.filename, qualname + ".",
                                  node.name)
        lowerer.line = node.lineno
        lowerer.lower_body(node.body)
        return function, scope

    # --- Assignment targets -------------------------------------------------

    def assign(self, target, value):
        line, position = self.line, self.position
        if not isinstance(target, ast.Name):
            self.line, self.position = _start_line(target), _position(target)
        self.assign_to(target, value)
        self.line, self.position = line, position

    def assign_to(self, target, value):
        if isinstance(target, ast.Name):
            self.store_name(target.id, value)
        elif isinstance(target, ast.Attribute):
            owner = self.expr(target.value)
            self.call_c(None, "PyObject_SetAttr", ("t", owner), ("pool", self.pool.name(self.mangle(target.attr))),
                        ("t", value), result="status", uses=[owner, value])
        elif isinstance(target, ast.Subscript):
            owner = self.expr(target.value)
            index = self.subscript_index(target.slice)
            self.call_c(None, "runtime_set_item", ("t", owner), ("t", index), ("t", value),
                        result="status", uses=[owner, index, value])
        elif isinstance(target, (ast.Tuple, ast.List)):
            starred = [i for i, e in enumerate(target.elts) if isinstance(e, ast.Starred)]
            if len(starred) > 1:
                self.refuse(target, "more than one starred target")
            parts = [self.temp("unpacked") for _ in target.elts]
            before = starred[0] if starred else len(parts)
            after = len(parts) - before - 1 if starred else 0
            self.op("unpack", uses=[value], dests=parts, before=before, starred=bool(starred),
                    after=after, line=target.lineno)
            for element, part in zip(target.elts, parts):
                self.assign(element.value if isinstance(element, ast.Starred) else element, part)
        else:
            self.refuse(target, "this assignment target")

    # --- Expressions --------------------------------------------------------

    def branch(self, test, if_true, if_false):
        # As the interpreter jumps on `and`, `or` and `not`: each value's
        # truth is asked once, no value of the whole made.
        if isinstance(test, ast.BoolOp):
            for value in test.values[:-1]:
                go_on = self.label("bool_next")
                if isinstance(test.op, ast.Or):
                    self.branch(value, if_true, go_on)
                else:
                    self.branch(value, go_on, if_false)
                self.place(go_on)
            self.branch(test.values[-1], if_true, if_false)
            return
        if isinstance(test, ast.UnaryOp) and isinstance(test.op, ast.Not):
            self.branch(test.operand, if_false, if_true)
            return
        value = self.expr(test)
        position, self.position = self.position, _position(test)
        self.op("truth_branch", uses=[value], if_true=if_true, if_false=if_false,
                line=test.lineno)
        self.position = position

    def expr(self, node):
        method = getattr(self, "e_" + type(node).__name__, None)
        if method is None:
            self.refuse(node)
        line, position = self.line, self.position
        self.position = _position(node)
        self.line = _start_line(node)
        self.module.compiling.append(node)
        folded = _folded(node) if isinstance(node, FOLDED) else None
        result = self.const(folded[0]) if folded is not None else method(node)
        self.module.compiling.pop()
        self.line, self.position = line, position
        return result

    def iterable(self, node):
        """An operand that is only iterated or searched (`for`, a
        comprehension's `in`, the right of `in`): a set display of constants
        is the frozenset the interpreter folds it into."""
        if isinstance(node, ast.Set):
            values = [_folded(e) for e in node.elts]
            if all(values):
                return self.op("const", self.temp("constant"), can_fail=False,
                               id=self.pool.frozenset(v[0] for v in values))
        return self.expr(node)

    def e_Constant(self, node):
        return self.const(node.value)

    def e_Name(self, node):
        return self.load_name(node.id, node)

    def e_Attribute(self, node):
        if isinstance(node.value, ast.Call) and self.zero_argument_super(node.value):
            line = self.line
            self.line = node.value.lineno
            owner = self.super_call(node.value, checked=True)
            self.line = line
        else:
            owner = self.expr(node.value)
        return self.call_c(_role(node.attr), "PyObject_GetAttr", ("t", owner),
                           ("pool", self.pool.name(self.mangle(node.attr))), uses=[owner])

    def e_Subscript(self, node):
        owner = self.expr(node.value)
        index = self.subscript_index(node.slice)
        return self.call_c("item", "runtime_get_item", ("t", owner), ("t", index),
                           uses=[owner, index])

    def subscript_index(self, node):
        return self.expr(node)

    def e_Slice(self, node):
        # Only in an index, alone or among a tuple's items (`a[1:2, ::3]`).
        bounds = [self.expr(b) if b is not None else self.const(None, "none")
                  for b in (node.lower, node.upper, node.step)]
        return self.call_c("slice", "PySlice_New", *(("t", b) for b in bounds), uses=bounds)

    def e_BinOp(self, node):
        left = self.expr(node.left)
        right = self.expr(node.right)
        extra = (("c", "Py_None"),) if isinstance(node.op, ast.Pow) else ()
        return self.call_c("result", BINARY[type(node.op)], ("t", left), ("t", right), *extra,
                           uses=[left, right])

    def e_UnaryOp(self, node):
        operand = self.expr(node.operand)
        if isinstance(node.op, ast.Not):
            return self.op("not", self.temp("negation"), uses=[operand])
        return self.call_c("result", UNARY[type(node.op)], ("t", operand), uses=[operand])

    def e_BoolOp(self, node):
        end = self.label("end_bool")
        result = self.temp("either" if isinstance(node.op, ast.Or) else "both")
        for i, value in enumerate(node.values):
            self.op("move", result, uses=[self.expr(value)], can_fail=False)
            if i == len(node.values) - 1:
                break
            self.line = node.lineno
            go_on = self.label("bool_next")
            if isinstance(node.op, ast.Or):
                self.op("truth_branch", borrows=[result], if_true=end, if_false=go_on)
            else:
                self.op("truth_branch", borrows=[result], if_true=go_on, if_false=end)
            self.place(go_on)
            self.op("clear", can_fail=False, temps=[result])
        self.place(end)
        return result

    def e_IfExp(self, node):
        body, orelse, end = self.label("if_true"), self.label("if_false"), self.label("end_ifexp")
        result = self.temp("choice")
        self.branch(node.test, body, orelse)
        self.place(body)
        self.op("move", result, uses=[self.expr(node.body)], can_fail=False)
        self.jump(end)
        self.place(orelse)
        self.op("move", result, uses=[self.expr(node.orelse)], can_fail=False)
        self.place(end)
        return result

    def e_Compare(self, node):
        end = self.label("end_compare")
        result = self.temp("comparison")
        left = self.expr(node.left)
        last = len(node.ops) - 1
        for i, (operator, comparator) in enumerate(zip(node.ops, node.comparators)):
            searched = i == last and isinstance(operator, (ast.In, ast.NotIn))
            right = self.iterable(comparator) if searched else self.expr(comparator)
            following = None
            if i < last:
                following = self.op("copy", self.temp("operand"), borrows=[right], can_fail=False)
            self.line = node.lineno
            self.compare(result, operator, left, right)
            if i < last:
                go_on, stop = self.label("compare_next"), self.label("compare_false")
                self.op("truth_branch", borrows=[result], if_true=go_on, if_false=stop)
                self.place(stop)
                self.op("clear", can_fail=False, temps=[following])
                self.jump(end)
                self.place(go_on)
                self.op("clear", can_fail=False, temps=[result])
                left = following
        self.place(end)
        return result

    def compare(self, result, operator, left, right):
        if type(operator) in RICH:
            self.op("call_c", result, uses=[left, right], func="runtime_compare",
                    operands=[("t", left), ("t", right), ("c", RICH[type(operator)])],
                    result="object")
        elif isinstance(operator, (ast.Is, ast.IsNot)):
            self.op("identity", result, uses=[left, right], can_fail=False,
                    negate=isinstance(operator, ast.IsNot))
        else:
            self.op("contains", result, uses=[left, right],
                    negate=isinstance(operator, ast.NotIn))

    def e_Call(self, node):
        if self.zero_argument_super(node):
            return self.super_call(node, checked=False)
        return self.call(node)

    def super_call(self, node, checked):
        """`super()`; `checked` for `super().name`, where the interpreter reads
        __class__ and the first argument as variables, with their errors."""
        callee = self.expr(node.func)
        first = self.fn.varnames[0]
        if checked:
            slot = self.scope.free_slot("__class__")
            self.op("clear", can_fail=False, temps=[
                self.op("load_cell", self.temp("class"), slot=slot, free=True,
                        name=self.pool.name("__class__"), line=node.lineno)])
            self_value = self.load_name(first, node)
        else:
            self_value = self.op("load_first_argument", self.temp(_role(first)),
                                 can_fail=False, slot=0, cell=first in self.scope.cells)
        cell = self.op("copy_c", self.temp("class_cell"), can_fail=False,
                       value=f"local[{self.scope.free_slot('__class__')}]")
        self.line = node.lineno
        return self.call_c("super", "runtime_super", ("t", callee), ("t", cell),
                           ("t", self_value), uses=[callee, cell, self_value])

    def call(self, node):
        simple = not any(isinstance(a, ast.Starred) for a in node.args) and \
            all(k.arg is not None for k in node.keywords)
        if simple and isinstance(node.func, ast.Attribute) and not (
                isinstance(node.func.value, ast.Call)
                and self.zero_argument_super(node.func.value)):
            return self.method_call(node)
        callee = self.expr(node.func)
        if simple:
            args = [self.expr(a) for a in node.args] + [self.expr(k.value) for k in node.keywords]
            kwnames = None
            if node.keywords:
                kwnames = self.pool.tuple_of_names([k.arg for k in node.keywords], "kwnames")
            self.line = node.lineno
            return self.op("vectorcall", self.temp("result"), uses=[callee] + args,
                           nargs=len(node.args), kwnames=kwnames)
        positional, keywords = self.call_arguments(node, callee)
        self.line = node.lineno
        return self.op("call_ex", self.temp("result"),
                       uses=[callee, positional] + ([keywords] if keywords else []),
                       keywords=keywords)

    def method_call(self, node):
        """`owner.name(...)` as the interpreter calls a method: a function
        found on the type is called with the owner as its first argument,
        no bound method made; anything else is called as the attribute."""
        owner = self.expr(node.func.value)
        position, self.position = self.position, _position(node.func)
        method = self.op("load_method", self.temp(_role(node.func.attr)), borrows=[owner],
                         name=self.pool.name(self.mangle(node.func.attr)))
        self.position = position
        args = [self.expr(a) for a in node.args] + [self.expr(k.value) for k in node.keywords]
        kwnames = None
        if node.keywords:
            kwnames = self.pool.tuple_of_names([k.arg for k in node.keywords], "kwnames")
        self.line = _start_line(node)
        return self.op("vectorcall_method", self.temp("result"), uses=[method, owner] + args,
                       nargs=len(node.args), kwnames=kwnames)

    def zero_argument_super(self, node):
        """`super()` in a method: the class from the __class__ cell and the
        first argument, as the interpreter's compiler passes them."""
        return (isinstance(node.func, ast.Name) and node.func.id == "super"
                and not node.args and not node.keywords and self.scope.kind == "function"
                and self.resolve("super")[0] == "global"
                and self.scope.scope_of("super") == scopes.GLOBAL_IMPLICIT
                and "__class__" in self.scope.frees and self.fn.argcount > 0)

    def call_arguments(self, node, callee):
        """The list of positional arguments and the dict of keywords (or None)
        of a call with * or ** unpacking; `callee` names the messages."""
        positional = self.op("build", self.temp("arguments"), type="list")
        for argument in node.args:
            if isinstance(argument, ast.Starred):
                iterable = self.expr(argument.value)
                self.call_c(None, "runtime_call_extend_args", ("t", positional), ("t", callee),
                            ("t", iterable), result="status", uses=[iterable],
                            borrows=[positional, callee])
            else:
                value = self.expr(argument)
                self.call_c(None, "PyList_Append", ("t", positional), ("t", value),
                            result="status", uses=[value], borrows=[positional])
        keywords = None
        if node.keywords:
            keywords = self.op("build_dict", self.temp("keywords"))
            group = []
            for keyword in node.keywords + [None]:
                if keyword is not None and keyword.arg is not None:
                    group += [self.op("const", self.temp("keyword"), can_fail=False,
                                      id=self.pool.name(keyword.arg)), self.expr(keyword.value)]
                    continue
                if group:
                    mapping = self.op("build_dict", self.temp("mapping"), uses=group)
                    self.call_c(None, "runtime_call_merge_kwargs", ("t", keywords), ("t", callee),
                                ("t", mapping), result="status", uses=[mapping],
                                borrows=[keywords, callee])
                    group = []
                if keyword is not None:
                    mapping = self.expr(keyword.value)
                    self.call_c(None, "runtime_call_merge_kwargs", ("t", keywords), ("t", callee),
                                ("t", mapping), result="status", uses=[mapping],
                                borrows=[keywords, callee])
        return positional, keywords

    def display_items(self, node, kind):
        if not any(isinstance(e, ast.Starred) for e in node.elts):
            items = [self.expr(e) for e in node.elts]
            return self.op("build", self.temp(kind), uses=items, type=kind)
        collected = self.op("build", self.temp(kind if kind == "list" else "items"), type="list")
        for element in node.elts:
            if isinstance(element, ast.Starred):
                iterable = self.expr(element.value)
                self.call_c(None, "runtime_display_extend" if kind != "set" else "_PySet_Update",
                            ("t", collected), ("t", iterable), result="status", uses=[iterable],
                            borrows=[collected])
            else:
                value = self.expr(element)
                self.call_c(None, "PyList_Append" if kind != "set" else "PySet_Add",
                            ("t", collected), ("t", value), result="status", uses=[value],
                            borrows=[collected])
        if kind == "tuple":
            return self.call_c("tuple", "PyList_AsTuple", ("t", collected), uses=[collected])
        return collected

    def e_Tuple(self, node):
        return self.display_items(node, "tuple")

    def e_List(self, node):
        constants = _folded_items(node)
        if constants is None:
            return self.display_items(node, "list")
        # Made as the interpreter makes it (and so with its capacity): an
        # empty list extended by the tuple of the items.
        result = self.op("build", self.temp("list"), type="list")
        items = self.const(constants)
        self.call_c(None, "runtime_display_extend", ("t", result), ("t", items),
                    result="status", uses=[items], borrows=[result])
        return result

    def e_Set(self, node):
        constants = _folded_items(node)
        if constants is not None:
            # An empty set updated from the folded frozenset, as the
            # interpreter makes it: where hashes collide its table (and so
            # its order) is not that of a set the items were added to.
            result = self.op("build", self.temp("set"), type="set")
            items = self.op("const", self.temp("constant"), can_fail=False,
                            id=self.pool.frozenset(constants))
            self.call_c(None, "_PySet_Update", ("t", result), ("t", items), result="status",
                        uses=[items], borrows=[result])
            return result
        if any(isinstance(e, ast.Starred) for e in node.elts):
            collected = self.op("build", self.temp("set"), type="set")
            for element in node.elts:
                if isinstance(element, ast.Starred):
                    iterable = self.expr(element.value)
                    self.call_c(None, "_PySet_Update", ("t", collected), ("t", iterable),
                                result="status", uses=[iterable], borrows=[collected])
                else:
                    value = self.expr(element)
                    self.call_c(None, "PySet_Add", ("t", collected), ("t", value),
                                result="status", uses=[value], borrows=[collected])
            return collected
        return self.display_items(node, "set")

    def e_Dict(self, node):
        if all(k is not None for k in node.keys):
            items = []
            for key, value in zip(node.keys, node.values):
                items += [self.expr(key), self.expr(value)]
            return self.op("build_dict", self.temp("dict"), uses=items)
        result = self.op("build_dict", self.temp("dict"))
        for key, value in zip(node.keys, node.values):
            if key is None:
                mapping = self.expr(value)
                self.call_c(None, "runtime_display_update", ("t", result), ("t", mapping),
                            result="status", uses=[mapping], borrows=[result])
            else:
                key_value, item = self.expr(key), self.expr(value)
                self.call_c(None, "PyDict_SetItem", ("t", result), ("t", key_value), ("t", item),
                            result="status", uses=[key_value, item], borrows=[result])
        return result

    def e_JoinedStr(self, node):
        parts = []
        for value in node.values:
            if isinstance(value, ast.Constant):
                parts.append(self.const(value.value, "text"))
            else:
                parts.append(self.expr(value))
        return self.op("join", self.temp("text"), uses=parts)

    def e_FormattedValue(self, node):
        value = self.expr(node.value)
        spec = self.expr(node.format_spec) if node.format_spec is not None else None
        conversion = {-1: "0", 115: "'s'", 114: "'r'", 97: "'a'"}[node.conversion]
        return self.call_c("formatted", "runtime_format_value", ("t", value), ("c", conversion),
                           ("t", spec) if spec else ("c", "nullptr"),
                           uses=[value] + ([spec] if spec else []))

    def e_NamedExpr(self, node):
        value = self.expr(node.value)
        copy = self.op("copy", self.temp("value"), borrows=[value], can_fail=False)
        self.line = node.lineno
        self.store_name(node.target.id, copy)
        return value

    def e_ListComp(self, node):
        return self.comprehension(node, "list")

    def e_SetComp(self, node):
        return self.comprehension(node, "set")

    def e_DictComp(self, node):
        return self.comprehension(node, "dict")

    def comprehension(self, node, kind):
        """A comprehension run in place, as the interpreter runs it: the
        names it binds live in the frame's slots, their values from before
        saved and put back afterwards, also when it fails."""
        iterable = self.iterable(node.generators[0].iter)
        self.line = node.lineno
        if node.generators[0].is_async:
            iterator = self.async_iterator(iterable, node.lineno)
        else:
            iterator = self.call_c("iterator", "PyObject_GetIter", ("t", iterable),
                                   uses=[iterable])
        names = []
        for generator in node.generators:
            names += [self.mangle(n) for n in _bound_names(generator.target)
                      if self.mangle(n) not in names]
        captured = {self.mangle(n) for n in _captured_names(node)}
        cells = {n: n in captured or self.scope.scope_of(n) == scopes.CELL for n in names}
        saved = []
        for name in names:
            slot = self.scope.slots[name]
            saved.append((slot, self.op("save_slot", self.temp("saved_" + _role(name)),
                                        can_fail=False, slot=slot)))
            if cells[name]:
                self.op("make_cell", slot=slot, parameter=False)
        if kind == "dict":
            result = self.op("build_dict", self.temp("dict"))
        else:
            result = self.op("build", self.temp(kind), type=kind)
        self.comprehension_names.append(cells)
        region = self.begin_region("comprehension")
        self.comprehension_loop(node, kind, result, 0, iterator)
        handler = self.end_region(region)
        self.comprehension_names.pop()
        for slot, value in saved:
            self.op("restore_slot", uses=[value], can_fail=False, slot=slot)
        end = self.label("end_comprehension")
        self.jump(end)

        self.enter_handler(handler)
        exc = self.op("fetch_exception", self.temp("exception"), can_fail=False)
        for slot, value in saved:
            self.op("restore_slot", uses=[value], can_fail=False, slot=slot)
        self.op("restore_exception", uses=[exc], can_fail=False)
        self.reraise()
        self.place(end)
        return result

    def comprehension_loop(self, node, kind, result, index, iterator):
        generator = node.generators[index]
        if iterator is None:
            iterable = self.iterable(generator.iter)
            self.line = node.lineno
            if generator.is_async:
                iterator = self.async_iterator(iterable, node.lineno)
            else:
                iterator = self.call_c("iterator", "PyObject_GetIter", ("t", iterable),
                                       uses=[iterable])
        top, end = self.label("comprehension_next"), self.label("comprehension_end")
        again = self.label("comprehension_again")
        self.place(top)
        if generator.is_async:
            item = self.async_next(iterator, end, node.lineno)
        else:
            item = self.temp("item")
            self.op("for_iter", item, borrows=[iterator], exhausted=end, line=node.lineno)
        self.assign(generator.target, item)
        for condition in generator.ifs:
            go_on = self.label("comprehension_if")
            self.branch(condition, go_on, again)
            self.place(go_on)
        if index + 1 < len(node.generators):
            self.comprehension_loop(node, kind, result, index + 1, None)
        elif kind == "dict":
            key = self.expr(node.key)
            value = self.expr(node.value)
            self.line = node.lineno
            self.call_c(None, "PyDict_SetItem", ("t", result), ("t", key), ("t", value),
                        result="status", uses=[key, value], borrows=[result])
        else:
            value = self.expr(node.elt)
            self.line = node.lineno
            self.call_c(None, "PyList_Append" if kind == "list" else "PySet_Add",
                        ("t", result), ("t", value), result="status", uses=[value],
                        borrows=[result])
        self.back_edge(again, top, node.lineno)
        self.place(end)
        self.op("clear", can_fail=False, temps=[iterator])

    def e_Starred(self, node):
        self.refuse(node, "a starred expression here")


# The expressions the interpreter's optimizer may fold into a constant, and
# every node such an expression may hold.
FOLDED = (ast.UnaryOp, ast.BinOp, ast.Tuple, ast.Subscript)
FOLDABLE = FOLDED + (ast.Constant, ast.operator, ast.unaryop, ast.expr_context)


def _folded(node):
    """(value,) when the interpreter's compiler makes `node` a constant
    (operators on constants, tuples of constants), else None. Its own
    compiler decides: what it leaves alone (1/0, 2**10000) stays code."""
    if isinstance(node, ast.Constant):
        return (node.value,)
    if not all(isinstance(n, FOLDABLE) for n in ast.walk(node)):
        return None
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            code = compile(ast.Expression(body=node), "<folded>", "eval", dont_inherit=True)
    except (SyntaxError, ValueError, TypeError):
        return None
    instructions = [i for i in dis.get_instructions(code) if i.opname != "RESUME"]
    if len(instructions) == 1 and instructions[0].opname == "RETURN_CONST":
        return (instructions[0].argval,)
    return None


def _folded_items(node):
    """The tuple of a list or set display's items when the interpreter
    builds it from one constant: three or more items, all constants."""
    if len(node.elts) < 3:
        return None
    values = [_folded(e) for e in node.elts]
    return tuple(v[0] for v in values) if all(values) else None


def _reserve_comprehension_slots(scope, body, private=None):
    """A scope's comprehensions bind their names in frame slots of the
    scope's own (the interpreter's inlined comprehensions), also in a module
    or class body and where the name is a global outside them."""
    pending = list(body)
    # After a generic class, the names may be mangled with its name instead.
    privates = [private] + ([n.name for b in body for n in ast.walk(b)
                             if isinstance(n, ast.ClassDef) and n.type_params]
                            if type_params.PRIVATE_NAME_LEAKS else [])
    while pending:
        node = pending.pop(0)
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            pending += node.decorator_list + getattr(node, "bases", []) + [
                k.value for k in getattr(node, "keywords", [])]
            if not isinstance(node, ast.ClassDef):
                pending += node.args.defaults + [d for d in node.args.kw_defaults if d]
            continue
        if isinstance(node, ast.Lambda):
            pending += node.args.defaults + [d for d in node.args.kw_defaults if d]
            continue
        if isinstance(node, ast.GeneratorExp):
            pending.append(node.generators[0].iter)  # the rest runs in its own scope
            continue
        if isinstance(node, (ast.ListComp, ast.SetComp, ast.DictComp)):
            for generator in node.generators:
                for name in _bound_names(generator.target):
                    for mangling in privates:
                        scope.add_local(_mangle(mangling, name))
        pending += ast.iter_child_nodes(node)


def _position(node):
    """Where the interpreter's code places the operations of `node`: its
    span, except that an attribute (or a method call) whose name stands on a
    later line than its start starts at the name. None for a node that has
    no columns (made by the lowering)."""
    column, end_column = getattr(node, "col_offset", None), getattr(node, "end_col_offset", None)
    if column is None or end_column is None or getattr(node, "end_lineno", None) is None:
        return None
    line, end_line = node.lineno, node.end_lineno
    attribute = node
    if isinstance(node, ast.Call):
        # A call the interpreter makes as a method call.
        attribute = node.func if not any(isinstance(a, ast.Starred) for a in node.args) and all(
            k.arg is not None for k in node.keywords) else None
    if isinstance(attribute, ast.Attribute) and attribute.end_lineno != line:
        line = attribute.end_lineno
        # The interpreter counts the name's characters back from a byte offset.
        column = attribute.end_col_offset - len(attribute.attr)
        if line == end_line:
            end_column = max(column, end_column)
    return (line, end_line, column, end_column)


def _start_line(node):
    """The line the interpreter's code gives the operations of `node`."""
    position = _position(node)
    return position[0] if position is not None else node.lineno


def _has_annotations(body):
    """Whether a module or class body has annotated assignments of its own."""
    for node in body:
        if isinstance(node, ast.AnnAssign):
            return True
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            continue
        blocks = [getattr(node, field, []) for field in ("body", "orelse", "finalbody")]
        blocks += [h.body for h in getattr(node, "handlers", [])]
        blocks += [c.body for c in getattr(node, "cases", [])]
        if any(_has_annotations(block) for block in blocks if isinstance(block, list)):
            return True
    return False


def _mangle(private, name):
    """A private name (__x) in a class: _Class__x, as the interpreter's
    compiler (and the symbol table) spell it."""
    if private is None or not name.startswith("__") or name.endswith("__") or "." in name:
        return name
    stripped = private.lstrip("_")
    return f"_{stripped}{name}" if stripped else name


def _captured_names(node):
    """The names that functions and lambdas nested in `node` read from it."""
    captured = set()
    for inner in ast.walk(node):
        if isinstance(inner, ast.GeneratorExp):
            bound = {n for g in inner.generators for n in _bound_names(g.target)}
            captured |= {n.id for n in ast.walk(inner) if isinstance(n, ast.Name)} - bound
        if isinstance(inner, (ast.Lambda, ast.FunctionDef, ast.AsyncFunctionDef)):
            arguments = inner.args
            own = {a.arg for a in arguments.posonlyargs + arguments.args + arguments.kwonlyargs
                   + [arguments.vararg, arguments.kwarg] if a}
            captured |= {n.id for n in ast.walk(inner) if isinstance(n, ast.Name)} - own
    return captured


def _comprehension_reads(body, private):
    """The names a class body's comprehensions read (mangled), but not the
    names they bind."""
    found = set()
    pending = list(body)
    while pending:
        node = pending.pop()
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef, ast.Lambda)):
            continue
        if isinstance(node, (ast.ListComp, ast.SetComp, ast.DictComp)):
            bound = {n for g in node.generators for n in _bound_names(g.target)}
            found |= {_mangle(private, n.id) for n in ast.walk(node)
                      if isinstance(n, ast.Name) and n.id not in bound}
            continue
        pending += ast.iter_child_nodes(node)
    return found


def _bound_names(target):
    """The names an assignment target binds: not those that an attribute or
    item target (`o.attr`, `d[k]`) only reads."""
    if isinstance(target, ast.Name):
        return [target.id]
    if isinstance(target, ast.Starred):
        return _bound_names(target.value)
    if isinstance(target, (ast.Tuple, ast.List)):
        return [n for e in target.elts for n in _bound_names(e)]
    return []


def _role(name):
    """A temporary's or a body's name part from a Python name."""
    return ir.identifier_part(name.lower())
