// The inspect, types and sys patches: inspect.getgeneratorstate,
// inspect.getcoroutinestate, types.coroutine and sys._getframemodulename
// answer for the runtime's objects and hand every other object to the
// function they replaced; the anneal_types_patch snippet mends
// types._GeneratorWrapper and inspect._get_code_position.
#include <Python.h>

#include "patches/patches.h"

#include <cstring>

#define Py_BUILD_CORE 1
#include <internal/pycore_frame.h>
#undef Py_BUILD_CORE

#include "constants/constants.h"
#include "ground/ground.h"
#include "ground/objects.h"
#include "patches/internal.h"
#include "runtime/runtime.h"

// Made from patches/anneal_types_patch.py when the library is built.
extern const snippet_module anneal_types_patch_snippet;

namespace {

constexpr char types_patch_module_name[] = "anneal_types_patch";

// The installation is claimed once per process in the interpreter's own
// dictionary, before the first import: that import may run this library's
// start-up again (the same file under another name, or a copy of it, whose
// statics are its own) or let another thread run it. A later start-up that
// went on would save the replacements as the functions to call on, and
// every delegated call would go round in a circle.
constexpr char installation_key[] = "tarv_tools.interpreter_patches";

bool patches_claimed;
PyObject *inspect_module;
PyObject *types_module;

// A replaced function: where it was, and what was there at installation
// (null when the attribute was missing; a delegated call then fails as the
// lookup would have). Another compiled module's replacement may be saved
// here; calls then chain through it.
struct saved_function {
    const char *module_name;
    const char *attribute;
    PyObject *function;
};

saved_function saved_generator_state = {"inspect", "getgeneratorstate", nullptr};
saved_function saved_coroutine_state = {"inspect", "getcoroutinestate", nullptr};
saved_function saved_coroutine = {"types", "coroutine", nullptr};
saved_function saved_frame_module_name = {"sys", "_getframemodulename", nullptr};

// The replaced function called with the one argument parsed, positionally:
// the interpreter's functions name their parameters differently from ours.
// New reference, or null with an exception set.
PyObject *
call_saved(const saved_function &saved, PyObject *argument)
{
    if (saved.function == nullptr) {
        PyErr_Format(PyExc_AttributeError, "module '%s' has no attribute '%s'",
                     saved.module_name, saved.attribute);
        return nullptr;
    }
    // Straight to its vectorcall entry: every delegation pays for this call.
    vectorcallfunc vectorcall = PyVectorcall_Function(saved.function);
    if (vectorcall != nullptr) {
        return vectorcall(saved.function, &argument, 1, nullptr);
    }
    return PyObject_CallOneArg(saved.function, argument);
}

// --- Generator and coroutine states ------------------------------------------------

enum generator_state { STATE_CREATED, STATE_RUNNING, STATE_SUSPENDED, STATE_CLOSED };

// The names of the states in inspect; each made on first use and kept.
struct state_names {
    const char *text[4];
    PyObject *name[4];
};

state_names generator_state_names = {
    {"GEN_CREATED", "GEN_RUNNING", "GEN_SUSPENDED", "GEN_CLOSED"}, {}};
state_names coroutine_state_names = {
    {"CORO_CREATED", "CORO_RUNNING", "CORO_SUSPENDED", "CORO_CLOSED"}, {}};

generator_state
state_of(PyObject *generator)
{
    if (runtime_generator_running(generator)) {
        return STATE_RUNNING;
    }
    switch (runtime_generator_status(generator)) {
    case GENERATOR_CREATED:
        return STATE_CREATED;
    case GENERATOR_FINISHED:
        return STATE_CLOSED;
    default:
        return STATE_SUSPENDED;
    }
}

// The inspect module's constant for the state, looked up at every call so
// that a changed constant is seen. New reference, or null.
PyObject *
state_answer(state_names &names, PyObject *generator)
{
    generator_state state = state_of(generator);
    if (names.name[state] == nullptr) {
        names.name[state] = PyUnicode_InternFromString(names.text[state]);
        if (names.name[state] == nullptr) {
            return nullptr;
        }
    }
    return PyObject_GetAttr(inspect_module, names.name[state]);
}

PyObject *
getgeneratorstate(PyObject *, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"object", nullptr};
    PyObject *object;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:getgeneratorstate",
                                     const_cast<char **>(keywords), &object)) {
        return nullptr;
    }
    if (Py_IS_TYPE(object, &compiled_generator_type)) {
        return state_answer(generator_state_names, object);
    }
    return call_saved(saved_generator_state, object);
}

