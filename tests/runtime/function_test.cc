// Compiled functions, methods and cells, driven from Python code and
// compared with Python functions of the same signature ("twins").
#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ground/objects.h"
#include "runtime/compiled.h"
#include "runtime/internal.h"
#include "runtime/runtime.h"
#include "tests/support/compiled_fixture.h"

namespace {

// --- Native bodies ---------------------------------------------------------------

compiled_function *
function_of(PyObject *frame)
{
    // Valid only for frames of compiled functions; the cast gives access to the function's counts,
    // flags and code.
    return reinterpret_cast<compiled_function *>(runtime_frame_function(frame));
}

// Number of parameter slots, *args and **kwargs included.
int
parameter_count(compiled_function *function)
{
    // For example, "a, b, /, c=3, *args, d, e=5, **kw" gives 3 positional and 2 keyword-only
    // parameters, plus one slot for *args and one for **kw: 7.
    return function->argcount + function->kwonlyargcount +
           ((function->code_flags & CO_VARARGS) ? 1 : 0) +
           ((function->code_flags & CO_VARKEYWORDS) ? 1 : 0);
}

// Python twin: `return locals()`. Also fills its temporary slot, which the
// runtime must release.
PyObject *
echo_body(PyObject *frame)
{
    // Maps each parameter's name to its slot value, in slot order; with a twin of `return
    // locals()`, the two dictionaries compare equal key by key.
    compiled_function *function = function_of(frame);
    PyObject **slots = runtime_frame_locals(frame);
    // Slot nlocals + nfree is the first after the locals and free variables; the new list is left
    // in it, and IdleFrameIsReusedAndHoldsNothing checks that every slot is null again after the
    // call.
    slots[function->nlocals + function->nfree] = PyList_New(0);
    Ref bound(PyDict_New());
    if (!bound) {
        return nullptr;
    }
    // The first parameter_count names of co_localsplusnames are the parameters, in signature
    // order, matching the first slots.
    PyObject *names = function->code->co_localsplusnames;
    for (int i = 0; i < parameter_count(function); i++) {
        // On failure `bound` releases the partial dictionary; the list in the temporary slot is
        // left for the runtime.
        if (PyDict_SetItem(bound.get(), PyTuple_GET_ITEM(names, i), slots[i]) < 0) {
            return nullptr;
        }
    }
    // release hands the caller the new reference.
    return bound.release();
}

// Python twin: `def recurse(n): return recurse(n)`.
PyObject *
recurse_body(PyObject *frame)
{
    // A new reference, kept across the call below.
    Ref n(Py_NewRef(runtime_frame_locals(frame)[0]));
    // Calls the function object again with the same n, so every level takes the full call path and
    // its recursion check; nothing but the RecursionError stops the recursion.
    return PyObject_CallOneArg(runtime_frame_function(frame), n.get());
}

// Python twin: `def nest(n): inner = nest(n - 1) if n else None; return (n, inner)`,
// reading n again after the inner call: the inner call must not reuse the
// outer frame.
PyObject *
nest_body(PyObject *frame)
{
    // The outer n is kept in its own reference, so the tuple built after the inner call uses the
    // outer value: nest(3) gives (3, (2, (1, (0, None)))).
    Ref n(Py_NewRef(runtime_frame_locals(frame)[0]));
    // -1 means that the truth test raised.
    int truth = PyObject_IsTrue(n.get());
    if (truth < 0) {
        return nullptr;
    }
    // A zero n, or any false value, ends the nesting with None.
    Ref inner(Py_NewRef(Py_None));
    if (truth) {
        Ref less(PyNumber_Subtract(n.get(), int_from_int32(1)));
        if (!less) {
            return nullptr;
        }
        inner.reset(PyObject_CallOneArg(runtime_frame_function(frame), less.get()));
        if (!inner) {
            return nullptr;
        }
    }
    return PyTuple_Pack(2, n.get(), inner.get());
}

// Appends its own frame to the list given as first argument; returns None.
PyObject *
keep_frame_body(PyObject *frame)
{
    // The list now holds a reference to the running frame, so the runtime must not reuse it;
    // KeptFrameKeepsItsLocalsAndLeavesTheCache checks that the cache is empty after each call.
    Ref frames(Py_NewRef(runtime_frame_locals(frame)[0]));
    if (PyList_Append(frames.get(), frame) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Python twin: a closure returning its one free variable.
PyObject *
closure_body(PyObject *frame)
{
    compiled_function *function = function_of(frame);
    // The first free variable's slot follows the nlocals locals; it holds a cell, and a null read
    // means the cell is empty.
    PyObject *value = runtime_cell_get(runtime_frame_locals(frame)[function->nlocals]);
    if (value == nullptr) {
        PyErr_SetString(PyExc_NameError, "free variable is empty");
        return nullptr;
    }
    return Py_NewRef(value);
}

// Stands in the resume place of generator, coroutine and async generator bodies: a call must only
// bind and return the new object, so this AssertionError at the call shows the body ran too early,
// while next() in check_resumable_calls expects exactly this error.
PyObject *
never_resumed(PyObject *, PyObject *, int, PyObject *)
{
    PyErr_SetString(PyExc_AssertionError, "a resumable body ran at the call");
    return nullptr;
}

// Plain bodies fill the first field and leave the second null; resumable_def is the other way
// round, and RejectsWhatIsNotAFunction shows that each is refused for code of the other kind.
const runtime_function_def echo_def = {echo_body, nullptr, 1};
const runtime_function_def recurse_def = {recurse_body, nullptr, 0};
const runtime_function_def nest_def = {nest_body, nullptr, 0};
const runtime_function_def keep_frame_def = {keep_frame_body, nullptr, 0};
const runtime_function_def closure_def = {closure_body, nullptr, 0};
const runtime_function_def resumable_def = {nullptr, never_resumed, 2};

// Maps the kind name given to make() to its definition.
struct body_kind {
    const char *name;
    const runtime_function_def *def;
};
constexpr body_kind body_kinds[] = {
    {"echo", &echo_def},       {"recurse", &recurse_def},
    {"nest", &nest_def},       {"keep_frame", &keep_frame_def},
    {"closure", &closure_def}, {"resumable", &resumable_def},
};

// Set once in SetUpTestSuite to the dictionary of a module kept in sys.modules; every compiled
// function made by make() has it as its globals.
PyObject *fixture_globals; // the fixture module's dictionary (borrowed)

// make(twin, kind, closure=<compiled cells like the twin's>): a compiled
// function with the twin's code shape, names, defaults, doc and annotations,
// in the fixture module.
PyObject *
make_compiled(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    // Looks up the body kind, copies the twin's code shape into a new runtime code object, builds
    // a closure, then makes the function with the twin's defaults, keyword defaults, doc and
    // annotations; the third argument, when given, is used as the closure without conversion.
    if (nargs < 2 || nargs > 3) {
        PyErr_SetString(PyExc_TypeError, "make(twin, kind[, closure])");
        return nullptr;
    }
    const runtime_function_def *def = nullptr;
    // A linear scan over the six kinds; an unknown name leaves def null and raises ValueError
    // below.
    for (const auto &kind : body_kinds) {
        if (PyUnicode_CompareWithASCIIString(args[1], kind.name) == 0) {
            def = kind.def;
        }
    }
    if (def == nullptr) {
        PyErr_Format(PyExc_ValueError, "no body kind %R", args[1]);
        return nullptr;
    }
    PyObject *twin = args[0];
    // PyFunction_GET_CODE does not check its argument, so twin must be an interpreter function, as
    // twin() and outer_closure return.
    auto *twin_code = reinterpret_cast<PyCodeObject *>(PyFunction_GET_CODE(twin));
    // co_varnames and co_freevars are read as attributes, which give new references owned here.
    Ref varnames(
        PyObject_GetAttrString(reinterpret_cast<PyObject *>(twin_code), "co_varnames"));
    Ref freevars(
        PyObject_GetAttrString(reinterpret_cast<PyObject *>(twin_code), "co_freevars"));
    if (!varnames || !freevars) {
        return nullptr;
    }
    // The qualname comes from the function, not the code, because twin() sets __qualname__ on the
    // function only, as in "Holder.f".
    Ref code(runtime_make_code_object(
        twin_code->co_filename, twin_code->co_firstlineno, twin_code->co_flags,
        twin_code->co_name, reinterpret_cast<PyFunctionObject *>(twin)->func_qualname,
        varnames.get(), freevars.get(), twin_code->co_argcount, twin_code->co_kwonlyargcount,
        twin_code->co_posonlyargcount));
    if (!code) {
        return nullptr;
    }
    Ref closure;
    // An explicit closure goes to runtime_function_new unchecked, so check_closures can see it
    // refuse a wrong count or type.
    if (nargs == 3) {
        closure.reset(Py_NewRef(args[2]));
    }
    else if (PyFunction_GET_CLOSURE(twin) != nullptr) {
        PyObject *cells = PyFunction_GET_CLOSURE(twin);
        closure.reset(PyTuple_New(PyTuple_GET_SIZE(cells)));
        if (!closure) {
            return nullptr;
        }
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(cells); i++) {
            PyObject *cell = runtime_cell_new(PyCell_GET(PyTuple_GET_ITEM(cells, i)));
            if (cell == nullptr) {
                return nullptr;
            }
            // PyTuple_SET_ITEM steals the new cell's reference; on an earlier failure `closure`
            // releases the cells made so far.
            PyTuple_SET_ITEM(closure.get(), i, cell);
        }
    }
    // The twin's defaults, keyword defaults, doc and annotations are passed as they are; each may
    // be null.
    auto *base = reinterpret_cast<PyFunctionObject *>(twin);
    return runtime_function_new(def, code.get(), fixture_globals, base->func_defaults,
                                base->func_kwdefaults, closure.get(), base->func_doc,
                                base->func_annotations);
}

PyObject *
new_cell(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    // new_cell() makes an empty cell and new_cell(x) one holding x; any further arguments are
    // ignored.
    return runtime_cell_new(nargs > 0 ? args[0] : nullptr);
}

// Both wrappers are METH_FASTCALL with no self; SetUpTestSuite binds them as make and new_cell in
// the fixture module.
PyMethodDef make_method = {
    "make", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(make_compiled)),
    METH_FASTCALL, nullptr};
PyMethodDef cell_method = {
    "new_cell", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(new_cell)),
    METH_FASTCALL, nullptr};

