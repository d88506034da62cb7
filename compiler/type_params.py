"""Type parameter lists and `type` statements.

As in the interpreter, a generic def, class or type alias is made inside an
annotation scope of its own: a function called at once that makes the type
parameters (local names there, cells when what it makes reads them), then the
def, class or alias, which sees them as free variables. A TypeVar's bound or
constraints and an alias's value are functions of their own too, called when
first read.
"""

import ast
import symtable

from compiler import ir
from compiler import scopes

CO_OPTIMIZED, CO_NEWLOCALS, CO_NESTED = 0x1, 0x2, 0x10

# Names of the annotation scope (the interpreter's, so the symbol table knows them).
TYPE_PARAMS = ".type_params"
GENERIC_BASE = ".generic_base"
DEFAULTS, KWDEFAULTS = ".defaults", ".kwdefaults"

# runtime_make_type_param's kinds.
KINDS = {ast.TypeVar: 0, ast.ParamSpec: 1, ast.TypeVarTuple: 2}


def _private_name_leaks():
    """Whether the interpreter goes on mangling private names with a generic
    class's name after its statement, in the scope around it (3.12.1 does)."""
    table = symtable.symtable("class B[T]:\n    pass\n__x = 1\n", "<probe>", "exec")
    return "_B__x" in table.get_identifiers()


PRIVATE_NAME_LEAKS = _private_name_leaks()


def lower_generic_function(outer, node):
    decorators = [outer.expr(d) for d in node.decorator_list]
    outer.line = node.lineno
    defaults, kwdefaults = outer.function_defaults(node)
    arguments = [t for t in (defaults, kwdefaults) if t]
    parameters = ([DEFAULTS] if defaults else []) + ([KWDEFAULTS] if kwdefaults else [])

    def body(inner):
        params = _make_type_params(inner, node.type_params)
        inner.line = node.lineno
        given = tuple(inner.load_name(n, node) if t else None
                      for n, t in ((DEFAULTS, defaults), (KWDEFAULTS, kwdefaults)))
        made = inner.make_function(node, node.name, node.body, _docstring(node.body),
                                   defaults=given)
        inner.line = node.lineno
        inner.call_c(None, "runtime_set_type_params", ("t", made), ("t", params),
                     result="status", borrows=[made], uses=[params])
        return made

    made = _call_annotation_scope(outer, node, node.name, parameters, arguments, body)
    for decorator in reversed(decorators):
        made = outer.op("vectorcall", outer.temp("decorated"), uses=[decorator, made],
                        nargs=1, kwnames=None)
    outer.store_name(node.name, made)


def lower_generic_class(outer, node):
    decorators = [outer.expr(d) for d in node.decorator_list]
    outer.line = node.lineno

    def body(inner):
        params = _make_type_params(inner, node.type_params)
        inner.line = node.lineno
        inner.store_name(TYPE_PARAMS, _copy(inner, params))
        base = inner.call_c("generic_base", "runtime_subscript_generic", ("t", params),
                            uses=[params])
        inner.store_name(GENERIC_BASE, base)
        extra = ast.Name(id=GENERIC_BASE, ctx=ast.Load(), lineno=node.lineno,
                         col_offset=node.col_offset)
        return inner.build_class(node, extra_bases=[extra])

    # The class's own name mangles the private names of its annotation scope.
    made = _call_annotation_scope(outer, node, node.name, [], [], body, private=node.name)
    if PRIVATE_NAME_LEAKS:
        outer.private = node.name
    for decorator in reversed(decorators):
        made = outer.op("vectorcall", outer.temp("decorated"), uses=[decorator, made],
                        nargs=1, kwnames=None)
    outer.store_name(node.name, made)


def lower_type_alias(outer, node):
    name = node.name.id

    def make_alias(lowerer, params):
        lowerer.line = node.lineno
        value = _evaluator(lowerer, node.value, name, node.lineno, node.col_offset)
        text = lowerer.const(name, "alias_name")
        lowerer.line = node.lineno
        return lowerer.call_c("type_alias", "runtime_make_type_alias", ("t", text),
                              ("t", params) if params else ("c", "nullptr"), ("t", value),
                              uses=[text, value] + ([params] if params else []))

    outer.line = node.lineno
    if node.type_params:
        made = _call_annotation_scope(
            outer, node, name, [], [],
            lambda inner: make_alias(inner, _make_type_params(inner, node.type_params)))
    else:
        made = make_alias(outer, None)
    outer.line = node.lineno
    outer.store_name(name, made)


def _copy(lowerer, value):
    return lowerer.op("copy", lowerer.temp("value"), borrows=[value], can_fail=False)


def _docstring(body):
    if body and isinstance(body[0], ast.Expr) and isinstance(body[0].value, ast.Constant) \
            and isinstance(body[0].value.value, str):
        return body[0].value.value
    return None


