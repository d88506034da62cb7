// Compiled async generators and the awaitables of their protocol.
//
// The body's yields leave the driver wrapped (runtime_yield), the values
// of what the body awaits pass through unwrapped to the event loop. The
// asend and athrow awaitables tell the two apart: a wrapped value ends
// their await with StopIteration(value), anything else is handed on.
#include "runtime/internal.h"

namespace {

// Shared by asend and athrow objects. The state only moves forward, INIT to ITER to CLOSED, except
// that close() jumps straight to CLOSED. Only the first send in INIT runs the "already running"
// check and the choice of the value to send.
enum awaitable_state : int8_t {
    AWAITABLE_INIT,   // not sent to yet
    AWAITABLE_ITER,   // being awaited
    AWAITABLE_CLOSED, // done: awaiting it again is an error
};

// Marks a value that the body yielded, so the awaitables can tell it apart from an object the body
// is awaiting. It holds a strong reference to `value`, taken in
// compiled_async_generator_wrap_value and dropped in wrapped_dealloc.
struct wrapped_value {
    PyObject_HEAD
    PyObject *value;
};

// One awaited step of the generator. `gen` is a strong reference, released in asend_dealloc.
struct asend_object {
    PyObject_HEAD
    compiled_generator *gen;
    // Strong reference or null. It is null for __anext__() and holds the argument for asend(v).
    PyObject *sendval;
    awaitable_state state;
};

// One awaited athrow() or aclose(). `gen` is a strong reference. Whether `args` is null decides,
// in every method below, which of the two it is.
struct athrow_object {
    PyObject_HEAD
    compiled_generator *gen;
    PyObject *args; // the athrow() arguments; null for aclose()
    awaitable_state state;
};

// One of each per step of an async for.
constexpr int free_max = 64;
// Free lists of deallocated objects, each capped at free_max. wrapped_dealloc and asend_dealloc
// push objects onto them. compiled_async_generator_wrap_value and asend_new pop from them and
// re-run PyObject_Init. athrow objects have no free list.
wrapped_value *value_free[free_max];
int value_free_count;
asend_object *asend_free[free_max];
int asend_free_count;

// An unchecked cast: callers must already know the object's type.
wrapped_value *
as_wrapped(PyObject *object)
{
    return reinterpret_cast<wrapped_value *>(object);
}

asend_object *
as_asend(PyObject *object)
{
    return reinterpret_cast<asend_object *>(object);
}

athrow_object *
as_athrow(PyObject *object)
{
    return reinterpret_cast<athrow_object *>(object);
}

// Returns gen as a new reference. Callers cast it back to compiled_generator and own that
// reference.
PyObject *
new_reference(compiled_generator *gen)
{
    return Py_NewRef(reinterpret_cast<PyObject *>(gen));
}

// sys.set_asyncgen_hooks: the finalizer is taken and firstiter called when
// the generator is first iterated. 0, or -1 with an exception set.
int
init_hooks(compiled_generator *gen)
{
    // The flag is set before firstiter is called, so the hooks run at most once per generator. If
    // firstiter fails, this call returns -1 but a later call returns 0 at once.
    if (gen->hooks_inited) {
        return 0;
    }
    gen->hooks_inited = 1;
    PyThreadState *tstate = PyThreadState_Get();
    // An earlier finalizer is kept when the thread has none installed.
    if (tstate->async_gen_finalizer != nullptr) {
        Py_XSETREF(gen->finalizer, Py_NewRef(tstate->async_gen_finalizer));
    }
    PyObject *firstiter = tstate->async_gen_firstiter;
    if (firstiter == nullptr) {
        return 0;
    }
    // The extra reference keeps the hook alive during the call, even if the hook changes the
    // thread's async generator hooks.
    Py_INCREF(firstiter);
    PyObject *result = PyObject_CallOneArg(firstiter, reinterpret_cast<PyObject *>(gen));
    Py_DECREF(firstiter);
    if (result == nullptr) {
        return -1;
    }
    Py_DECREF(result);
    return 0;
}

// What one step of the generator means to the awaitable: a wrapped value
// ends the await with StopIteration(value); the end of the generator is
// StopAsyncIteration. `result` is stolen.
PyObject *
unwrap_value(compiled_generator *gen, PyObject *result)
{
    // A null result with no error means the body returned, and that becomes StopAsyncIteration.
    // Both StopAsyncIteration and GeneratorExit mark the generator closed, so a later athrow_send
    // in INIT reports StopAsyncIteration instead of resuming the body.
    if (result == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetNone(PyExc_StopAsyncIteration);
        }
        if (PyErr_ExceptionMatches(PyExc_StopAsyncIteration) ||
            PyErr_ExceptionMatches(PyExc_GeneratorExit)) {
            gen->closed = 1;
        }
        // Any error ends the current await, so the running flag is cleared whatever the exception
        // is.
        gen->running_async = 0;
        return nullptr;
    }
    // The StopIteration is set before the wrapper is released. The exception then holds the value
    // when the wrapper's own reference to it goes away.
    if (Py_IS_TYPE(result, &compiled_async_generator_wrapped_value_type)) {
        _PyGen_SetStopIterationValue(as_wrapped(result)->value);
        Py_DECREF(result);
        gen->running_async = 0;
        return nullptr;
    }
    // Any other object is something the body awaits. It goes out to the event loop, and
    // running_async stays set because the step is not finished.
    return result;
}