// --- Python side -----------------------------------------------------------------
// Each check_* returns a list of problems, empty when all is well.
const char fixture_source[] = R"py(
import copy, gc, inspect, pickle, sys, traceback, types, weakref

def twin(signature, qualname="Holder.f", body="return locals()", annotations="", prefix=""):
    namespace = {}
    name = qualname.rpartition(".")[2]
    exec(f"{prefix}def {name}({signature}){annotations}:\n    {body}\n", namespace)
    function = namespace[name]
    function.__qualname__ = qualname
    return function

def outcome(fn, args, kwargs):
    try:
        return ("ok", fn(*args, **kwargs))
    except BaseException as e:
        return (type(e).__name__, str(e))

def compare_calls(python, compiled, calls):
    bad = []
    for args, kwargs in calls:
        want = outcome(python, args, kwargs)
        got = outcome(compiled, args, kwargs)
        if want != got:
            bad.append(f"{python.__qualname__}{args!r}{kwargs!r}: "
                       f"python {want!r}, compiled {got!r}")
    return bad

SIGNATURES = [
    "",
    "a",
    "a, b=2, *, c=0",
    "a, /, b, *, c",
    "a, b, /, c=3, *args, d, e=5, **kw",
    "*args, **kwargs",
    "a, b, c, d=4, e=5",
    "a=1, /, *, k",
    "x, /, **kw",
    "p, q, /, r, s, *, t, u",
    "self, *args",
]

CALLS = [
    ((), {}), ((1,), {}), ((1, 2), {}), ((1, 2, 3), {}), ((1, 2, 3, 4), {}),
    ((1, 2, 3, 4, 5, 6, 7), {}),
    ((1,), {"b": 2}), ((), {"a": 1}), ((1,), {"a": 1}), ((1,), {"c": 3}),
    ((1, 2), {"c": 3, "d": 4}), ((), {"a": 1, "b": 2, "c": 3, "d": 4, "e": 5}),
    ((1,), {"zz": 1}), ((1, 2), {"k": 1, "kw": 2}), ((1, 2, 3), {"d": 4}),
    ((), {"x": 1}), ((1,), {"x": 2}), ((1, 2, 3, 4), {"c": 1}),
    ((1, 2, 3, 4, 5), {"t": 1}), ((1, 2), {"p": 1, "q": 2, "r": 3}),
    ((1, 2, 3, 4), {"t": 1, "u": 2}), ((1, 2, 3, 4, 5, 6), {"t": 1, "u": 2}),
    ((), {"self": 1, "args": 2}), ((1, 2, 3), {"args": 4}), ((), {"k": 1}),
    ((1, 2), {"a": 5, "k": 1}), ((), {"t": 1, "u": 2, "s": 3}),
]

def check_binding():
    bad = []
    for signature in SIGNATURES:
        python = twin(signature)
        bad += compare_calls(python, make(python, "echo"), CALLS)
        # Generator functions bind the same way before anything runs.
        gen_twin = twin(signature, body="yield")
        compiled_gen = make(gen_twin, "resumable")
        for args, kwargs in CALLS:
            want = outcome(gen_twin, args, kwargs)
            got = outcome(compiled_gen, args, kwargs)
            if want[0] == "TypeError" and want != got:
                bad.append(f"generator {signature}{args!r}{kwargs!r}: {want!r} != {got!r}")
    return bad