def _make_type_params(inner, params):
    """Each parameter made and bound to its name; their tuple."""
    made = []
    for param in params:
        inner.line = param.lineno
        evaluators = [None, None]  # bound, constraints
        bound = getattr(param, "bound", None)
        if bound is not None:
            evaluators[isinstance(bound, ast.Tuple)] = _evaluator(
                inner, bound, param.name, param.lineno, param.col_offset)
        inner.line = param.lineno
        name = inner.const(param.name, "param_name")
        value = inner.call_c("type_param", "runtime_make_type_param",
                             ("c", str(KINDS[type(param)])), ("t", name),
                             *(("t", e) if e else ("c", "nullptr") for e in evaluators),
                             uses=[name] + [e for e in evaluators if e])
        inner.store_name(param.name, _copy(inner, value))
        made.append(value)
    return inner.op("build", inner.temp("type_params"), uses=made, type="tuple")


def _evaluator(lowerer, expression, name, line, column):
    """A function of no parameters that returns `expression`, in the scope
    the symbol table made for it (named `name`, at `line`)."""
    end = getattr(expression, "end_lineno", line) or line
    node = ast.Lambda(args=ast.arguments(posonlyargs=[], args=[], vararg=None, kwonlyargs=[],
                                         kw_defaults=[], kwarg=None, defaults=[]),
                      body=expression, lineno=line, col_offset=column, end_lineno=end)
    body = [ast.Return(value=expression, lineno=expression.lineno,
                       col_offset=expression.col_offset)]
    return lowerer.make_function(node, name, body, None)


def _call_annotation_scope(outer, node, name, parameters, arguments, lower_body,
                           private=None):
    """Lowers the annotation scope of `node` (its body made by `lower_body`,
    which returns what it returns) and calls it with `arguments`: the result."""
    function, scope = outer.lowered_once(
        ("annotation scope", name), node,
        lambda: _lower_annotation_scope(outer, node, name, parameters, lower_body, private))
    outer.line = node.lineno
    closure = outer.closure(scope)
    maker = outer.op("make_function", outer.temp("annotation_scope"),
                     uses=[closure] if closure else [], index=function.index, defaults=None,
                     kwdefaults=None, closure=closure, doc=None)
    return outer.op("vectorcall", outer.temp("generic"), uses=[maker] + arguments,
                    nargs=len(arguments), kwnames=None)


def _lower_annotation_scope(outer, node, name, parameters, lower_body, private):
    first = node.decorator_list[0].lineno if getattr(node, "decorator_list", None) \
        else node.lineno
    table = outer.scope.child(name, node.lineno, first)
    scope = scopes.Scope(table, "function", parameters)
    flags = CO_OPTIMIZED | CO_NEWLOCALS | (CO_NESTED if table.is_nested() else 0)
    module = outer.module
    index = len(module.functions)
    code_name = f"<generic parameters of {name}>"
    function = ir.Function(code_name, outer.qualprefix + code_name,
                           f"{module.c_name}_generic_{index}", node.lineno,
                           node.end_lineno or node.lineno, flags, scope.varnames,
                           argcount=len(parameters), index=index, freevars=scope.frees,
                           parameter_count=len(parameters))
    module.functions.append(function)
    inner = type(outer)(module, function, scope, outer.filename, outer.qualprefix,
                        private or outer.private)
    _reserve_slots(inner, node)
    inner.line = node.lineno
    for variable in scope.varnames:
        if variable in scope.cells:
            inner.op("make_cell", slot=scope.slots[variable],
                     parameter=scope.slots[variable] < len(parameters))
    result = lower_body(inner)
    inner.line = node.lineno
    inner.op("return", uses=[result], can_fail=False)
    return function, scope


def _reserve_slots(inner, node):
    """Comprehensions in what the annotation scope evaluates bind their
    names in its slots."""
    from compiler.lower import _reserve_comprehension_slots
    evaluated = []
    if isinstance(node, ast.ClassDef):
        evaluated += node.bases + [k.value for k in node.keywords]
    elif not isinstance(node, ast.TypeAlias):
        arguments = node.args
        evaluated += [a.annotation for a in arguments.posonlyargs + arguments.args
                      + arguments.kwonlyargs + [arguments.vararg, arguments.kwarg]
                      if a is not None and a.annotation is not None]
        evaluated += [node.returns] if node.returns is not None else []
    _reserve_comprehension_slots(inner.scope, [ast.Expr(value=e) for e in evaluated],
                                 inner.private)


def load_seeing_class(lowerer, name, free_slot, role, line):
    """A name read in an annotation scope of a class body: the class's
    namespace first, then the free variable's cell (`free_slot`) or, for a
    global, the globals and builtins."""
    classdict = lowerer.resolve(scopes.CLASSDICT)
    mapping = lowerer.op("load_cell", lowerer.temp("classdict"), slot=classdict[1],
                         free=classdict[2], name=lowerer.pool.name(scopes.CLASSDICT), line=line)
    ident = lowerer.pool.name(name)
    if free_slot is None:
        return lowerer.op("call_c", role, uses=[mapping], func="runtime_load_name",
                          operands=[("c", "frame"), ("t", mapping), ("pool", ident)],
                          result="object", line=line)
    return lowerer.op("call_c", role, uses=[mapping], func="runtime_load_class_free",
                      operands=[("t", mapping), ("c", f"local[{free_slot}]"), ("pool", ident)],
                      result="object", line=line)