// --- compiled_async_generator ------------------------------------------------------

PyObject *
async_generator_repr(PyObject *self)
{
    return PyUnicode_FromFormat("<async_generator object %S at %p>",
                                as_generator(self)->qualname, self);
}

// In both paths the object ends up initialised and GC-tracked again: asend_dealloc untracked it
// before putting it on the free list. `sendval` may be null.
PyObject *
asend_new(compiled_generator *gen, PyObject *sendval)
{
    asend_object *asend;
    if (asend_free_count > 0) {
        asend = asend_free[--asend_free_count];
        PyObject_Init(reinterpret_cast<PyObject *>(asend),
                      &compiled_async_generator_asend_type);
    }
    else {
        asend = PyObject_GC_New(asend_object, &compiled_async_generator_asend_type);
        if (asend == nullptr) {
            return nullptr;
        }
    }
    asend->gen = reinterpret_cast<compiled_generator *>(new_reference(gen));
    asend->sendval = Py_XNewRef(sendval);
    asend->state = AWAITABLE_INIT;
    PyObject_GC_Track(asend);
    return reinterpret_cast<PyObject *>(asend);
}

// Made fresh each time. A null `args` turns the object into aclose().
PyObject *
athrow_new(compiled_generator *gen, PyObject *args)
{
    athrow_object *athrow =
        PyObject_GC_New(athrow_object, &compiled_async_generator_athrow_type);
    if (athrow == nullptr) {
        return nullptr;
    }
    athrow->gen = reinterpret_cast<compiled_generator *>(new_reference(gen));
    athrow->args = Py_XNewRef(args);
    athrow->state = AWAITABLE_INIT;
    PyObject_GC_Track(athrow);
    return reinterpret_cast<PyObject *>(athrow);
}

// The hooks run before the first awaitable exists, so firstiter sees the generator before any
// step. The null sendval means the first send passes on what the caller sent.
PyObject *
async_generator_anext(PyObject *self)
{
    compiled_generator *gen = as_generator(self);
    if (init_hooks(gen) < 0) {
        return nullptr;
    }
    return asend_new(gen, nullptr);
}

PyObject *
async_generator_asend(PyObject *self, PyObject *arg)
{
    compiled_generator *gen = as_generator(self);
    if (init_hooks(gen) < 0) {
        return nullptr;
    }
    return asend_new(gen, arg);
}

// Only the multi-argument form warns. If warnings are errors, the call fails here, before the
// hooks run. The tuple is kept as given and unpacked on the first send.
PyObject *
async_generator_athrow(PyObject *self, PyObject *args)
{
    if (PyTuple_GET_SIZE(args) > 1 &&
        PyErr_WarnEx(PyExc_DeprecationWarning,
                     "the (type, exc, tb) signature of athrow() is deprecated, "
                     "use the single-arg signature instead.",
                     1) < 0) {
        return nullptr;
    }
    compiled_generator *gen = as_generator(self);
    if (init_hooks(gen) < 0) {
        return nullptr;
    }
    return athrow_new(gen, args);
}

PyObject *
async_generator_aclose(PyObject *self, PyObject *)
{
    compiled_generator *gen = as_generator(self);
    if (init_hooks(gen) < 0) {
        return nullptr;
    }
    return athrow_new(gen, nullptr);
}

// True while an asend or athrow step is suspended in an await of the body. unwrap_value,
// athrow_ended and athrow_ignored_exit clear it.
PyObject *
async_generator_get_running(PyObject *self, void *)
{
    return PyBool_FromLong(as_generator(self)->running_async);
}

