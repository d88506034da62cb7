// Compiled coroutines, the iterator their __await__ gives, and an awaitable
// that finishes at once with a value.
//
// The interpreter drives a coroutine that is not exactly its own through the
// generic protocols: `await` through am_await and the iterator's
// tp_iternext and send, asyncio's tasks through am_send (PyIter_Send) and
// the throw method.
#include "runtime/internal.h"

namespace {

// --- compiled_coroutine ---------------------------------------------------------

PyObject *
coroutine_repr(PyObject *self)
{
    return PyUnicode_FromFormat("<coroutine object %S at %p>", as_generator(self)->qualname,
                                self);
}

// The interpreter checks only its own coroutines for a second await (at
// GET_AWAITABLE); this is where it reaches a compiled one.
PyObject *
coroutine_await(PyObject *self)
{
    compiled_generator *coroutine = as_generator(self);
    if (coroutine->yieldfrom != nullptr && !coroutine->running) {
        PyErr_SetString(PyExc_RuntimeError, "coroutine is being awaited already");
        return nullptr;
    }
    return compiled_coroutine_wrapper_new(coroutine);
}

PyObject *
coroutine_get_origin(PyObject *self, void *)
{
    PyObject *origin = as_generator(self)->origin;
    return Py_NewRef(origin != nullptr ? origin : Py_None);
}

// --- compiled_coroutine_wrapper ---------------------------------------------------

struct coroutine_wrapper {
    PyObject_HEAD
    compiled_generator *coroutine;
};

// Every await of a compiled coroutine from interpreter code makes one.
constexpr int wrapper_free_max = 32;
coroutine_wrapper *wrapper_free[wrapper_free_max];
int wrapper_free_count;

coroutine_wrapper *
as_wrapper(PyObject *object)
{
    return reinterpret_cast<coroutine_wrapper *>(object);
}

// An await of a compiled coroutine from interpreter code ends with
// StopIteration(value), which its SEND takes the value from and drops at
// once. One instance serves all of them while nobody else holds it; the
// wrapper's end releases what it held, so that the value and the context
// live no longer than in an instance of their own.
PyStopIterationObject *spare_stop; // owned, or null

// Back to holding nothing. The args tuple stays for the next value while
// nobody else holds it (None in its place meanwhile), as the interpreter's
// zip recycles its result tuple.
void
clear_stop(PyStopIterationObject *stop)
{
    Py_CLEAR(stop->dict);
    Py_CLEAR(stop->notes);
    Py_CLEAR(stop->traceback);
    Py_CLEAR(stop->context);
    Py_CLEAR(stop->cause);
    stop->suppress_context = 0;
    Py_CLEAR(stop->value);
    PyObject *args = stop->args;
    if (Py_REFCNT(args) == 1 && PyTuple_GET_SIZE(args) == 1) {
        PyObject *old = PyTuple_GET_ITEM(args, 0);
        PyTuple_SET_ITEM(args, 0, Py_NewRef(Py_None));
        Py_DECREF(old);
    }
    else {
        Py_SETREF(stop->args, PyTuple_New(0)); // the immortal empty tuple: cannot fail
    }
}

// Raises StopIteration(value) as _PyGen_SetStopIterationValue does.
void
raise_return_value(PyObject *value)
{
    PyStopIterationObject *stop = spare_stop;
    if (stop != nullptr && Py_REFCNT(stop) == 1) [[likely]] {
        // Taken while it is reset: code run by the releases makes its own.
        spare_stop = nullptr;
        clear_stop(stop);
        PyObject *args = stop->args;
        if (Py_REFCNT(args) == 1 && PyTuple_GET_SIZE(args) == 1) {
            PyObject *none = PyTuple_GET_ITEM(args, 0);
            PyTuple_SET_ITEM(args, 0, Py_NewRef(value));
            Py_DECREF(none);
            // The collector untracks a tuple that holds only None.
            if (!PyObject_GC_IsTracked(args)) {
                PyObject_GC_Track(args);
            }
        }
        else {
            args = PyTuple_New(1);
            if (args == nullptr) {
                Py_XSETREF(spare_stop, stop);
                return;
            }
            PyTuple_SET_ITEM(args, 0, Py_NewRef(value));
            Py_SETREF(stop->args, args);
        }
        stop->value = Py_NewRef(value);
    }
    else {
        // Somebody kept the last one: a new one becomes the spare.
        PyObject *fresh = PyObject_CallOneArg(PyExc_StopIteration, value);
        if (fresh == nullptr) {
            return;
        }
        stop = reinterpret_cast<PyStopIterationObject *>(fresh);
    }
    // The raise's reference first: releasing a spare that code run above
    // made leaves this one alone while it is more than the spare.
    Py_INCREF(stop);
    Py_XSETREF(spare_stop, stop);
    // Chained to the exception being handled, as a new instance would be (no
    // exception's context can be this one: nobody else held it).
    PyObject *handled = PyErr_GetHandledException(); // new reference or null
    if (handled != nullptr) {
        PyException_SetContext(reinterpret_cast<PyObject *>(stop), handled);
    }
    PyErr_SetRaisedException(reinterpret_cast<PyObject *>(stop));
}

void
release_spare_stop(void)
{
    PyStopIterationObject *stop = spare_stop;
    if (stop != nullptr && Py_REFCNT(stop) == 1 && stop->value != nullptr) {
        spare_stop = nullptr;
        clear_stop(stop);
        Py_XSETREF(spare_stop, stop);
    }
}

void
wrapper_dealloc(PyObject *self)
{
    coroutine_wrapper *wrapper = as_wrapper(self);
    PyObject_GC_UnTrack(self);
    Py_CLEAR(wrapper->coroutine);
    release_spare_stop();
    if (wrapper_free_count < wrapper_free_max) {
        wrapper_free[wrapper_free_count++] = wrapper;
        return;
    }
    PyObject_GC_Del(self);
}

int
wrapper_traverse(PyObject *self, visitproc visit, void *arg)
{
    Py_VISIT(reinterpret_cast<PyObject *>(as_wrapper(self)->coroutine));
    return 0;
}

PyObject *
wrapper_iternext(PyObject *self)
{
    PyObject *result;
    if (compiled_generator_send_ex2(as_wrapper(self)->coroutine, nullptr, false, false,
                                    &result) == PYGEN_RETURN) {
        if (result != Py_None) {
            raise_return_value(result);
        }
        Py_CLEAR(result);
    }
    return result;
}

PySendResult
wrapper_am_send(PyObject *self, PyObject *arg, PyObject **result)
{
    return compiled_generator_send_ex2(as_wrapper(self)->coroutine, arg, false, false, result);
}

PyObject *
wrapper_send(PyObject *self, PyObject *arg)
{
    return compiled_generator_send_ex(as_wrapper(self)->coroutine, arg, false, false);
}

PyObject *
wrapper_throw(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    return compiled_generator_throw_method(as_wrapper(self)->coroutine, args, nargs);
}

PyObject *
wrapper_close(PyObject *self, PyObject *)
{
    return compiled_generator_close(as_wrapper(self)->coroutine);
}

// --- compiled_aiter_wrapper -------------------------------------------------------

struct aiter_wrapper {
    PyObject_HEAD
    PyObject *value;
};

aiter_wrapper *
as_aiter_wrapper(PyObject *object)
{
    return reinterpret_cast<aiter_wrapper *>(object);
}

void
aiter_wrapper_dealloc(PyObject *self)
{
    PyObject_GC_UnTrack(self);
    Py_CLEAR(as_aiter_wrapper(self)->value);
    PyObject_GC_Del(self);
}

int
aiter_wrapper_traverse(PyObject *self, visitproc visit, void *arg)
{
    Py_VISIT(as_aiter_wrapper(self)->value);
    return 0;
}

PyObject *
aiter_wrapper_iternext(PyObject *self)
{
    _PyGen_SetStopIterationValue(as_aiter_wrapper(self)->value);
    return nullptr;
}

PySendResult
aiter_wrapper_am_send(PyObject *self, PyObject *, PyObject **result)
{
    *result = Py_NewRef(as_aiter_wrapper(self)->value);
    return PYGEN_RETURN;
}

PyObject *
aiter_wrapper_send(PyObject *self, PyObject *)
{
    return aiter_wrapper_iternext(self);
}

// What was thrown in is raised: nothing inside catches it.
PyObject *
aiter_wrapper_throw(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    if (!_PyArg_CheckPositional("throw", nargs, 1, 3)) {
        return nullptr;
    }
    PyObject *typ = args[0];
    PyObject *val = nargs > 1 ? args[1] : nullptr;
    if (PyExceptionInstance_Check(typ)) {
        if (val != nullptr && val != Py_None) {
            PyErr_SetString(PyExc_TypeError,
                            "instance exception may not have a separate value");
            return nullptr;
        }
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(typ)), typ);
        return nullptr;
    }
    if (PyExceptionClass_Check(typ)) {
        PyErr_SetObject(typ, val);
        return nullptr;
    }
    PyErr_Format(PyExc_TypeError,
                 "exceptions must be classes or instances deriving from BaseException, not %s",
                 Py_TYPE(typ)->tp_name);
    return nullptr;
}