def check_resumable_calls():
    bad = []
    kinds = [("", "yield", "gi_frame", "compiled_generator"),
             ("async ", "await x", "cr_frame", "compiled_coroutine"),
             ("async ", "await x; yield", "ag_frame", "compiled_async_generator")]
    for prefix, body, frame_name, type_name in kinds:
        python = twin("a, b=1, *args, x=None", body=body, prefix=prefix)
        made = make(python, "resumable")(5, 6, 7, x=8)
        # The call binds and returns the new object; the body runs later.
        if type(made).__name__ != type_name:
            bad.append(f"{type_name}: made {made!r}")
            continue
        bound = getattr(made, frame_name).f_locals
        if bound != {"a": 5, "b": 6, "args": (7,), "x": 8}:
            bad.append(f"{type_name}: bound {bound!r}")
        if type_name == "compiled_generator":
            try:
                next(made)
                bad.append("resumed without running the body")
            except AssertionError:
                pass  # what the test's resumable body raises
        elif type_name == "compiled_coroutine":
            made.close()
    return bad

def check_defaults_writes():
    python = twin("a, b=2, *, c=0")
    compiled = make(python, "echo")
    bad = []
    writes = [
        ("__defaults__", (10,)), ("__defaults__", (10, 20)), ("__defaults__", (7, 8, 9)),
        ("__defaults__", None), ("__kwdefaults__", {"c": 30}), ("__kwdefaults__", None),
        ("__kwdefaults__", {"zz": 1}), ("__defaults__", ()),
    ]
    for name, value in writes:
        for function in (python, compiled):
            setattr(function, name, copy.copy(value))
        bad += [f"after {name} = {value!r}: {problem}"
                for problem in compare_calls(python, compiled, CALLS)]
    # Changes in place to a dict the last call took its defaults from.
    for function in (python, compiled):
        function.__kwdefaults__ = {"c": 1}
    changes = [lambda d: d.__setitem__("c", 99), lambda d: d.__setitem__("other", 1),
               lambda d: d.pop("c"), lambda d: d.update(c=5), lambda d: d.clear()]
    for change in changes:
        bad += compare_calls(python, compiled, [((1,), {})])
        for function in (python, compiled):
            change(function.__kwdefaults__)
        bad += compare_calls(python, compiled, CALLS)
    for function in (python, compiled):
        del function.__defaults__
    bad += compare_calls(python, compiled, CALLS)
    return bad

def check_code_assignment():
    bad = []
    compiled = make(twin("a, b=2, *, c=0"), "echo")
    # Another function's code cannot run in the compiled body: refused, and
    # the function keeps its code and its shape.
    own = compiled.__code__
    try:
        compiled.__code__ = (lambda x, y, z, w, v: 0).__code__
        bad.append("another function's code was accepted")
    except ValueError:
        pass
    if compiled.__code__ is not own or compiled(1) != {"a": 1, "b": 2, "c": 0}:
        bad.append(f"after a refused code: {compiled(1)!r}")
    renamed = compiled.__code__.replace(co_name="renamed")
    compiled.__code__ = renamed
    if compiled.__code__ is not renamed or compiled(5, c=1) != {"a": 5, "b": 2, "c": 1}:
        bad.append("a second code write")
    # The free-variable count is checked by the function type itself.
    closure = make(outer_closure(5), "closure")
    try:
        closure.__code__ = (lambda: 0).__code__
        bad.append("a code without the free variable was accepted")
    except ValueError:
        pass
    return bad

def sweep(obj):
    """Reads every attribute; returns {name: "ok" or exception type name}."""
    result = {}
    for name in dir(obj):
        try:
            getattr(obj, name)
            result[name] = "ok"
        except Exception as e:
            result[name] = type(e).__name__
    return result

def compare_sweeps(what, python, compiled):
    bad = []
    want, got = sweep(python), sweep(compiled)
    for name, result in want.items():
        if got.get(name) != result:
            bad.append(f"{what}.{name}: python {result}, compiled {got.get(name)}")
    return bad

class Holder:
    pass

def outer_closure(value):
    x = value
    def get():
        return x
    return get

def check_introspection():
    bad = []
    python = twin("a: int, b: str = 'x', *, c=0", annotations=" -> bool")
    python.__doc__ = "Adds things."
    compiled = make(python, "echo")
    holder = Holder()
    bad += compare_sweeps("function", python, compiled)
    bad += compare_sweeps("method", python.__get__(holder), compiled.__get__(holder))
    bad += compare_sweeps("cell", types.CellType(1), new_cell(1))
    bad += compare_sweeps("empty cell", types.CellType(), new_cell())
    for name in ["__name__", "__qualname__", "__doc__", "__defaults__",
                 "__kwdefaults__", "__annotations__", "__dict__", "__type_params__",
                 "__closure__"]:
        if getattr(python, name) != getattr(compiled, name):
            bad.append(f"{name}: {getattr(python, name)!r} != {getattr(compiled, name)!r}")
    if compiled.__globals__ is not globals() or compiled.__module__ != __name__:
        bad.append("globals or module")
    if compiled.__builtins__ is not python.__builtins__:
        bad.append("builtins")
    if str(inspect.signature(compiled)) != str(inspect.signature(python)):
        bad.append(f"signature {inspect.signature(compiled)}")
    if not (inspect.isfunction(compiled) and isinstance(compiled, types.FunctionType)):
        bad.append("not a function to inspect")
    if inspect.isgeneratorfunction(compiled) or not inspect.isgeneratorfunction(
            make(twin("", body="yield"), "resumable")):
        bad.append("isgeneratorfunction")
    if type(compiled) is types.FunctionType or type(compiled).__base__ is not types.FunctionType:
        bad.append("type and base")
    if repr(compiled) != f"<function Holder.f at {id(compiled):#x}>":
        bad.append(f"repr {compiled!r}")
    if hash(compiled) != object.__hash__(compiled):
        bad.append("hash")
    # Writable as on a function, with the function's own checks.
    compiled.__name__ = "g"
    compiled.__qualname__ = "Holder.g"
    compiled.__doc__ = None
    compiled.__module__ = "elsewhere"
    compiled.__annotations__ = {"a": str}
    compiled.__type_params__ = ()
    compiled.attribute = 1
    if (compiled.__name__, compiled.__qualname__, compiled.__doc__, compiled.__module__,
            compiled.__annotations__, compiled.__dict__) != (
            "g", "Holder.g", None, "elsewhere", {"a": str}, {"attribute": 1}):
        bad.append("writes")
    del compiled.__doc__
    if compiled.__doc__ is not None:
        bad.append("deleted doc")
    for name, value, error in [("__name__", 1, TypeError), ("__defaults__", [1], TypeError),
                               ("__kwdefaults__", [], TypeError), ("__code__", 1, TypeError),
                               ("__globals__", {}, AttributeError),
                               ("__closure__", (), AttributeError)]:
        try:
            setattr(compiled, name, value)
            bad.append(f"{name} = {value!r} accepted")
        except error:
            pass
    return bad