// --- compiled_async_generator_asend ------------------------------------------------

void
asend_dealloc(PyObject *self)
{
    // The object is untracked before its references are dropped. Up to free_max objects keep their
    // memory on the free list; past that they are deleted.
    asend_object *asend = as_asend(self);
    PyObject_GC_UnTrack(self);
    Py_CLEAR(asend->gen);
    Py_CLEAR(asend->sendval);
    if (asend_free_count < free_max) {
        asend_free[asend_free_count++] = asend;
        return;
    }
    PyObject_GC_Del(self);
}

int
asend_traverse(PyObject *self, visitproc visit, void *arg)
{
    Py_VISIT(reinterpret_cast<PyObject *>(as_asend(self)->gen));
    Py_VISIT(as_asend(self)->sendval);
    return 0;
}

// The first send from the event loop is normally None. In that case sendval is what reaches the
// body: for example, asend(5) followed by send(None) resumes the body with 5. Later sends are
// results of what the body awaits and pass through unchanged.
PyObject *
asend_send(PyObject *self, PyObject *arg)
{
    asend_object *asend = as_asend(self);
    if (asend->state == AWAITABLE_CLOSED) {
        PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited __anext__()/asend()");
        return nullptr;
    }
    if (asend->state == AWAITABLE_INIT) {
        // Only a new await checks this. Resumed steps of the same await find the flag set by their
        // own first send.
        if (asend->gen->running_async) {
            PyErr_SetString(PyExc_RuntimeError,
                            "anext(): asynchronous generator is already running");
            return nullptr;
        }
        if (arg == nullptr || arg == Py_None) {
            arg = asend->sendval;
        }
        asend->state = AWAITABLE_ITER;
    }
    // Set on every step. unwrap_value clears it when this await ends, by a yield, a return or an
    // exception.
    asend->gen->running_async = 1;
    PyObject *result = compiled_generator_send_ex(asend->gen, arg, false, false);
    result = unwrap_value(asend->gen, result);
    // Any exception ends the await, StopIteration(value) included, so a further send or throw
    // raises the reuse error.
    if (result == nullptr) {
        asend->state = AWAITABLE_CLOSED;
    }
    return result;
}

PyObject *
asend_iternext(PyObject *self)
{
    return asend_send(self, nullptr);
}

// The exception is thrown into the generator in INIT and ITER alike. The outcome is read the same
// way as a send.
PyObject *
asend_throw(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    asend_object *asend = as_asend(self);
    if (asend->state == AWAITABLE_CLOSED) {
        PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited __anext__()/asend()");
        return nullptr;
    }
    PyObject *result = compiled_generator_throw_method(asend->gen, args, nargs);
    result = unwrap_value(asend->gen, result);
    if (result == nullptr) {
        asend->state = AWAITABLE_CLOSED;
    }
    return result;
}

// Marks only this awaitable as closed; the generator is not touched.
PyObject *
asend_close(PyObject *self, PyObject *)
{
    as_asend(self)->state = AWAITABLE_CLOSED;
    Py_RETURN_NONE;
}

// --- compiled_async_generator_athrow -----------------------------------------------

void
athrow_dealloc(PyObject *self)
{
    // Released at once; athrow objects are not reused.
    athrow_object *athrow = as_athrow(self);
    PyObject_GC_UnTrack(self);
    Py_CLEAR(athrow->gen);
    Py_CLEAR(athrow->args);
    PyObject_GC_Del(self);
}

int
athrow_traverse(PyObject *self, visitproc visit, void *arg)
{
    Py_VISIT(reinterpret_cast<PyObject *>(as_athrow(self)->gen));
    Py_VISIT(as_athrow(self)->args);
    return 0;
}

// The end of an athrow or aclose await. aclose() is done when the
// generator stopped or let GeneratorExit out: that is StopIteration.
PyObject *
athrow_ended(athrow_object *athrow)
{
    // Expects an exception to be set. For aclose(), the generator stopping or letting
    // GeneratorExit out becomes StopIteration, so `await agen.aclose()` completes with None. For
    // athrow(), the exception passes through.
    athrow->gen->running_async = 0;
    athrow->state = AWAITABLE_CLOSED;
    if (athrow->args == nullptr && (PyErr_ExceptionMatches(PyExc_StopAsyncIteration) ||
                                    PyErr_ExceptionMatches(PyExc_GeneratorExit))) {
        PyErr_Clear();
        PyErr_SetNone(PyExc_StopIteration);
    }
    return nullptr;
}