PyObject *
aiter_wrapper_close(PyObject *, PyObject *)
{
    Py_RETURN_NONE;
}

const char send_doc[] = "send(arg) -> send 'arg' into coroutine,\nreturn next iterated value "
                        "or raise StopIteration.";
const char throw_doc[] = "throw(value)\nthrow(type[,value[,traceback]])\n\nRaise exception in "
                         "coroutine, return next "
                         "iterated value or raise\nStopIteration.\nthe (type, val, tb) "
                         "signature is deprecated, \nand "
                         "may be removed in a future version of Python.";
const char close_doc[] = "close() -> raise GeneratorExit inside coroutine.";

PyMethodDef coroutine_methods[] = {
    {"send", compiled_generator_send_method, METH_O, send_doc},
    {"throw", runtime_fastcall<compiled_generator_throw_fast>(), METH_FASTCALL, throw_doc},
    {"close", compiled_generator_close_method, METH_NOARGS, close_doc},
    {"__sizeof__", compiled_generator_sizeof, METH_NOARGS, compiled_generator_sizeof_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef coroutine_getsets[] = {
    {"__name__", compiled_generator_get_name, compiled_generator_set_name,
     "name of the coroutine", nullptr},
    {"__qualname__", compiled_generator_get_qualname, compiled_generator_set_qualname,
     "qualified name of the coroutine", nullptr},
    {"cr_await", compiled_generator_get_delegate, nullptr, "object being awaited on, or None",
     nullptr},
    {"cr_code", compiled_generator_get_code, nullptr, nullptr, const_cast<char *>("cr_code")},
    {"cr_frame", compiled_generator_get_frame, nullptr, nullptr,
     const_cast<char *>("cr_frame")},
    {"cr_origin", coroutine_get_origin, nullptr, nullptr, nullptr},
    {"cr_running", compiled_generator_get_running, nullptr, nullptr, nullptr},
    {"cr_suspended", compiled_generator_get_suspended, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyAsyncMethods coroutine_as_async = {
    coroutine_await,            // am_await
    nullptr,                    // am_aiter
    nullptr,                    // am_anext
    compiled_generator_am_send, // am_send
};

PyMethodDef wrapper_methods[] = {
    {"send", wrapper_send, METH_O, send_doc},
    {"throw", runtime_fastcall<wrapper_throw>(), METH_FASTCALL, throw_doc},
    {"close", wrapper_close, METH_NOARGS, close_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyAsyncMethods wrapper_as_async = {
    nullptr,         // am_await
    nullptr,         // am_aiter
    nullptr,         // am_anext
    wrapper_am_send, // am_send
};

PyMethodDef aiter_wrapper_methods[] = {
    {"send", aiter_wrapper_send, METH_O, nullptr},
    {"throw", runtime_fastcall<aiter_wrapper_throw>(), METH_FASTCALL, nullptr},
    {"close", aiter_wrapper_close, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyAsyncMethods aiter_wrapper_as_async = {
    PyObject_SelfIter,     // am_await
    nullptr,               // am_aiter
    nullptr,               // am_anext
    aiter_wrapper_am_send, // am_send
};

} // namespace

// --- What the driver calls on coroutines -----------------------------------------

PyObject *
compiled_coroutine_origin(PyThreadState *tstate, int depth)
{
    _PyInterpreterFrame *first = _PyFrame_GetFirstComplete(tstate->cframe->current_frame);
    int count = 0;
    for (_PyInterpreterFrame *frame = first; frame != nullptr && count < depth; count++) {
        frame = _PyFrame_GetFirstComplete(frame->previous);
    }
    PyObject *origin = PyTuple_New(count);
    if (origin == nullptr) {
        return nullptr;
    }
    _PyInterpreterFrame *frame = first;
    for (int i = 0; i < count; i++) {
        PyCodeObject *code = frame->f_code;
        // A frame object knows the line a compiled body set.
        int line = frame->frame_obj != nullptr ? PyFrame_GetLineNumber(frame->frame_obj)
                                               : PyUnstable_InterpreterFrame_GetLine(frame);
        PyObject *entry = Py_BuildValue("OiO", code->co_filename, line, code->co_name);
        if (entry == nullptr) {
            Py_DECREF(origin);
            return nullptr;
        }
        PyTuple_SET_ITEM(origin, i, entry);
        frame = _PyFrame_GetFirstComplete(frame->previous);
    }
    return origin;
}

// The "never awaited" warning, through warnings._warn_unawaited_coroutine
// as the interpreter sends it (its own helper is not exported), with the
// plain warning as the fallback. Raises nothing.
void
compiled_coroutine_warn_unawaited(compiled_generator *coroutine)
{
    PyObject *self = reinterpret_cast<PyObject *>(coroutine);
    PyObject *warnings;
    // No imports once the interpreter is finalising.
    if (!_Py_IsFinalizing()) {
        warnings = PyImport_Import(runtime_names.warnings);
        if (warnings == nullptr && PyErr_ExceptionMatches(PyExc_ImportError)) {
            PyErr_Clear();
        }
    }
    else {
        warnings = PyImport_GetModule(runtime_names.warnings);
    }
    PyObject *warn = nullptr;
    if (warnings != nullptr) {
        (void)_PyObject_LookupAttr(warnings, runtime_names.warn_unawaited_coroutine, &warn);
        Py_DECREF(warnings);
    }
    bool warned = false;
    if (warn != nullptr) {
        PyObject *result = PyObject_CallOneArg(warn, self);
        Py_DECREF(warn);
        // A RuntimeWarning raised is the warning turned into an error.
        warned = result != nullptr || PyErr_ExceptionMatches(PyExc_RuntimeWarning);
        Py_XDECREF(result);
    }
    if (PyErr_Occurred()) {
        PyErr_WriteUnraisable(self);
    }
    if (!warned && PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "coroutine '%S' was never awaited",
                                    coroutine->qualname) < 0) {
        PyErr_WriteUnraisable(self);
    }
}

PyObject *
compiled_coroutine_wrapper_new(compiled_generator *coroutine)
{
    coroutine_wrapper *wrapper;
    if (wrapper_free_count > 0) {
        wrapper = wrapper_free[--wrapper_free_count];
        PyObject_Init(reinterpret_cast<PyObject *>(wrapper), &compiled_coroutine_wrapper_type);
    }
    else {
        wrapper = PyObject_GC_New(coroutine_wrapper, &compiled_coroutine_wrapper_type);
        if (wrapper == nullptr) {
            return nullptr;
        }
    }
    wrapper->coroutine = reinterpret_cast<compiled_generator *>(
        Py_NewRef(reinterpret_cast<PyObject *>(coroutine)));
    PyObject_GC_Track(wrapper);
    return reinterpret_cast<PyObject *>(wrapper);
}

PyObject *
compiled_aiter_wrapper_new(PyObject *value)
{
    aiter_wrapper *wrapper = PyObject_GC_New(aiter_wrapper, &compiled_aiter_wrapper_type);
    if (wrapper == nullptr) {
        return nullptr;
    }
    wrapper->value = Py_NewRef(value);
    PyObject_GC_Track(wrapper);
    return reinterpret_cast<PyObject *>(wrapper);
}

// On the interpreter's coroutine type, whose slots, methods and descriptors
// read the interpreter's coroutine layout: the type gives its own for every
// one of them, tp_as_async (a null one shares the base's struct and its
// am_send) and tp_weaklistoffset (zero inherits the base's) included. Like
// the interpreter's coroutines it is no iterator: `await` goes through
// __await__.
PyTypeObject compiled_coroutine_type = {
    .ob_base = {PyObject_HEAD_INIT(nullptr) 0},
    .tp_name = "compiled_coroutine",
    .tp_basicsize = sizeof(compiled_generator),
    .tp_dealloc = compiled_generator_dealloc,
    .tp_as_async = &coroutine_as_async,
    .tp_repr = coroutine_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_traverse = compiled_generator_traverse,
    .tp_clear = compiled_generator_tp_clear,
    .tp_weaklistoffset = offsetof(compiled_generator, weakreflist),
    .tp_methods = coroutine_methods,
    .tp_getset = coroutine_getsets,
    .tp_free = PyObject_GC_Del,
    .tp_finalize = compiled_generator_finalize,
};

// What __await__ of a compiled coroutine returns: the iterator that drives
// it, with am_send for callers that use PyIter_Send.
PyTypeObject compiled_coroutine_wrapper_type = {
    .ob_base = {PyObject_HEAD_INIT(nullptr) 0},
    .tp_name = "compiled_coroutine_wrapper",
    .tp_basicsize = sizeof(coroutine_wrapper),
    .tp_dealloc = wrapper_dealloc,
    .tp_as_async = &wrapper_as_async,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_traverse = wrapper_traverse,
    .tp_iter = PyObject_SelfIter,
    .tp_iternext = wrapper_iternext,
    .tp_methods = wrapper_methods,
    .tp_free = PyObject_GC_Del,
};

// Finishes at once with its value: an async-iteration step whose result is
// there already, handed out as an awaitable.
PyTypeObject compiled_aiter_wrapper_type = {
    .ob_base = {PyObject_HEAD_INIT(nullptr) 0},
    .tp_name = "compiled_aiter_wrapper",
    .tp_basicsize = sizeof(aiter_wrapper),
    .tp_dealloc = aiter_wrapper_dealloc,
    .tp_as_async = &aiter_wrapper_as_async,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_traverse = aiter_wrapper_traverse,
    .tp_iter = PyObject_SelfIter,
    .tp_iternext = aiter_wrapper_iternext,
    .tp_methods = aiter_wrapper_methods,
    .tp_free = PyObject_GC_Del,
};