def check_no_instances():
    bad = []
    compiled = make(twin("a"), "echo")
    method = compiled.__get__(Holder())
    # A method is made from a function and an instance, as the interpreter's
    # method type makes one; nothing else is.
    made = type(method)(compiled, 1)
    if type(made) is not type(method) or made() != {"a": 1}:
        bad.append("compiled_method(function, instance)")
    attempts = [
        ("compiled_function()", lambda: type(compiled)(compiled.__code__, {})),
        ("compiled_function.__new__", lambda: type(compiled).__new__(type(compiled),
                                                                    compiled.__code__, {})),
        ("compiled_method(not callable)", lambda: type(method)(1, 1)),
        ("compiled_method.__new__ without instance",
         lambda: type(method).__new__(type(method), compiled, None)),
        ("compiled_method.__new__ for the method type",
         lambda: type(method).__new__(types.MethodType, compiled, 1)),
    ]
    for what, attempt in attempts:
        try:
            attempt()
            bad.append(f"{what} made an object")
        except TypeError:
            pass
    return bad

def check_weakrefs_and_cycles():
    bad = []
    compiled = make(twin("a, b=None"), "echo")
    holder = Holder()
    method = compiled.__get__(holder)
    refs = [weakref.ref(compiled), weakref.ref(method)]
    if refs[0]() is not compiled or refs[1]() is not method:
        bad.append("weak references")
    try:
        weakref.ref(new_cell(1))
        bad.append("weak reference to a cell")
    except TypeError:
        pass
    # A function whose default holds the function, a method bound to the
    # function kept on it, a cell holding itself.
    compiled.__defaults__ = (compiled,)
    compiled.method = compiled.__get__(compiled)
    compiled(1)
    cell = new_cell()
    sentinel = Holder()
    cell.cell_contents = (cell, sentinel)
    refs.append(weakref.ref(sentinel))
    del compiled, method, cell, sentinel
    gc.collect()
    if any(ref() is not None for ref in refs):
        bad.append(f"cycles not collected: {[ref() for ref in refs]!r}")
    return bad

def check_copy_and_pickle():
    bad = []
    compiled = make(twin("self, a=1", qualname="add"), "echo")
    globals()["add"] = compiled
    Holder.add = compiled  # a bound method pickles as getattr(self, __name__)
    holder = Holder()
    try:
        if copy.copy(compiled) is not compiled or copy.deepcopy(compiled) is not compiled:
            bad.append("copy")
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            if pickle.loads(pickle.dumps(compiled, protocol)) is not compiled:
                bad.append(f"pickle protocol {protocol}")
        method = holder.add
        for copied in (copy.copy(method), pickle.loads(pickle.dumps(method))):
            if type(copied) is not type(method) or copied.__func__ is not compiled:
                bad.append(f"method copy {copied!r}")
        if copy.copy(method) != method or copy.deepcopy(method).__self__ is holder:
            bad.append("method copy and deep copy")
    finally:
        del globals()["add"], Holder.add
    return bad

def check_methods():
    bad = []
    compiled = make(twin("self, x=1"), "echo")
    varargs = make(twin("self, *args, **kw"), "echo")
    Holder.f, Holder.v = compiled, varargs
    try:
        holder, other = Holder(), Holder()
        method = holder.f
        if type(method).__name__ != "compiled_method" or not isinstance(method, types.MethodType):
            bad.append(f"type {type(method)!r}")
        if method.__func__ is not compiled or method.__self__ is not holder or Holder.f is not compiled:
            bad.append("__func__, __self__ or the class attribute")
        calls = [method(5), method(x=6), method(), holder.f(7), Holder.f(holder, 8)]
        if calls != [{"self": holder, "x": 5}, {"self": holder, "x": 6},
                     {"self": holder, "x": 1}, {"self": holder, "x": 7},
                     {"self": holder, "x": 8}]:
            bad.append(f"calls {calls!r}")
        many = tuple(range(20))
        for result in (holder.v(*many, k=1), holder.v(1, 2), varargs.__get__(holder)(*many)):
            if result["self"] is not holder:
                bad.append(f"self lost: {result!r}")
        if holder.v(*many, k=1) != {"self": holder, "args": many, "kw": {"k": 1}}:
            bad.append("varargs through a method")
        outcome_python = outcome(twin("self, x=1").__get__(holder), (1, 2), {})
        if outcome(method, (1, 2), {}) != outcome_python:
            bad.append(f"error through a method: {outcome(method, (1, 2), {})!r}")
        interpreter_method = types.MethodType(compiled, holder)
        if not (method == interpreter_method and interpreter_method == method
                and method == holder.f and not method != holder.f):
            bad.append("equality")
        if method == other.f or method == holder.v or method == compiled:
            bad.append("inequality")
        if hash(method) != hash(interpreter_method) or hash(method) != hash(holder.f):
            bad.append("hash")
        if repr(method) != f"<bound method Holder.f of {holder!r}>":
            bad.append(f"repr {method!r}")
        compiled.__doc__ = "Documented."
        compiled.custom = 3
        if (method.__doc__, method.custom, method.__name__, method.__qualname__) != (
                "Documented.", 3, "f", "Holder.f"):
            bad.append("attributes forwarded to the function")
        if method.__reduce__() != (getattr, (holder, "f")):
            bad.append(f"reduce {method.__reduce__()!r}")
        try:
            method.custom = 4
            bad.append("attribute set on a method")
        except AttributeError:
            pass
    finally:
        del Holder.f, Holder.v
    return bad

def check_cells():
    bad = []
    cell, empty = new_cell(1), new_cell()
    if cell.cell_contents != 1 or repr(cell) != f"<cell at {id(cell):#x}: int object at {id(1):#x}>":
        bad.append(f"contents or repr {cell!r}")
    if repr(empty) != f"<cell at {id(empty):#x}: empty>":
        bad.append(f"empty repr {empty!r}")
    try:
        empty.cell_contents
        bad.append("empty cell read")
    except ValueError as e:
        if str(e) != "Cell is empty":
            bad.append(f"message {e}")
    empty.cell_contents = 2
    del cell.cell_contents
    if empty.cell_contents != 2 or repr(cell) != f"<cell at {id(cell):#x}: empty>":
        bad.append("set and delete")
    del cell.cell_contents  # deleting an empty cell is allowed
    try:
        hash(new_cell(1))
        bad.append("hashable")
    except TypeError:
        pass
    # Comparison as the interpreter's cells, with either kind on either side.
    values = [None, 1, 2, "a"]
    operators = ["==", "!=", "<", "<=", ">", ">="]
    for left in values:
        for right in values:
            for op in operators:
                def make_pair(maker_left, maker_right):
                    a = maker_left() if left is None else maker_left(left)
                    b = maker_right() if right is None else maker_right(right)
                    return a, b
                want = outcome(eval, (f"a {op} b", dict(zip("ab", make_pair(types.CellType, types.CellType)))), {})
                for makers in [(new_cell, new_cell), (new_cell, types.CellType),
                               (types.CellType, new_cell)]:
                    got = outcome(eval, (f"a {op} b", dict(zip("ab", make_pair(*makers)))), {})
                    if makers[0] is types.CellType and want[0] != "ok":
                        # The interpreter's cell leaves the comparison to ours,
                        # reflected: the same error names the reflected operator.
                        got, want = got[0], want[0]
                    if got != want:
                        bad.append(f"{left!r} {op} {right!r} with {makers}: {got!r} != {want!r}")
    if new_cell(1) == 1 or not (new_cell(1) != 1):
        bad.append("comparison with a non-cell")
    for attempt in (lambda: type(cell)(), lambda: type(cell)(3),
                    lambda: type(cell).__new__(type(cell))):
        try:
            attempt()
            bad.append("a cell made by its type")
        except TypeError:
            pass
    return bad