// The body yielded a value while it should be closing.
PyObject *
athrow_ignored_exit(athrow_object *athrow)
{
    // The awaitable is closed and the generator's running flag cleared, so only the RuntimeError
    // reaches the caller.
    athrow->gen->running_async = 0;
    athrow->state = AWAITABLE_CLOSED;
    PyErr_SetString(PyExc_RuntimeError, "async generator ignored GeneratorExit");
    return nullptr;
}

PyObject *
athrow_send(PyObject *self, PyObject *arg)
{
    athrow_object *athrow = as_athrow(self);
    compiled_generator *gen = athrow->gen;
    if (athrow->state == AWAITABLE_CLOSED) {
        PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited aclose()/athrow()");
        return nullptr;
    }
    // A finished generator makes both athrow() and aclose() complete at once with None, before any
    // other check.
    if (gen->status == GENERATOR_FINISHED) {
        athrow->state = AWAITABLE_CLOSED;
        PyErr_SetNone(PyExc_StopIteration);
        return nullptr;
    }
    PyObject *result;
    if (athrow->state == AWAITABLE_INIT) {
        // Unlike a non-None send below, this error also closes the awaitable.
        if (gen->running_async) {
            athrow->state = AWAITABLE_CLOSED;
            PyErr_SetString(PyExc_RuntimeError,
                            athrow->args == nullptr
                                ? "aclose(): asynchronous generator is already running"
                                : "athrow(): asynchronous generator is already running");
            return nullptr;
        }
        // Set earlier by unwrap_value or by a previous aclose(). Nothing is thrown into a body
        // that has already ended.
        if (gen->closed) {
            athrow->state = AWAITABLE_CLOSED;
            PyErr_SetNone(PyExc_StopAsyncIteration);
            return nullptr;
        }
        // The state stays INIT here, so the awaitable can still be started with None.
        if (arg != Py_None) {
            PyErr_SetString(PyExc_RuntimeError,
                            "can't send non-None value to a just-started coroutine");
            return nullptr;
        }
        athrow->state = AWAITABLE_ITER;
        gen->running_async = 1;
        if (athrow->args == nullptr) {
            // Set before the throw, so a second aclose() awaited while this one is still running
            // finds the generator closed.
            gen->closed = 1;
            // Not closing the delegate on GeneratorExit: the body may await
            // while it cleans up.
            result =
                compiled_generator_throw(gen, false, PyExc_GeneratorExit, nullptr, nullptr);
            // A wrapped value means the body yielded instead of closing. Any other result is an
            // await of the body's cleanup and goes to the event loop.
            if (result != nullptr &&
                Py_IS_TYPE(result, &compiled_async_generator_wrapped_value_type)) {
                Py_DECREF(result);
                return athrow_ignored_exit(athrow);
            }
        }
        else {
            PyObject *typ;
            PyObject *val = nullptr;
            PyObject *tb = nullptr;
            // Accepts one to three arguments. On failure the generator is not resumed, and its
            // flag is reset here because it was set above.
            if (!PyArg_UnpackTuple(athrow->args, "athrow", 1, 3, &typ, &val, &tb)) {
                gen->running_async = 0;
                athrow->state = AWAITABLE_CLOSED;
                return nullptr;
            }
            result = compiled_generator_throw(gen, false, typ, val, tb);
            // For athrow() a yielded value ends the await with StopIteration(value), as it does
            // for asend.
            result = unwrap_value(gen, result);
        }
        if (result == nullptr) {
            return athrow_ended(athrow);
        }
        return result;
    }

    // In ITER the sent value is the result of what the body awaits, and it is forwarded without
    // checks.
    result = compiled_generator_send_ex(gen, arg, false, false);
    if (athrow->args != nullptr) {
        return unwrap_value(gen, result);
    }
    if (result == nullptr) {
        return athrow_ended(athrow);
    }
    if (Py_IS_TYPE(result, &compiled_async_generator_wrapped_value_type)) {
        Py_DECREF(result);
        return athrow_ignored_exit(athrow);
    }
    return result;
}

// Sends None, so driving the object with next() passes the check for a just-started coroutine.
PyObject *
athrow_iternext(PyObject *self)
{
    return athrow_send(self, Py_None);
}