PyObject *
getcoroutinestate(PyObject *, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"object", nullptr};
    PyObject *object;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:getcoroutinestate",
                                     const_cast<char **>(keywords), &object)) {
        return nullptr;
    }
    if (Py_IS_TYPE(object, &compiled_coroutine_type)) {
        return state_answer(coroutine_state_names, object);
    }
    return call_saved(saved_coroutine_state, object);
}

// --- types.coroutine -------------------------------------------------------------

PyObject *
coroutine(PyObject *, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"func", nullptr};
    PyObject *func;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:coroutine", const_cast<char **>(keywords),
                                     &func)) {
        return nullptr;
    }
    if (Py_IS_TYPE(func, &compiled_function_type)) {
        // The interpreter's decorator marks a generator function's code the
        // same way, on a copy; the compiled function's code is changed in place
        // and keeps the mark.
        PyObject *code = runtime_function_code(func); // borrowed
        if (code != nullptr && PyCode_Check(code)) {
            auto *code_object = reinterpret_cast<PyCodeObject *>(code);
            if (code_object->co_flags & CO_GENERATOR) {
                code_object->co_flags |= CO_ITERABLE_COROUTINE;
            }
        }
    }
    return call_saved(saved_coroutine, func);
}

// --- sys._getframemodulename ---------------------------------------------------------

// The frame object `depth` complete frames out from the innermost, when it
// is the frame of compiled code: of this library or of another compiled
// module (a frame type of the same name). Borrowed, or null.
PyObject *
compiled_frame_at(long long depth)
{
    _PyInterpreterFrame *frame = PyThreadState_Get()->cframe->current_frame;
    // The interpreter's own walk: incomplete frames do not count.
    for (; frame != nullptr; frame = frame->previous) {
        if (_PyFrame_IsIncomplete(frame)) {
            continue;
        }
        if (depth <= 0) {
            break;
        }
        depth--;
    }
    if (frame == nullptr || frame->frame_obj == nullptr) {
        return nullptr;
    }
    auto *object = reinterpret_cast<PyObject *>(frame->frame_obj);
    if (!PyObject_GC_IsTracked(object)) {
        return nullptr;
    }
    PyTypeObject *type = Py_TYPE(object);
    if (type != &compiled_frame_type && strcmp(type->tp_name, "compiled_frame") != 0) {
        return nullptr;
    }
    return object;
}

// globals["__name__"] of a compiled frame; None when the globals have no
// name, as the interpreter answers for a frame without a module. New
// reference, or null with an exception set.
PyObject *
frame_module_name(PyObject *frame)
{
    Ref foreign_globals;
    PyObject *globals;
    if (Py_IS_TYPE(frame, &compiled_frame_type)) {
        globals = runtime_compiled_frame_globals(frame); // borrowed
    }
    else {
        foreign_globals.reset(PyObject_GetAttrString(frame, "f_globals"));
        if (!foreign_globals) {
            return nullptr;
        }
        globals = foreign_globals.get();
    }
    PyObject *key = global_pool[global_pool::dunder_name];
    if (PyDict_Check(globals)) {
        PyObject *name = PyDict_GetItemWithError(globals, key); // borrowed
        if (name != nullptr) {
            return Py_NewRef(name);
        }
        if (PyErr_Occurred()) {
            return nullptr;
        }
        Py_RETURN_NONE;
    }
    PyObject *name = PyObject_GetItem(globals, key);
    if (name == nullptr && PyErr_ExceptionMatches(PyExc_KeyError)) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    return name;
}