def check_closures():
    bad = []
    python = outer_closure(5)
    compiled = make(python, "closure")
    if compiled() != 5 or type(compiled.__closure__[0]) is types.CellType:
        bad.append("compiled cell closure")
    compiled.__closure__[0].cell_contents = 6
    if compiled() != 6:
        bad.append("cell write seen by the next call")
    interpreter_cells = make(python, "closure", python.__closure__)
    if interpreter_cells() != 5 or interpreter_cells.__closure__ is not python.__closure__:
        bad.append("interpreter cell closure")
    for closure, error in [((), ValueError), ((1,), TypeError), ([new_cell(1)], TypeError),
                           ((new_cell(), new_cell()), ValueError)]:
        try:
            make(python, "closure", closure)
            bad.append(f"closure {closure!r} accepted")
        except error:
            pass
    return bad

def check_tracebacks():
    # The compiler's fail and call of the fixture (tests/fixture/twin.py).
    bad = []
    fail, call = compiled_fixture.fail, compiled_fixture.call
    def caller():
        return call(fail, ValueError("x"))
    try:
        caller()
        bad.append("no exception")
    except ValueError as e:
        entries = traceback.extract_tb(e.__traceback__)
        names = [(entry.name, entry.lineno) for entry in entries]
        if [name for name, _ in names] != ["check_tracebacks", "caller", "call", "fail"]:
            bad.append(f"entries {names!r}")
        elif names[3][1] != 7 or names[2][1] != 5:
            bad.append(f"lines {names!r}")
        text = "".join(traceback.format_exception(e))
        if 'line 7, in fail' not in text or 'line 5, in call' not in text:
            bad.append(text)
    # The frame of a running compiled body sits between its caller and callee.
    seen = call(lambda: (sys._getframe(1), sys._getframe(2)))
    frame, below = seen
    if type(frame).__name__ != "compiled_frame" or frame.f_code.co_name != "call":
        bad.append(f"callee's caller {frame!r}")
    elif below.f_code.co_name != "check_tracebacks" or frame.f_back is not below:
        bad.append(f"below the compiled frame {below!r}")
    elif frame.f_lineno != 5 or frame.f_globals is not vars(compiled_fixture):
        bad.append(f"frame line or globals {frame.f_lineno}")
    elif frame.f_locals.get("fn") is None:
        bad.append(f"kept frame's locals {frame.f_locals!r}")
    # A renamed code object of the same shape shows in frames and tracebacks.
    saved = fail.__code__
    fail.__code__ = saved.replace(co_name="renamed")
    try:
        fail(KeyError)
    except KeyError as e:
        if traceback.extract_tb(e.__traceback__)[-1].name != "renamed":
            bad.append("renamed code not shown")
    finally:
        fail.__code__ = saved
    return bad

def check_raise():
    class Odd(Exception):
        def __new__(cls):
            return 5
    class Refuses(Exception):
        def __init__(self):
            raise KeyError("refused")
    python = twin("exc", qualname="fail", body="raise exc")
    compiled = compiled_fixture.fail
    values = [ValueError, ValueError("x"), KeyboardInterrupt, 42, int, Odd, Refuses, None,
              StopIteration(3)]
    bad = compare_calls(python, compiled, [((value,), {}) for value in values])
    # The exception being handled becomes the context.
    for function in (python, compiled):
        try:
            try:
                raise KeyError("first")
            except KeyError:
                function(ValueError)
        except ValueError as e:
            if not isinstance(e.__context__, KeyError):
                bad.append(f"context {e.__context__!r}")
    return bad
)py";

// Shares one fixture module across all tests; eval, compiled and message_of_pending serve the
// tests written in C.
class FunctionTest : public ::testing::Test {
  protected:
    // Runs once for the whole suite: readies the runtime's types and builds the fixture module
    // with make, new_cell, compiled_fixture and the Python checks, which every test then reads.
    static void SetUpTestSuite()
    {
        // The runtime's types, as the preparation readies them.
        ASSERT_EQ(runtime_ready_types(), 0);
        // Returns the existing module of that name, or makes one and enters it in sys.modules; the
        // reference is borrowed.
        PyObject *module = PyImport_AddModule("function_fixture"); // borrowed
        ASSERT_NE(module, nullptr);
        fixture_globals = PyModule_GetDict(module);
        // Builtins are bound before the source runs, since it imports modules and calls builtins.
        ASSERT_EQ(PyDict_SetItemString(fixture_globals, "__builtins__", PyEval_GetBuiltins()),
                  0);
        Ref make(PyCFunction_New(&make_method, nullptr));
        Ref cell(PyCFunction_New(&cell_method, nullptr));
        ASSERT_TRUE(make && cell);
        ASSERT_EQ(PyDict_SetItemString(fixture_globals, "make", make.get()), 0);
        ASSERT_EQ(PyDict_SetItemString(fixture_globals, "new_cell", cell.get()), 0);
        // The exception is printed before the ASSERT so its cause shows, and printing also clears
        // it.
        PyObject *compiled = compiled_fixture_module(); // borrowed
        if (compiled == nullptr) {
            PyErr_Print();
        }
        ASSERT_NE(compiled, nullptr);
        ASSERT_EQ(PyDict_SetItemString(fixture_globals, "compiled_fixture", compiled), 0);
        // Runs the definitions; the check functions look up make, new_cell and compiled_fixture as
        // globals when they are called.
        Ref done(PyRun_String(fixture_source, Py_file_input, fixture_globals, fixture_globals));
        if (!done) {
            PyErr_Print();
        }
        ASSERT_TRUE(done);
    }

    // Any exception a test leaves pending is printed, which clears it, and is counted as a
    // failure.
    void TearDown() override
    {
        if (PyErr_Occurred()) {
            PyErr_Print();
            ADD_FAILURE() << "exception left pending";
        }
    }