// Has no INIT or running checks: the exception goes straight into the generator. For athrow() the
// result is read as in athrow_send.
PyObject *
athrow_throw(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    athrow_object *athrow = as_athrow(self);
    if (athrow->state == AWAITABLE_CLOSED) {
        PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited aclose()/athrow()");
        return nullptr;
    }
    PyObject *result = compiled_generator_throw_method(athrow->gen, args, nargs);
    if (athrow->args != nullptr) {
        return unwrap_value(athrow->gen, result);
    }
    if (result != nullptr && Py_IS_TYPE(result, &compiled_async_generator_wrapped_value_type)) {
        Py_DECREF(result);
        return athrow_ignored_exit(athrow);
    }
    // For aclose(), as in athrow_ended, a generator that stopped or let GeneratorExit out makes
    // the await complete with None.
    if (result == nullptr && (PyErr_ExceptionMatches(PyExc_StopAsyncIteration) ||
                              PyErr_ExceptionMatches(PyExc_GeneratorExit))) {
        PyErr_Clear();
        PyErr_SetNone(PyExc_StopIteration);
    }
    return result;
}

// Marks only this awaitable; the generator is not closed.
PyObject *
athrow_close(PyObject *self, PyObject *)
{
    as_athrow(self)->state = AWAITABLE_CLOSED;
    Py_RETURN_NONE;
}

// --- compiled_async_generator_wrapped_value ----------------------------------------

void
wrapped_dealloc(PyObject *self)
{
    // Same scheme as asend_dealloc: untrack, drop the value, and keep the memory when the free
    // list has room.
    wrapped_value *wrapped = as_wrapped(self);
    PyObject_GC_UnTrack(self);
    Py_CLEAR(wrapped->value);
    if (value_free_count < free_max) {
        value_free[value_free_count++] = wrapped;
        return;
    }
    PyObject_GC_Del(self);
}

int
wrapped_traverse(PyObject *self, visitproc visit, void *arg)
{
    Py_VISIT(as_wrapped(self)->value);
    return 0;
}

const char asend_doc[] = "asend(v) -> send 'v' in generator.";
const char athrow_doc[] =
    "athrow(value)\nathrow(type[,value[,tb]])\n\nraise exception in generator.\nthe (type, "
    "val, "
    "tb) signature is deprecated, \nand may be removed in a future version of Python.";
const char aclose_doc[] = "aclose() -> raise GeneratorExit inside generator.";

// asend takes exactly one argument. athrow keeps its argument tuple whole for athrow_new. aclose
// takes none.
PyMethodDef async_generator_methods[] = {
    {"asend", async_generator_asend, METH_O, asend_doc},
    {"athrow", async_generator_athrow, METH_VARARGS, athrow_doc},
    {"aclose", async_generator_aclose, METH_NOARGS, aclose_doc},
    {"__sizeof__", compiled_generator_sizeof, METH_NOARGS, compiled_generator_sizeof_doc},
    {nullptr, nullptr, 0, nullptr},
};