// The depth argument of a call that is not f() or f(n): through the
// tuple-and-keywords parser, for its checks and messages. Borrowed from the
// call's arguments, or null with an exception set.
PyObject *
parse_depth(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames)
{
    static const char *keywords[] = {"depth", nullptr};
    Ref tuple(PyTuple_New(nargs));
    if (!tuple) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < nargs; i++) {
        PyTuple_SET_ITEM(tuple.get(), i, Py_NewRef(args[i]));
    }
    Ref kwargs;
    if (kwnames != nullptr) {
        kwargs.reset(PyDict_New());
        if (!kwargs) {
            return nullptr;
        }
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); i++) {
            if (PyDict_SetItem(kwargs.get(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) <
                0) {
                return nullptr;
            }
        }
    }
    PyObject *depth = global_pool[global_pool::int_zero];
    if (!PyArg_ParseTupleAndKeywords(tuple.get(), kwargs.get(), "|O:_getframemodulename",
                                     const_cast<char **>(keywords), &depth)) {
        return nullptr;
    }
    // Still alive after the tuple and dictionary go: the caller holds it.
    return depth;
}

// Called wherever the standard library names a class's module, hence the
// fast calling convention: f() and f(n) reach the frame walk directly.
PyObject *
getframemodulename(PyObject *, PyObject *const *args, Py_ssize_t nargsf, PyObject *kwnames)
{
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    PyObject *depth = global_pool[global_pool::int_zero];
    if (kwnames == nullptr && nargs <= 1) {
        if (nargs == 1) {
            depth = args[0];
        }
    }
    else {
        depth = parse_depth(args, nargs, kwnames);
        if (depth == nullptr) {
            return nullptr;
        }
    }
    long long count;
    if (PyLong_CheckExact(depth) &&
        PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject *>(depth))) {
        count = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject *>(depth));
    }
    else {
        PyObject *index = PyNumber_Index(depth);
        if (index == nullptr) {
            return nullptr;
        }
        count = PyLong_AsLongLong(index);
        Py_DECREF(index);
        if (count == -1 && PyErr_Occurred()) {
            return nullptr;
        }
    }
    PyObject *frame = compiled_frame_at(count);
    if (frame == nullptr) {
        // The saved function raises the audit event itself.
        return call_saved(saved_frame_module_name, depth);
    }
    // Audit hooks see every call, as with the interpreter's function; a hook
    // runs code, so the frame is held across it.
    Ref held(Py_NewRef(frame));
    if (PySys_Audit("sys._getframemodulename", "L", count) < 0) {
        return nullptr;
    }
    return frame_module_name(frame);
}

// --- Installation ------------------------------------------------------------------

// Static records: the functions made from them have no self, no module and
// no docstring.
PyMethodDef getgeneratorstate_def = {
    "getgeneratorstate",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(getgeneratorstate)),
    METH_VARARGS | METH_KEYWORDS, nullptr};
PyMethodDef getcoroutinestate_def = {
    "getcoroutinestate",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(getcoroutinestate)),
    METH_VARARGS | METH_KEYWORDS, nullptr};
PyMethodDef coroutine_def = {
    "coroutine", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(coroutine)),
    METH_VARARGS | METH_KEYWORDS, nullptr};
PyMethodDef getframemodulename_def = {
    "_getframemodulename",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(getframemodulename)),
    METH_FASTCALL | METH_KEYWORDS, nullptr};