    // Runs fixture.<name>() and expects an empty list of problems.
    void expect_no_problems(const char *name)
    {
        // Each check returns a list of problem strings; each string becomes a separate failure,
        // and an exception from the check is printed and counted as one.
        Ref result(PyObject_CallNoArgs(PyDict_GetItemString(fixture_globals, name)));
        if (!result) {
            PyErr_Print();
            ADD_FAILURE() << name << " raised";
            return;
        }
        // The result is taken to be a list, as every check_* returns.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(result.get()); i++) {
            ADD_FAILURE() << PyUnicode_AsUTF8(PyList_GET_ITEM(result.get(), i));
        }
    }

    // Python expression evaluated in the fixture module. New reference.
    Ref eval(const char *expression)
    {
        // Evaluated with the fixture module as both namespaces, so twin, make and Holder are in
        // reach.
        Ref value(PyRun_String(expression, Py_eval_input, fixture_globals, fixture_globals));
        if (!value) {
            PyErr_Print();
            ADD_FAILURE() << "evaluating " << expression;
        }
        // Null is returned after a printed failure, so callers can ASSERT on it.
        return Ref(value.release());
    }

    // A compiled function of a body kind with the shape of a Python signature.
    Ref compiled(const char *signature, const char *kind)
    {
        // For example ("a, b=2", "echo") gives make(twin("a, b=2"), "echo"); a signature must not
        // contain a double quote.
        std::string expression =
            std::string("make(twin(\"") + signature + "\"), \"" + kind + "\")";
        return eval(expression.c_str());
    }

    std::string message_of_pending()
    {
        // Takes and clears the pending exception, so the next step starts clean; with none pending
        // it says so.
        Ref exception(PyErr_GetRaisedException());
        if (!exception) {
            return "<no exception>";
        }
        Ref text(PyObject_Str(exception.get()));
        // The type name and message are joined as "TypeError: ...", the form the tests compare.
        return std::string(Py_TYPE(exception.get())->tp_name) + ": " +
               (text ? PyUnicode_AsUTF8(text.get()) : "?");
    }
};

// check_binding calls every signature with every argument list on the Python twin and on an echo
// body, comparing the result or the exception's type and message; generator twins are compared
// only where the twin raises TypeError, since a body that never runs gives nothing else to
// compare.
TEST_F(FunctionTest, BindsArgumentsAsPythonDoes)
{
    expect_no_problems("check_binding");
}

// For a generator, a coroutine and an async generator made from "a, b=1, *args, x=None", the call
// (5, 6, 7, x=8) must return the runtime's object with a=5, b=6, args=(7,), x=8 bound in its frame
// and run nothing.
TEST_F(FunctionTest, GeneratorFunctionsBindAndRunNothing)
{
    expect_no_problems("check_resumable_calls");
}

// After each write to __defaults__ or __kwdefaults__, and after each change in place to the
// keyword defaults dictionary, the compiled function must bind exactly as its twin does.
TEST_F(FunctionTest, CallsSeeLaterDefaultsWrites)
{
    expect_no_problems("check_defaults_writes");
}

// A code object of another shape is refused with ValueError and the old one kept; a renamed copy
// of the function's own code is accepted and used.
TEST_F(FunctionTest, CodeAssignmentKeepsTheParameterShape)
{
    expect_no_problems("check_code_assignment");
}

// Reads every attribute of functions, methods and cells on both sides, compares values, signature,
// repr, hash and type, then checks the writable attributes and the errors that bad writes raise.
TEST_F(FunctionTest, IntrospectionAnswersAsForPythonFunctions)
{
    expect_no_problems("check_introspection");
}

// Only a method can be made through its type, from a callable and an instance that is not None;
// every other attempt to make a function or a method must raise TypeError.
TEST_F(FunctionTest, TypesMakeNoInstances)
{
    expect_no_problems("check_no_instances");
}

// Functions and methods take weak references while cells do not, and cycles through a default, a
// bound method and a cell's own contents are collected.
TEST_F(FunctionTest, WeakReferencesAndCycles)
{
    expect_no_problems("check_weakrefs_and_cycles");
}

// Copies and pickles give back the same function, found by its module global, and a method pickles
// as getattr(self, name).
TEST_F(FunctionTest, CopyAndPickleByReference)
{
    expect_no_problems("check_copy_and_pickle");
}

// Through a class attribute the compiled function binds as compiled_method; calls, varargs,
// errors, equality with interpreter methods, hash, repr, forwarded attributes and reduce must all
// match.
TEST_F(FunctionTest, MethodsBindCallAndCompareAsBoundMethods)
{
    expect_no_problems("check_methods");
}

// Cells read, write, delete, print and compare as the interpreter's cells, mixed either way round,
// and can neither be made by their type nor hashed.
TEST_F(FunctionTest, CellsBehaveAsInterpreterCells)
{
    expect_no_problems("check_cells");
}

// Copied cells give the closure's value and see later writes; an interpreter cell tuple is kept as
// given, and a closure of the wrong length or type is refused.
TEST_F(FunctionTest, ClosuresReadTheirCells)
{
    expect_no_problems("check_closures");
}

TEST_F(FunctionTest, TracebacksAndFramesShowTheCompiledBody)
{
    expect_no_problems("check_tracebacks");
}

// Raising each value, class or instance through the compiled fail must match the twin, including
// the handled exception becoming __context__.
TEST_F(FunctionTest, RaiseAsPythonRaises)
{
    expect_no_problems("check_raise");
}

// Keyword names that are not strings reach a function only through a direct
// vectorcall; the interpreter's own functions answer the same.
TEST_F(FunctionTest, NonStringKeywordNamesFromC)
{
    // The twin and the compiled echo function share the signature "a, **kw" and the qualname
    // Holder.f.
    Ref python(eval("twin('a, **kw')"));
    Ref function(compiled("a, **kw", "echo"));
    Ref one(PyLong_FromLong(1));
    // Keyword names ("b", 5); the second is an int, which only a direct vectorcall can pass.
    Ref kwnames(Py_BuildValue("(si)", "b", 5));
    ASSERT_TRUE(python && function && one && kwnames);
    // Vectorcall layout: one positional argument, then one value for each keyword name, so all
    // three entries are read.
    PyObject *args[] = {one.get(), one.get(), one.get()};
    std::string messages[2];
    PyObject *callables[] = {python.get(), function.get()};
    for (int i = 0; i < 2; i++) {
        // nargs is 1: a gets the first entry, and the next two are the values for b and for 5.
        Ref result(PyObject_Vectorcall(callables[i], args, 1, kwnames.get()));
        EXPECT_FALSE(result);
        messages[i] = message_of_pending();
    }
    EXPECT_EQ(messages[0], "TypeError: Holder.f() keywords must be strings");
    // The compiled function must raise with the twin's exact text.
    EXPECT_EQ(messages[1], messages[0]);
}