// ag_code and ag_frame pass their attribute name as the closure to the shared getters.
PyGetSetDef async_generator_getsets[] = {
    {"__name__", compiled_generator_get_name, compiled_generator_set_name,
     "name of the async generator", nullptr},
    {"__qualname__", compiled_generator_get_qualname, compiled_generator_set_qualname,
     "qualified name of the async generator", nullptr},
    {"ag_await", compiled_generator_get_delegate, nullptr, "object being awaited on, or None",
     nullptr},
    {"ag_code", compiled_generator_get_code, nullptr, nullptr, const_cast<char *>("ag_code")},
    {"ag_frame", compiled_generator_get_frame, nullptr, nullptr,
     const_cast<char *>("ag_frame")},
    {"ag_running", async_generator_get_running, nullptr, nullptr, nullptr},
    {"ag_suspended", compiled_generator_get_suspended, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The generator is its own async iterator. Each __anext__ makes a fresh asend with no send value.
PyAsyncMethods async_generator_as_async = {
    nullptr,               // am_await
    PyObject_SelfIter,     // am_aiter
    async_generator_anext, // am_anext
    nullptr,               // am_send
};

PyMethodDef asend_methods[] = {
    {"send", asend_send, METH_O, compiled_generator_send_doc},
    {"throw", runtime_fastcall<asend_throw>(), METH_FASTCALL, compiled_generator_throw_doc},
    {"close", asend_close, METH_NOARGS, compiled_generator_close_doc},
    {nullptr, nullptr, 0, nullptr},
};

// `await` on an asend yields the object itself, so the event loop drives it through tp_iternext,
// send and throw.
PyAsyncMethods asend_as_async = {
    PyObject_SelfIter, // am_await
    nullptr,           // am_aiter
    nullptr,           // am_anext
    nullptr,           // am_send
};

PyMethodDef athrow_methods[] = {
    {"send", athrow_send, METH_O, compiled_generator_send_doc},
    {"throw", runtime_fastcall<athrow_throw>(), METH_FASTCALL, compiled_generator_throw_doc},
    {"close", athrow_close, METH_NOARGS, compiled_generator_close_doc},
    {nullptr, nullptr, 0, nullptr},
};

// Awaiting returns the athrow object itself, which is then driven through athrow_iternext,
// athrow_send and athrow_throw.
PyAsyncMethods athrow_as_async = {
    PyObject_SelfIter, // am_await
    nullptr,           // am_aiter
    nullptr,           // am_anext
    nullptr,           // am_send
};

} // namespace

// Wraps a value the body yields. It takes a new reference to `value` and reuses a freed wrapper
// when one is available. Returns null only when allocation fails.
PyObject *
compiled_async_generator_wrap_value(PyObject *value)
{
    wrapped_value *wrapped;
    if (value_free_count > 0) {
        wrapped = value_free[--value_free_count];
        PyObject_Init(reinterpret_cast<PyObject *>(wrapped),
                      &compiled_async_generator_wrapped_value_type);
    }
    else {
        wrapped = PyObject_GC_New(wrapped_value, &compiled_async_generator_wrapped_value_type);
        if (wrapped == nullptr) {
            return nullptr;
        }
    }
    // The reference taken here is dropped either in wrapped_dealloc or after unwrap_value has
    // moved the value into StopIteration.
    wrapped->value = Py_NewRef(value);
    PyObject_GC_Track(wrapped);
    return reinterpret_cast<PyObject *>(wrapped);
}

// On the interpreter's async generator type, whose slots, methods and
// descriptors read the interpreter's layout: the type gives its own for
// every one of them, tp_as_async (a null one shares the base's struct) and
// tp_weaklistoffset (zero inherits the base's) included.
PyTypeObject compiled_async_generator_type = {
    .ob_base = {PyObject_HEAD_INIT(nullptr) 0},
    .tp_name = "compiled_async_generator",
    .tp_basicsize = sizeof(compiled_generator),
    .tp_dealloc = compiled_generator_dealloc,
    .tp_as_async = &async_generator_as_async,
    .tp_repr = async_generator_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_traverse = compiled_generator_traverse,
    .tp_clear = compiled_generator_tp_clear,
    .tp_weaklistoffset = offsetof(compiled_generator, weakreflist),
    .tp_methods = async_generator_methods,
    .tp_getset = async_generator_getsets,
    .tp_free = PyObject_GC_Del,
    .tp_finalize = compiled_generator_finalize,
};

// What __anext__() and asend() return: one step of the generator, awaited.
PyTypeObject compiled_async_generator_asend_type = {
    .ob_base = {PyObject_HEAD_INIT(nullptr) 0},
    .tp_name = "compiled_async_generator_asend",
    .tp_basicsize = sizeof(asend_object),
    .tp_dealloc = asend_dealloc,
    .tp_as_async = &asend_as_async,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_traverse = asend_traverse,
    .tp_iter = PyObject_SelfIter,
    .tp_iternext = asend_iternext,
    .tp_methods = asend_methods,
    .tp_free = PyObject_GC_Del,
};

// What athrow() and aclose() return.
PyTypeObject compiled_async_generator_athrow_type = {
    .ob_base = {PyObject_HEAD_INIT(nullptr) 0},
    .tp_name = "compiled_async_generator_athrow",
    .tp_basicsize = sizeof(athrow_object),
    .tp_dealloc = athrow_dealloc,
    .tp_as_async = &athrow_as_async,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_traverse = athrow_traverse,
    .tp_iter = PyObject_SelfIter,
    .tp_iternext = athrow_iternext,
    .tp_methods = athrow_methods,
    .tp_free = PyObject_GC_Del,
};

// A value the body yielded, on its way out to the asend or athrow awaiting.
PyTypeObject compiled_async_generator_wrapped_value_type = {
    .ob_base = {PyObject_HEAD_INIT(nullptr) 0},
    .tp_name = "compiled_async_generator_wrapped_value",
    .tp_basicsize = sizeof(wrapped_value),
    .tp_dealloc = wrapped_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_traverse = wrapped_traverse,
    .tp_free = PyObject_GC_Del,
};