// __import__(name, None, None, (), 0) through the builtin; a failure ends
// the process. New reference.
PyObject *
import_module(PyObject *name)
{
    Ref import(builtins_cache_import());
    if (!import) {
        fatal_print_error_and_exit();
    }
    PyObject *args[] = {name, Py_None, Py_None, global_pool[global_pool::empty_tuple],
                        global_pool[global_pool::int_zero]};
    PyObject *module = PyObject_Vectorcall(import.get(), args, 5, nullptr);
    if (module == nullptr) {
        fatal_print_error_and_exit();
    }
    return module;
}

void
save_attribute(PyObject *module, saved_function &saved)
{
    saved.function = PyObject_GetAttrString(module, saved.attribute);
    if (saved.function == nullptr) {
        PyErr_Clear();
    }
}

PyObject *
new_replacement(PyMethodDef *def)
{
    PyObject *function = PyCFunction_NewEx(def, nullptr, nullptr);
    if (function == nullptr) {
        fatal_print_error_and_exit();
    }
    return function;
}

void
replace_attribute(PyObject *module, const saved_function &saved, PyMethodDef *def)
{
    Ref function(new_replacement(def));
    if (PyObject_SetAttrString(module, saved.attribute, function.get()) < 0) {
        fatal_print_error_and_exit();
    }
}

// Only over a plain Python function: anything else (another compiled
// module's replacement) stays.
void
replace_plain_function(PyObject *module, const saved_function &saved, PyMethodDef *def)
{
    if (saved.function != nullptr && Py_IS_TYPE(saved.function, &PyFunction_Type)) {
        replace_attribute(module, saved, def);
    }
}

// True when this start-up is the first of the process to install, by this
// copy or any other.
bool
claim_installation(void)
{
    if (patches_claimed) {
        return false;
    }
    patches_claimed = true;
    PyObject *shared = PyInterpreterState_GetDict(PyInterpreterState_Get()); // borrowed
    if (shared == nullptr) {
        PyErr_NoMemory();
        fatal_print_error_and_exit();
    }
    Ref key(PyUnicode_InternFromString(installation_key));
    if (!key) {
        fatal_print_error_and_exit();
    }
    int found = PyDict_Contains(shared, key.get());
    if (found < 0) {
        fatal_print_error_and_exit();
    }
    if (found) {
        return false;
    }
    if (PyDict_SetItem(shared, key.get(), Py_True) < 0) {
        fatal_print_error_and_exit();
    }
    return true;
}

void
run_types_patch_snippet(void)
{
    PyObject *module = run_snippet_module(types_patch_module_name, &anneal_types_patch_snippet);
    if (module != nullptr) {
        Py_DECREF(module);
        return;
    }
    // Only an interpreter without the private helpers it mends gets here;
    // the other patches stand, and the failure is reported, not raised.
    PyObject *name = PyUnicode_FromString(types_patch_module_name);
    PyErr_WriteUnraisable(name);
    Py_XDECREF(name);
}

} // namespace

void
install_interpreter_patches(void)
{
    if (!claim_installation()) {
        return;
    }
    inspect_module = import_module(global_pool[global_pool::inspect]);
    save_attribute(inspect_module, saved_generator_state);
    replace_attribute(inspect_module, saved_generator_state, &getgeneratorstate_def);
    save_attribute(inspect_module, saved_coroutine_state);
    replace_plain_function(inspect_module, saved_coroutine_state, &getcoroutinestate_def);

    types_module = import_module(global_pool[global_pool::types]);
    save_attribute(types_module, saved_coroutine);
    replace_plain_function(types_module, saved_coroutine, &coroutine_def);

    run_types_patch_snippet();

    saved_frame_module_name.function = Py_XNewRef(PySys_GetObject("_getframemodulename"));
    Ref function(new_replacement(&getframemodulename_def));
    if (PySys_SetObject("_getframemodulename", function.get()) < 0) {
        fatal_print_error_and_exit();
    }
    install_type_params_patch();
    install_exception_group_patch();
}