// echo is called twice with the same Holder instance.
TEST_F(FunctionTest, IdleFrameIsReusedAndHoldsNothing)
{
    Ref function(compiled("a, b=2", "echo"));
    ASSERT_TRUE(function);
    auto *object = reinterpret_cast<compiled_function *>(function.get());
    Ref argument(eval("Holder()"));
    // A weak reference shows at the end whether anything in the runtime still holds the argument.
    Ref watch(PyWeakref_NewRef(argument.get(), nullptr));
    compiled_frame *frames[2] = {};
    for (auto &frame : frames) {
        Ref result(PyObject_CallOneArg(function.get(), argument.get()));
        ASSERT_TRUE(result);
        // After a return the frame stays in frame_cache for the next call.
        frame = object->frame_cache;
        ASSERT_NE(frame, nullptr);
        // A refcount of 1 means only the cache holds the idle frame.
        EXPECT_EQ(Py_REFCNT(frame), 1);
        PyObject **slots = runtime_frame_locals(reinterpret_cast<PyObject *>(frame));
        // Every slot, including the temporary where echo left a list, is null after the call, so
        // an idle frame keeps nothing alive.
        for (int i = 0; i < object->nslots; i++) {
            EXPECT_EQ(slots[i], nullptr) << "slot " << i;
        }
    }
    // The second call reused the frame that the first one left.
    EXPECT_EQ(frames[0], frames[1]);
    argument.reset(nullptr);
    // With the test's reference gone the argument is freed, since no slot kept it.
    EXPECT_EQ(PyWeakref_GetObject(watch.get()), Py_None);
}

TEST_F(FunctionTest, KeptFrameKeepsItsLocalsAndLeavesTheCache)
{
    // keep_frame appends its running frame to sink, so the frame outlives the call.
    Ref function(compiled("sink, value", "keep_frame"));
    Ref sink(PyList_New(0));
    ASSERT_TRUE(function && sink);
    auto *object = reinterpret_cast<compiled_function *>(function.get());
    for (long value : {1, 2}) {
        Ref number(PyLong_FromLong(value));
        PyObject *args[] = {sink.get(), number.get()};
        Ref result(PyObject_Vectorcall(function.get(), args, 2, nullptr));
        ASSERT_TRUE(result);
        // A frame still referenced at return is not cached.
        EXPECT_EQ(object->frame_cache, nullptr);
    }
    ASSERT_EQ(PyList_GET_SIZE(sink.get()), 2);
    PyObject *first = PyList_GET_ITEM(sink.get(), 0);
    PyObject *second = PyList_GET_ITEM(sink.get(), 1);
    // Each call got a new frame, and each keeps its own value in slot 1, the second parameter.
    EXPECT_NE(first, second);
    EXPECT_EQ(PyLong_AsLong(runtime_frame_locals(first)[1]), 1);
    EXPECT_EQ(PyLong_AsLong(runtime_frame_locals(second)[1]), 2);
    // A kept frame still names its function.
    EXPECT_EQ(runtime_frame_function(first), function.get());
}

TEST_F(FunctionTest, NestedCallsRunInFramesOfTheirOwn)
{
    // Each level calls the same function from inside a running body; nest(3) recurses down to 0.
    Ref function(compiled("n", "nest"));
    Ref three(PyLong_FromLong(3));
    ASSERT_TRUE(function && three);
    Ref result(PyObject_CallOneArg(function.get(), three.get()));
    ASSERT_TRUE(result);
    Ref text(PyObject_Repr(result.get()));
    EXPECT_STREQ(PyUnicode_AsUTF8(text.get()), "(3, (2, (1, (0, None))))");
}

TEST_F(FunctionTest, BindingErrorReleasesWhatWasBound)
{
    // The signature has *args, a keyword-only c and **kw, so arguments spread over several kinds
    // of slot before the error.
    Ref function(compiled("a, b, *args, c, **kw", "echo"));
    ASSERT_TRUE(function);
    auto *object = reinterpret_cast<compiled_function *>(function.get());
    PyThreadState *tstate = PyThreadState_Get();
    _PyInterpreterFrame *before = tstate->cframe->current_frame;
    Ref argument(eval("Holder()"));
    Ref watch(PyWeakref_NewRef(argument.get(), nullptr));
    // Keyword names x and a: x goes to **kw, while a repeats the first positional parameter.
    Ref kwnames(Py_BuildValue("(ss)", "x", "a"));
    PyObject *args[] = {argument.get(), argument.get(), argument.get(), argument.get(),
                        argument.get()};
    // Positional a, b and an *args item, **kw gets x, then a again: duplicate.
    Ref result(PyObject_Vectorcall(function.get(), args, 3, kwnames.get()));
    // The error comes from binding, after a, b, the *args item and x were placed.
    EXPECT_FALSE(result);
    EXPECT_EQ(message_of_pending(),
              "TypeError: Holder.f() got multiple values for argument 'a'");
    // The failed call leaves the thread's current frame as it found it.
    EXPECT_EQ(tstate->cframe->current_frame, before);
    // The frame goes back to the cache after the failure, with every slot cleared.
    ASSERT_NE(object->frame_cache, nullptr);
    PyObject **slots = runtime_frame_locals(reinterpret_cast<PyObject *>(object->frame_cache));
    for (int i = 0; i < object->nslots; i++) {
        EXPECT_EQ(slots[i], nullptr) << "slot " << i;
    }
    argument.reset(nullptr);
    // The argument is freed, so whatever binding had stored was released.
    EXPECT_EQ(PyWeakref_GetObject(watch.get()), Py_None);
}

TEST_F(FunctionTest, SelfRecursionEndsInRecursionError)
{
    // recurse calls itself with the same n and never stops on its own.
    Ref function(compiled("n", "recurse"));
    Ref one(PyLong_FromLong(1));
    ASSERT_TRUE(function && one);
    PyThreadState *tstate = PyThreadState_Get();
    // The thread's remaining C recursion budget before the call.
    int depth_left = tstate->c_recursion_remaining;
    Ref result(PyObject_CallOneArg(function.get(), one.get()));
    EXPECT_FALSE(result);
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_RecursionError));
    PyErr_Clear();
    // Every level gave its count back.
    EXPECT_EQ(tstate->c_recursion_remaining, depth_left);
    // And the function works again afterwards.
    Ref echo(compiled("a", "echo"));
    // A new call after the error runs to its end.
    Ref fine(PyObject_CallOneArg(echo.get(), one.get()));
    EXPECT_TRUE(fine);
}

