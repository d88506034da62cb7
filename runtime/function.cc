// Compiled functions: a function object of the interpreter's layout whose
// calls run a native body in a compiled frame.
//
// The object starts with a fully initialised PyFunctionObject, so the
// function type's descriptors (__code__, __defaults__, __dict__, __name__,
// ...), its repr and its dictionary and weak-list offsets work on it as they
// do on a Python function. The type gives its own dealloc, traverse and
// clear (the base's know nothing of the fields after the prefix), its own
// __get__ (bound, it is a compiled_method), its own __doc__ member (the type
// dictionary's __doc__ would otherwise hide the function's), and __reduce__,
// so that copy and pickle treat it by reference as they treat functions.
#include "runtime/internal.h"

#include "ground/ground.h"
#include "ground/objects.h"

#include <structmember.h>

namespace {

constexpr int resumable_flags = CO_GENERATOR | CO_COROUTINE | CO_ASYNC_GENERATOR;

compiled_function *
as_function(PyObject *object)
{
    return reinterpret_cast<compiled_function *>(object);
}

// The builtins a function with these globals runs with (borrowed): those the
// globals name (a module gives its dictionary), else the current ones.
PyObject *
builtins_from_globals(PyObject *globals)
{
    PyObject *builtins = PyDict_GetItemWithError(globals, runtime_names.builtins);
    if (builtins == nullptr && PyErr_Occurred()) {
        return nullptr;
    }
    if (builtins != nullptr && PyModule_Check(builtins)) {
        builtins = PyModule_GetDict(builtins);
    }
    if (builtins != nullptr && PyDict_Check(builtins)) {
        return builtins;
    }
    return PyEval_GetBuiltins();
}

// --- Calls -----------------------------------------------------------------------

// The code object the call's frame shows: __code__, unless an assignment put
// there one whose slots do not line up with the body's (the interpreter
// reads the frame's locals and free-variable cells by its code).
PyCodeObject *
frame_code(compiled_function *function)
{
    auto *current = reinterpret_cast<PyCodeObject *>(function->base.func_code);
    PyCodeObject *own = function->code;
    if (current == own ||
        (current->co_nlocalsplus == own->co_nlocalsplus &&
         current->co_nlocals == own->co_nlocals && current->co_ncellvars == own->co_ncellvars &&
         current->co_nfreevars == function->nfree)) {
        return current;
    }
    return function->code;
}

int
check_not_cleared(compiled_function *function)
{
    // The collector may clear a function in a cycle before something in the
    // same cycle calls it.
    if (function->base.func_globals == nullptr) {
        PyErr_Format(PyExc_RuntimeError, "compiled function %R called after it was cleared",
                     function->base.func_qualname);
        return -1;
    }
    return 0;
}

// Called with the call's own reference to the frame, which it releases. An
// idle cached frame keeps only its code; one that somebody kept keeps its
// locals and stops being the cache's.
[[gnu::always_inline]] inline void
release_frame(compiled_function *function, compiled_frame *frame)
{
    if (function->frame_cache == frame) {
        if (Py_REFCNT(frame) == 2) {
            compiled_frame_clear(frame);
        }
        else {
            function->frame_cache = nullptr;
            Py_DECREF(frame);
        }
    }
    Py_DECREF(frame);
}

// A generator, coroutine or async generator function: the arguments go into a
// frame of the new object's own, and nothing runs yet. The function's idle
// frame serves when it has one: a generator that finished gave it back.
PyObject *
start_resumable(compiled_function *function, PyObject *const *args, Py_ssize_t nargs,
                PyObject *kwnames)
{
    PyCodeObject *code = frame_code(function);
    compiled_frame *frame = function->frame_cache;
    if (frame != nullptr && Py_REFCNT(frame) == 1 && frame->data.f_code == code) {
        function->frame_cache = nullptr; // the generator's reference now
        compiled_frame_attach(frame, reinterpret_cast<PyObject *>(function));
    }
    else {
        frame =
            compiled_frame_new(reinterpret_cast<PyObject *>(function), code, function->nslots);
        if (frame == nullptr) {
            return nullptr;
        }
    }
    if (compiled_bind_call(function, frame->data.localsplus, args, nargs, kwnames) < 0) {
        Py_DECREF(frame);
        return nullptr;
    }
    return compiled_generator_new(function, frame);
}

// The call of a body while a profiler or tracer listens: its start and end
// events around it.
PyObject *
run_monitored(PyThreadState *tstate, compiled_function *function, compiled_frame *frame)
{
    PyObject *result = nullptr;
    if (compiled_monitor_enter(tstate, &frame->data, PY_MONITORING_EVENT_PY_START) == 0) {
        result = function->def->body(reinterpret_cast<PyObject *>(frame));
    }
    if (result == nullptr) {
        compiled_frame_leave_traceback(frame);
    }
    return compiled_monitor_leave(tstate, &frame->data, result);
}

// The call on the thread at hand.
[[gnu::always_inline]] inline PyObject *
call_function(PyThreadState *tstate, PyObject *callable, PyObject *const *args,
              Py_ssize_t nargs, PyObject *kwnames)
{
    compiled_function *function = as_function(callable);
    if (check_not_cleared(function) < 0) {
        return nullptr;
    }
    if (function->code_flags & resumable_flags) {
        return start_resumable(function, args, nargs, kwnames);
    }

    PyCodeObject *code = frame_code(function);
    compiled_frame *frame = function->frame_cache;
    if (frame != nullptr && Py_REFCNT(frame) == 1 && frame->data.f_code == code) [[likely]] {
        compiled_frame_attach(frame, callable);
    }
    else {
        frame = compiled_frame_new(callable, code, function->nslots);
        if (frame == nullptr) {
            return nullptr;
        }
        // The frame a caller further up still runs in stays alive by its
        // call's reference.
        Py_XSETREF(function->frame_cache, frame);
    }
    Py_INCREF(frame); // the call's reference
    if (compiled_bind_call(function, frame->data.localsplus, args, nargs, kwnames) < 0) {
        release_frame(function, frame);
        return nullptr;
    }

    compiled_frame_push(tstate, frame);
    PyObject *result = nullptr;
    // A failed check has undone its own count. What the interpreter
    // announces (a signal, another thread's request for the lock) is served
    // on entry, as the eval loop does before a body's first instruction.
    if (compiled_enter_recursion(tstate)) {
        if (runtime_pending() && runtime_handle_pending() < 0) [[unlikely]] {
            compiled_frame_leave_traceback(frame);
        }
        else if (!compiled_monitoring_active()) [[likely]] {
            result = function->def->body(reinterpret_cast<PyObject *>(frame));
            if (result == nullptr) {
                compiled_frame_leave_traceback(frame);
            }
        }
        else {
            result = run_monitored(tstate, function, frame);
        }
        compiled_leave_recursion(tstate);
    }
    // Only a frame that outlives the call needs the frame below as f_back.
    bool kept = Py_REFCNT(frame) > (function->frame_cache == frame ? 2 : 1);
    compiled_frame_pop(tstate, frame, kept);
    release_frame(function, frame);
    return result;
}

PyObject *
function_vectorcall(PyObject *callable, PyObject *const *args, size_t nargsf, PyObject *kwnames)
{
    return call_function(PyThreadState_Get(), callable, args, PyVectorcall_NARGS(nargsf),
                         kwnames);
}

// --- Type slots ------------------------------------------------------------------

int
function_clear(PyObject *self)
{
    compiled_function *function = as_function(self);
    PyFunctionObject *base = &function->base;
    base->func_version = 0;
    Py_CLEAR(base->func_globals);
    Py_CLEAR(base->func_builtins);
    Py_CLEAR(base->func_module);
    Py_CLEAR(base->func_defaults);
    Py_CLEAR(base->func_kwdefaults);
    Py_CLEAR(base->func_doc);
    Py_CLEAR(base->func_dict);
    Py_CLEAR(base->func_closure);
    Py_CLEAR(base->func_annotations);
    Py_CLEAR(base->func_typeparams);
    Py_CLEAR(function->frame_cache);
    // The code and the names stay: the descriptors assume them. Names may be
    // str subclasses in a cycle, so they become the plain empty string.
    PyObject *empty = PyUnicode_New(0, 0);
    if (empty == nullptr) {
        PyErr_Clear();
        return 0;
    }
    Py_SETREF(base->func_name, Py_NewRef(empty));
    Py_SETREF(base->func_qualname, empty);
    return 0;
}

void
function_dealloc(PyObject *self)
{
    compiled_function *function = as_function(self);
    PyObject_GC_UnTrack(self);
    if (function->base.func_weakreflist != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    function_clear(self);
    Py_DECREF(function->base.func_code);
    Py_DECREF(function->base.func_name);
    Py_DECREF(function->base.func_qualname);
    Py_DECREF(function->code);
    PyMem_Free(function->kwdefault_values);
    PyObject_GC_Del(self);
}

int
function_traverse(PyObject *self, visitproc visit, void *arg)
{
    compiled_function *function = as_function(self);
    PyFunctionObject *base = &function->base;
    Py_VISIT(base->func_code);
    Py_VISIT(base->func_globals);
    Py_VISIT(base->func_builtins);
    Py_VISIT(base->func_module);
    Py_VISIT(base->func_defaults);
    Py_VISIT(base->func_kwdefaults);
    Py_VISIT(base->func_doc);
    Py_VISIT(base->func_name);
    Py_VISIT(base->func_dict);
    Py_VISIT(base->func_closure);
    Py_VISIT(base->func_annotations);
    Py_VISIT(base->func_typeparams);
    Py_VISIT(base->func_qualname);
    Py_VISIT(function->code);
    Py_VISIT(function->frame_cache);
    return 0;
}

PyObject *
function_descr_get(PyObject *self, PyObject *instance, PyObject *)
{
    if (instance == nullptr || instance == Py_None) {
        return Py_NewRef(self);
    }
    return runtime_method_new(self, instance);
}

// Pickled and copied by reference, by __module__ and __qualname__.
PyObject *
function_reduce(PyObject *self, PyObject *)
{
    return Py_NewRef(as_function(self)->base.func_qualname);
}

// --- Construction ----------------------------------------------------------------

// `value` unless null or None; borrowed.
PyObject *
given(PyObject *value)
{
    return value == Py_None ? nullptr : value;
}

int
check_closure(PyCodeObject *code, PyObject *closure)
{
    Py_ssize_t nfree = code->co_nfreevars;
    Py_ssize_t size = 0;
    if (closure != nullptr) {
        if (!PyTuple_Check(closure)) {
            PyErr_Format(PyExc_TypeError, "closure must be a tuple, not %.200s",
                         Py_TYPE(closure)->tp_name);
            return -1;
        }
        size = PyTuple_GET_SIZE(closure);
    }
    if (size != nfree) {
        PyErr_Format(PyExc_ValueError, "%U requires closure of length %zd, not %zd",
                     code->co_name, nfree, size);
        return -1;
    }
    for (Py_ssize_t i = 0; i < size; i++) {
        PyObject *cell = PyTuple_GET_ITEM(closure, i);
        if (!Py_IS_TYPE(cell, &compiled_cell_type) && !PyCell_Check(cell)) {
            PyErr_Format(PyExc_TypeError, "closure expected cell, found %.200s",
                         Py_TYPE(cell)->tp_name);
            return -1;
        }
    }
    return 0;
}

int
check_inputs(const runtime_function_def *def, PyObject *code, PyObject *globals,
             PyObject *defaults, PyObject *kwdefaults, PyObject *closure, PyObject *annotations)
{
    if (def == nullptr || code == nullptr || globals == nullptr) {
        PyErr_BadInternalCall();
        return -1;
    }
    if (!PyCode_Check(code)) {
        PyErr_Format(PyExc_TypeError, "code must be a code object, not %.200s",
                     Py_TYPE(code)->tp_name);
        return -1;
    }
    auto *code_object = reinterpret_cast<PyCodeObject *>(code);
    bool resumable = (code_object->co_flags & resumable_flags) != 0;
    if ((resumable ? (void *)def->resumable : (void *)def->body) == nullptr) {
        PyErr_Format(PyExc_ValueError, "%U: no %s body for the code's kind",
                     code_object->co_name, resumable ? "resumable" : "plain");
        return -1;
    }
    if (def->temporaries < 0) {
        PyErr_SetString(PyExc_ValueError, "negative number of temporaries");
        return -1;
    }
    if (!PyDict_Check(globals)) {
        PyErr_Format(PyExc_TypeError, "globals must be a dict, not %.200s",
                     Py_TYPE(globals)->tp_name);
        return -1;
    }
    if (defaults != nullptr && !PyTuple_Check(defaults)) {
        PyErr_Format(PyExc_TypeError, "defaults must be a tuple, not %.200s",
                     Py_TYPE(defaults)->tp_name);
        return -1;
    }
    if (kwdefaults != nullptr && !PyDict_Check(kwdefaults)) {
        PyErr_Format(PyExc_TypeError, "kwdefaults must be a dict, not %.200s",
                     Py_TYPE(kwdefaults)->tp_name);
        return -1;
    }
    // A tuple of name, value pairs is the compiler's lazy form: __annotations__
    // turns it into a dict on first read.
    if (annotations != nullptr && !PyDict_Check(annotations) &&
        !(PyTuple_CheckExact(annotations) && PyTuple_GET_SIZE(annotations) % 2 == 0)) {
        PyErr_Format(PyExc_TypeError, "annotations must be a dict, not %.200s",
                     Py_TYPE(annotations)->tp_name);
        return -1;
    }
    return check_closure(code_object, closure);
}

} // namespace

PyObject *
runtime_function_new(const runtime_function_def *def, PyObject *code, PyObject *globals,
                     PyObject *defaults, PyObject *kwdefaults, PyObject *closure, PyObject *doc,
                     PyObject *annotations)
{
    defaults = given(defaults);
    kwdefaults = given(kwdefaults);
    closure = given(closure);
    annotations = given(annotations);
    if (check_inputs(def, code, globals, defaults, kwdefaults, closure, annotations) < 0) {
        return nullptr;
    }
    auto *code_object = reinterpret_cast<PyCodeObject *>(code);
    PyObject *builtins = builtins_from_globals(globals);
    if (builtins == nullptr) {
        return nullptr;
    }
    PyObject *module = PyDict_GetItemWithError(globals, runtime_names.module);
    if (module == nullptr && PyErr_Occurred()) {
        return nullptr;
    }

    PyObject **kwdefault_values = nullptr;
    if (code_object->co_kwonlyargcount > 0) {
        kwdefault_values = PyMem_New(PyObject *, code_object->co_kwonlyargcount);
        if (kwdefault_values == nullptr) {
            PyErr_NoMemory();
            return nullptr;
        }
    }
    compiled_function *function = PyObject_GC_New(compiled_function, &compiled_function_type);
    if (function == nullptr) {
        PyMem_Free(kwdefault_values);
        return nullptr;
    }
    PyFunctionObject *base = &function->base;
    base->func_globals = Py_NewRef(globals);
    base->func_builtins = Py_NewRef(builtins);
    base->func_name = Py_NewRef(code_object->co_name);
    base->func_qualname = Py_NewRef(code_object->co_qualname);
    base->func_code = Py_NewRef(code);
    base->func_defaults = Py_XNewRef(defaults);
    base->func_kwdefaults = Py_XNewRef(kwdefaults);
    base->func_closure =
        closure != nullptr && PyTuple_GET_SIZE(closure) != 0 ? Py_NewRef(closure) : nullptr;
    base->func_doc = Py_NewRef(doc != nullptr ? doc : Py_None);
    base->func_dict = nullptr;
    base->func_weakreflist = nullptr;
    base->func_module = Py_XNewRef(module);
    base->func_annotations = Py_XNewRef(annotations);
    base->func_typeparams = nullptr;
    base->vectorcall = function_vectorcall;
    base->func_version = 0;

    function->def = def;
    function->code = reinterpret_cast<PyCodeObject *>(Py_NewRef(code));
    function->frame_cache = nullptr;
    function->argcount = code_object->co_argcount;
    function->posonlyargcount = code_object->co_posonlyargcount;
    function->kwonlyargcount = code_object->co_kwonlyargcount;
    function->code_flags = code_object->co_flags;
    function->nfree = code_object->co_nfreevars;
    function->nlocals = code_object->co_nlocalsplus - function->nfree;
    function->nslots = code_object->co_nlocalsplus + def->temporaries;
    function->kwdefault_values = kwdefault_values;
    function->kwdefaults_seen = nullptr;
    function->kwdefaults_version = 0;
    PyObject_GC_Track(function);
    return reinterpret_cast<PyObject *>(function);
}

PyObject *
runtime_call_compiled(PyThreadState *tstate, PyObject *function, PyObject *const *args,
                      Py_ssize_t nargs, PyObject *kwnames)
{
    return call_function(tstate, function, args, nargs, kwnames);
}

// The getter is held for the call: the class may drop the property meanwhile.
PyObject *
runtime_load_property(PyObject *owner, PyObject *name, runtime_attribute_cache *cache)
{
    PyObject *getter =
        *reinterpret_cast<PyObject **>(reinterpret_cast<char *>(cache->found) + cache->index);
    if (getter == nullptr || !Py_IS_TYPE(getter, &compiled_function_type)) {
        return runtime_load_attribute_slow(owner, name, cache);
    }
    Py_INCREF(getter);
    PyObject *result = call_function(PyThreadState_Get(), getter, &owner, 1, nullptr);
    Py_DECREF(getter);
    return result;
}

void
compiled_function_reuse_frame(PyObject *callable, compiled_frame *frame)
{
    compiled_function *function = as_function(callable);
    if (Py_REFCNT(frame) != 1 || function->frame_cache != nullptr ||
        function->base.func_globals == nullptr) {
        Py_DECREF(frame);
        return;
    }
    compiled_frame_clear(frame);
    // Releasing the locals ran code that may have called the function.
    if (Py_REFCNT(frame) != 1 || function->frame_cache != nullptr) {
        Py_DECREF(frame);
        return;
    }
    function->frame_cache = frame;
}

PyObject *
runtime_function_code(PyObject *function)
{
    return as_function(function)->base.func_code;
}

namespace {

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef function_members[] = {
    {"__doc__", T_OBJECT, offsetof(PyFunctionObject, func_doc), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

} // namespace

PyTypeObject compiled_function_type = {
    .ob_base = {PyObject_HEAD_INIT(nullptr) 0},
    .tp_name = "compiled_function",
    .tp_basicsize = sizeof(compiled_function),
    .tp_dealloc = function_dealloc,
    .tp_vectorcall_offset = offsetof(PyFunctionObject, vectorcall),
    .tp_repr = nullptr, // the function's
    .tp_call = PyVectorcall_Call,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_traverse = function_traverse,
    .tp_clear = function_clear,
    .tp_weaklistoffset = offsetof(PyFunctionObject, func_weakreflist),
    .tp_methods = function_methods,
    .tp_members = function_members,
    .tp_getset = nullptr, // the function's
    .tp_base = nullptr,   // set when readied
    .tp_descr_get = function_descr_get,
    .tp_dictoffset = offsetof(PyFunctionObject, func_dict),
    .tp_new = nullptr, // made by compiled code only
};