TEST_F(FunctionTest, BuiltinsAndModuleComeFromTheGlobals)
{
    // Four kinds of __builtins__ in the globals: a module, a dictionary, none, and an empty tuple.
    Ref builtins_module(PyImport_ImportModule("builtins"));
    Ref own_builtins(PyDict_New());
    Ref name(PyUnicode_FromString("from_globals"));
    Ref varnames(PyTuple_New(0));
    Ref code_name(PyUnicode_FromString("f"));
    ASSERT_TRUE(builtins_module && own_builtins && name && varnames && code_name);
    Ref code(runtime_make_code_object(nullptr, 1, CO_OPTIMIZED | CO_NEWLOCALS, code_name.get(),
                                      nullptr, varnames.get(), nullptr, 0, 0, 0));
    ASSERT_TRUE(code);
    PyObject *current = PyEval_GetBuiltins();
    // An empty tuple: neither a module nor a dictionary.
    PyObject *not_builtins = varnames.get();
    // expected is the builtins the function must report; with_name decides whether __name__ is
    // set, and so whether __module__ is that name or None.
    struct {
        const char *what;
        PyObject *builtins; // the globals' __builtins__, null: absent
        PyObject *expected;
        bool with_name;
    } cases[] = {
        {"a module", builtins_module.get(), PyModule_GetDict(builtins_module.get()), true},
        {"a dict", own_builtins.get(), own_builtins.get(), false},
        {"absent", nullptr, current, true},
        {"something else", not_builtins, current, false},
    };
    // A module gives its dictionary, a dictionary is used itself, and an absent entry or anything
    // else falls back to the current builtins.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Ref globals(PyDict_New());
        ASSERT_TRUE(globals);
        if (c.builtins != nullptr) {
            ASSERT_EQ(PyDict_SetItemString(globals.get(), "__builtins__", c.builtins), 0);
        }
        if (c.with_name) {
            ASSERT_EQ(PyDict_SetItemString(globals.get(), "__name__", name.get()), 0);
        }
        // No defaults, keyword defaults, closure, doc or annotations.
        Ref function(runtime_function_new(&echo_def, code.get(), globals.get(), nullptr,
                                          nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(function);
        Ref builtins(PyObject_GetAttrString(function.get(), "__builtins__"));
        Ref module(PyObject_GetAttrString(function.get(), "__module__"));
        Ref doc(PyObject_GetAttrString(function.get(), "__doc__"));
        EXPECT_EQ(builtins.get(), c.expected);
        EXPECT_EQ(module.get(), c.with_name ? name.get() : Py_None);
        // A null doc reads as None.
        EXPECT_EQ(doc.get(), Py_None);
        // runtime_function_code gives back the very code object passed in.
        EXPECT_EQ(runtime_function_code(function.get()), code.get());
    }
}

TEST_F(FunctionTest, RejectsWhatIsNotAFunction)
{
    Ref varnames(Py_BuildValue("(s)", "a"));
    Ref free_names(Py_BuildValue("(s)", "x"));
    Ref name(PyUnicode_FromString("f"));
    ASSERT_TRUE(varnames && free_names && name);
    // One positional parameter a and flags 0, the code of a plain function; the generator variant
    // differs only by CO_GENERATOR.
    Ref code(runtime_make_code_object(nullptr, 1, 0, name.get(), nullptr, varnames.get(),
                                      nullptr, 1, 0, 0));
    Ref generator_code(runtime_make_code_object(nullptr, 1, CO_GENERATOR, name.get(), nullptr,
                                                varnames.get(), nullptr, 1, 0, 0));
    Ref list(PyList_New(0));
    Ref tuple(PyTuple_New(0));
    Ref dict(PyDict_New());
    ASSERT_TRUE(code && generator_code && list && tuple && dict);
    // Valid globals for every case but the one that tests them.
    PyObject *globals = fixture_globals;
    // Each case has one wrong input: a wrong type raises TypeError, and a body kind that does not
    // match the code's flags raises ValueError.
    struct {
        const char *what;
        const runtime_function_def *def;
        PyObject *code, *globals, *defaults, *kwdefaults, *annotations;
        PyObject *error;
    } cases[] = {
        {"code", &echo_def, list.get(), globals, nullptr, nullptr, nullptr, PyExc_TypeError},
        {"globals", &echo_def, code.get(), list.get(), nullptr, nullptr, nullptr,
         PyExc_TypeError},
        {"defaults", &echo_def, code.get(), globals, list.get(), nullptr, nullptr,
         PyExc_TypeError},
        {"kwdefaults", &echo_def, code.get(), globals, nullptr, tuple.get(), nullptr,
         PyExc_TypeError},
        {"annotations", &echo_def, code.get(), globals, nullptr, nullptr, list.get(),
         PyExc_TypeError},
        {"plain body for a generator", &echo_def, generator_code.get(), globals, nullptr,
         nullptr, nullptr, PyExc_ValueError},
        {"resumable body for a function", &resumable_def, code.get(), globals, nullptr, nullptr,
         nullptr, PyExc_ValueError},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // No closure or doc is passed in any case, so the error comes from the argument the case
        // names.
        Ref function(runtime_function_new(c.def, c.code, c.globals, c.defaults, c.kwdefaults,
                                          nullptr, nullptr, c.annotations));
        EXPECT_FALSE(function);
        EXPECT_TRUE(PyErr_ExceptionMatches(c.error));
        PyErr_Clear();
    }
}

TEST_F(FunctionTest, MethodOfAnyCallable)
{
    // Any callable serves as the function, here a lambda that returns what it received.
    Ref python(eval("lambda self, *args, **kw: (self, args, kw)"));
    Ref self(PyUnicode_FromString("self"));
    ASSERT_TRUE(python && self);
    // runtime_method_new binds self in front of the arguments.
    Ref method(runtime_method_new(python.get(), self.get()));
    ASSERT_TRUE(method);
    EXPECT_TRUE(Py_IS_TYPE(method.get(), &compiled_method_type));
    Ref one(PyLong_FromLong(1));
    Ref kwnames(Py_BuildValue("(s)", "k"));
    // args[0] is a spare slot in front of the argument array.
    PyObject *args[] = {nullptr, one.get(), one.get()};
    // With and without the slot before the arguments to lend.
    Ref lent(PyObject_Vectorcall(method.get(), args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                 kwnames.get()));
    // Without PY_VECTORCALL_ARGUMENTS_OFFSET the method may not write before args + 1 and must
    // build its own array.
    Ref copied(PyObject_Vectorcall(method.get(), args + 1, 1, kwnames.get()));
    ASSERT_TRUE(lent && copied);
    // With the flag the method may use args[0] for self during the call, but must put it back; it
    // is null again.
    EXPECT_EQ(args[0], nullptr);
    // Both calls give self first, then (1,) and k=1.
    for (PyObject *result : {lent.get(), copied.get()}) {
        Ref text(PyObject_Repr(result));
        EXPECT_STREQ(PyUnicode_AsUTF8(text.get()), "('self', (1,), {'k': 1})");
    }
    // A method without an instance is refused with SystemError.
    EXPECT_EQ(runtime_method_new(python.get(), nullptr), nullptr);
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_SystemError));
    PyErr_Clear();
}

TEST_F(FunctionTest, CellsFromC)
{
    Ref value(PyLong_FromLong(12345678));
    ASSERT_TRUE(value);
    // A cell made empty reads as null.
    Ref cell(runtime_cell_new(nullptr));
    ASSERT_TRUE(cell);
    EXPECT_EQ(runtime_cell_get(cell.get()), nullptr);
    Py_ssize_t before = Py_REFCNT(value.get());
    // Setting the cell takes one new reference to the value.
    runtime_cell_set(cell.get(), value.get());
    EXPECT_EQ(runtime_cell_get(cell.get()), value.get());
    EXPECT_EQ(Py_REFCNT(value.get()), before + 1);
    // The interpreter reads our cells as its own.
    EXPECT_EQ(PyCell_GET(cell.get()), value.get());
    // Setting null empties the cell and gives the reference back.
    runtime_cell_set(cell.get(), nullptr);
    EXPECT_EQ(Py_REFCNT(value.get()), before);
    // None of the cell operations above leaves an error set.
    EXPECT_FALSE(PyErr_Occurred());
}

} // namespace
