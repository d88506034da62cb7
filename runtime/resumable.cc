// The driver that generators, coroutines and async generators share, with
// the slots, attributes and methods they have in common.
//
// A compiled body is resumable (compiled.h): each step calls it with its
// frame pushed, the point it last suspended at and the value sent in, and it
// ends the step through runtime_yield, runtime_yield_from or runtime_await,
// or with its return value or error. The driver keeps the interpreter's
// generator protocol (the checks of gen_send_ex2, the throw and close of
// _gen_throw and gen_close) and does what its SEND instruction does for a
// delegate: the first send happens in the step that made it, so a delegate
// that returns at once never suspends the body.
#include "runtime/internal.h"

#include <cstddef>

namespace {

// Generators and coroutines of ours: driven by direct calls, not through
// their Python-visible protocol.
bool
is_driven_here(PyObject *object)
{
    return Py_IS_TYPE(object, &compiled_generator_type) ||
           Py_IS_TYPE(object, &compiled_coroutine_type);
}

// Objects of the three kinds share one size: one free list.
constexpr int generator_free_max = 32;
compiled_generator *generator_free[generator_free_max];
int generator_free_count;

// The frame goes with the generator's end: a traceback or a caller that
// still holds it keeps what it shows, as the interpreter's frames do.
void
drop_frame(compiled_generator *gen)
{
    compiled_frame *frame = gen->frame;
    if (frame == nullptr) {
        return;
    }
    gen->frame = nullptr;
    frame->generator = nullptr;
    Py_DECREF(frame);
}

void
finish(compiled_generator *gen)
{
    gen->status = GENERATOR_FINISHED;
    Py_CLEAR(gen->yieldfrom);
    // The handled exception's traceback may lead back here: no cycle.
    Py_CLEAR(gen->exc_state.exc_value);
    compiled_frame *frame = gen->frame;
    if (frame == nullptr) {
        return;
    }
    gen->frame = nullptr;
    frame->generator = nullptr;
    if (gen->function != nullptr) {
        compiled_function_reuse_frame(gen->function, frame);
    }
    else {
        Py_DECREF(frame);
    }
}

// The thrown exception's context is the exception the body was handling
// when it suspended, as the interpreter chains it (_PyErr_ChainStackItem).
void
chain_handled_exception(compiled_generator *gen)
{
    PyObject *handled = gen->exc_state.exc_value;
    if (handled == nullptr || handled == Py_None) {
        return;
    }
    // PyErr_SetObject chains from tstate->exc_info, which is gen->exc_state
    // now, and breaks cycles as a raise does.
    PyObject *exc = PyErr_GetRaisedException();
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc)), exc);
    Py_DECREF(exc);
}

// StopIteration (and StopAsyncIteration out of an async generator) leaving a
// body becomes RuntimeError, with the original as cause and context.
void
replace_stop_iteration(compiled_generator *gen)
{
    const char *message = nullptr;
    if (PyErr_ExceptionMatches(PyExc_StopIteration)) {
        static const char *const texts[] = {"generator raised StopIteration",
                                            "coroutine raised StopIteration",
                                            "async generator raised StopIteration"};
        message = texts[gen->kind];
    }
    else if (gen->kind == GENERATOR_KIND_ASYNC_GENERATOR &&
             PyErr_ExceptionMatches(PyExc_StopAsyncIteration)) {
        message = "async generator raised StopAsyncIteration";
    }
    if (message == nullptr) {
        return;
    }
    PyObject *exc = PyErr_GetRaisedException();
    PyObject *error = PyObject_CallFunction(PyExc_RuntimeError, "s", message);
    if (error == nullptr) {
        Py_DECREF(exc);
        return;
    }
    PyException_SetCause(error, Py_NewRef(exc));
    PyException_SetContext(error, exc);
    PyErr_SetRaisedException(error);
}

// One send into a delegate, as SEND makes it.
PySendResult
delegate_send(PyThreadState *tstate, PyObject *delegate, PyObject *arg, PyObject **result)
{
    if (is_driven_here(delegate)) {
        return compiled_generator_send_ex2(as_generator(delegate), arg, false, false, result,
                                           tstate);
    }
    return PyIter_Send(delegate, arg, result);
}

// Sends into the generator's delegate. True when it yielded (*value is
// what it yielded); otherwise the delegation is over and *value is its
// return value, or null with its error pending.
bool
pass_to_delegate(PyThreadState *tstate, compiled_generator *gen, PyObject *arg,
                 PyObject **value)
{
    PySendResult status = delegate_send(tstate, gen->yieldfrom, arg, value);
    if (status == PYGEN_NEXT) {
        return true;
    }
    if (status == PYGEN_ERROR) {
        *value = nullptr;
    }
    Py_CLEAR(gen->yieldfrom);
    return false;
}

void
enter(compiled_generator *gen, PyThreadState *tstate)
{
    compiled_frame_push(tstate, gen->frame);
    gen->exc_state.previous_item = tstate->exc_info;
    tstate->exc_info = &gen->exc_state;
    gen->tstate = tstate;
    gen->running = 1;
}

// `ending`: the body is done; a frame somebody else holds (a traceback)
// then keeps its caller as f_back.
void
leave(compiled_generator *gen, PyThreadState *tstate, compiled_frame *frame, bool ending)
{
    gen->running = 0;
    gen->tstate = nullptr;
    tstate->exc_info = gen->exc_state.previous_item;
    gen->exc_state.previous_item = nullptr;
    compiled_frame_pop(tstate, frame, ending && Py_REFCNT(frame) > 1);
}

} // namespace

// --- One step -------------------------------------------------------------------

namespace {

// Inline in the two entries below: a loop's resume makes one call, not two.
[[gnu::always_inline]] inline PySendResult
resume(compiled_generator *gen, PyObject *arg, bool exc, PyObject **presult,
       PyThreadState *tstate)
{
    // A step counts one Python frame; a chain of delegations recurses in C,
    // one step per link.
    if (!compiled_enter_recursion(tstate)) {
        return PYGEN_ERROR;
    }
    compiled_frame *frame = gen->frame;
    PyObject *self = reinterpret_cast<PyObject *>(gen);
    enter(gen, tstate);
    bool at_start = gen->status == GENERATOR_CREATED;
    gen->status = GENERATOR_STARTED;
    // Tested once a step: a tool that starts listening during the step
    // hears from the frame at its next step.
    bool monitored = compiled_monitoring_active();
    if (monitored) [[unlikely]] {
        int event = exc        ? PY_MONITORING_EVENT_PY_THROW
                    : at_start ? PY_MONITORING_EVENT_PY_START
                               : PY_MONITORING_EVENT_PY_RESUME;
        // A tool's failure is raised where the body resumes.
        if (compiled_monitor_enter(tstate, &frame->data, event) < 0) {
            exc = true;
        }
    }

    // What the body gets next (owned; null: an exception is pending).
    PyObject *value = nullptr;
    bool suspended = false;
    if (exc) {
        chain_handled_exception(gen);
        // A delegate was closed or thrown into already; the body takes over.
        Py_CLEAR(gen->yieldfrom);
    }
    else if (gen->yieldfrom != nullptr) {
        suspended = pass_to_delegate(tstate, gen, arg, &value);
    }
    else {
        value = Py_NewRef(arg);
        // Resumed at its start or after a yield, a body first serves what
        // the interpreter announces, as the eval loop does; the error is
        // raised where the body resumes.
        if (runtime_pending() && runtime_handle_pending() < 0) [[unlikely]] {
            Py_CLEAR(value);
        }
    }

    // An exception thrown into a body that never ran is raised at its first
    // line, ahead of any handler of the body's.
    bool raised_at_start = false;
    for (;;) {
        while (!suspended) {
            if (value == nullptr && at_start) {
                raised_at_start = true;
                break;
            }
            at_start = false;
            gen->signal = GENERATOR_SIGNAL_NONE;
            PyObject *result =
                gen->body(self, reinterpret_cast<PyObject *>(frame), gen->point, value);
            Py_XDECREF(value);
            value = result;
            if (gen->signal == GENERATOR_SIGNAL_YIELD) {
                suspended = true;
            }
            else if (gen->signal == GENERATOR_SIGNAL_DELEGATE) {
                Py_CLEAR(value);
                // Without a delegate, making it failed and its error is pending.
                if (gen->yieldfrom != nullptr) {
                    suspended = pass_to_delegate(tstate, gen, Py_None, &value);
                }
            }
            else {
                break;
            }
        }
        // A tool's failure at the yield is raised there, in the body.
        if (suspended && monitored && compiled_monitor_yield(tstate, &frame->data, value) < 0)
            [[unlikely]] {
            Py_CLEAR(value);
            Py_CLEAR(gen->yieldfrom);
            suspended = false;
            at_start = false;
            continue;
        }
        break;
    }
    if (suspended) {
        leave(gen, tstate, frame, false);
        compiled_leave_recursion(tstate);
        *presult = value;
        return PYGEN_NEXT;
    }

    if (value == nullptr) {
        compiled_frame_leave_traceback(frame);
        if (!raised_at_start) {
            replace_stop_iteration(gen);
        }
    }
    if (monitored) [[unlikely]] {
        value = compiled_monitor_leave(tstate, &frame->data, value);
    }
    leave(gen, tstate, frame, true);
    compiled_leave_recursion(tstate);
    finish(gen);
    *presult = value;
    return value != nullptr ? PYGEN_RETURN : PYGEN_ERROR;
}

} // namespace

PySendResult
compiled_generator_resume(compiled_generator *gen, PyObject *arg, bool exc, PyObject **presult,
                          PyThreadState *tstate)
{
    return resume(gen, arg, exc, presult, tstate != nullptr ? tstate : PyThreadState_Get());
}

PyObject *
compiled_generator_iternext(PyObject *self)
{
    compiled_generator *gen = as_generator(self);
    if (gen->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    if (gen->status == GENERATOR_FINISHED) {
        return nullptr;
    }
    PyObject *result;
    if (resume(gen, Py_None, false, &result, PyThreadState_Get()) == PYGEN_RETURN) {
        if (result != Py_None) {
            _PyGen_SetStopIterationValue(result);
        }
        Py_CLEAR(result);
    }
    return result;
}

int
runtime_generator_next(PyObject *generator, PyObject *iterator, PyObject **item)
{
    compiled_generator *gen = as_generator(iterator);
    *item = nullptr;
    if (gen->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return -1;
    }
    if (gen->status == GENERATOR_FINISHED) {
        // next() on an exhausted generator stops at once.
        return 0;
    }
    PyThreadState *tstate =
        generator != nullptr ? as_generator(generator)->tstate : PyThreadState_Get();
    switch (resume(gen, Py_None, false, item, tstate)) {
    case PYGEN_NEXT:
        return 1;
    case PYGEN_RETURN:
        // The return value goes nowhere: a loop has no use for it.
        Py_CLEAR(*item);
        return 0;
    default:
        return -1;
    }
}

namespace {

// throw() below the delegation: the arguments checked and normalised as
// the interpreter does, then raised in the body.
PyObject *
throw_here(compiled_generator *gen, PyObject *typ, PyObject *val, PyObject *tb)
{
    if (tb == Py_None) {
        tb = nullptr;
    }
    else if (tb != nullptr && !PyTraceBack_Check(tb)) {
        PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
        return nullptr;
    }
    Py_INCREF(typ);
    Py_XINCREF(val);
    Py_XINCREF(tb);
    if (PyExceptionClass_Check(typ)) {
        PyErr_NormalizeException(&typ, &val, &tb);
    }
    else if (PyExceptionInstance_Check(typ)) {
        if (val != nullptr && val != Py_None) {
            PyErr_SetString(PyExc_TypeError,
                            "instance exception may not have a separate value");
            goto failed;
        }
        Py_XSETREF(val, typ);
        typ = Py_NewRef(PyExceptionInstance_Class(typ));
        if (tb == nullptr) {
            tb = PyException_GetTraceback(val);
        }
    }
    else {
        PyErr_Format(
            PyExc_TypeError,
            "exceptions must be classes or instances deriving from BaseException, not %s",
            Py_TYPE(typ)->tp_name);
        goto failed;
    }
    PyErr_Restore(typ, val, tb);
    return compiled_generator_send_ex(gen, Py_None, true, false);

failed:
    Py_DECREF(typ);
    Py_XDECREF(val);
    Py_XDECREF(tb);
    return nullptr;
}

// The delegate's close(), as gen_close_iter calls it. 0, or -1 with its
// error set.
int
close_delegate(PyObject *delegate)
{
    PyObject *result = nullptr;
    if (is_driven_here(delegate)) {
        result = compiled_generator_close(as_generator(delegate));
        if (result == nullptr) {
            return -1;
        }
    }
    else {
        PyObject *method;
        if (_PyObject_LookupAttr(delegate, runtime_names.close, &method) < 0) {
            PyErr_WriteUnraisable(delegate);
        }
        if (method != nullptr) {
            result = PyObject_CallNoArgs(method);
            Py_DECREF(method);
            if (result == nullptr) {
                return -1;
            }
        }
    }
    Py_XDECREF(result);
    return 0;
}

// The delegate's throw(), with the body's frame below it for delegates that
// are generators, as the interpreter does. New reference or null; *absent
// when the delegate has no throw method.
PyObject *
throw_into_delegate(compiled_generator *gen, PyObject *delegate, bool close_on_genexit,
                    PyObject *typ, PyObject *val, PyObject *tb, bool *absent)
{
    *absent = false;
    if (is_driven_here(delegate)) {
        PyThreadState *tstate = PyThreadState_Get();
        compiled_frame_push(tstate, gen->frame);
        gen->running = 1;
        PyObject *result =
            compiled_generator_throw(as_generator(delegate), close_on_genexit, typ, val, tb);
        gen->running = 0;
        compiled_frame_pop(tstate, gen->frame, false);
        return result;
    }
    PyObject *method;
    if (_PyObject_LookupAttr(delegate, runtime_names.throw_, &method) < 0) {
        return nullptr;
    }
    if (method == nullptr) {
        *absent = true;
        return nullptr;
    }
    bool generator = PyGen_CheckExact(delegate) || PyCoro_CheckExact(delegate);
    PyThreadState *tstate = PyThreadState_Get();
    if (generator) {
        compiled_frame_push(tstate, gen->frame);
    }
    gen->running = 1;
    // Stops at the first null: throw(typ), throw(typ, val) or all three.
    PyObject *result = PyObject_CallFunctionObjArgs(method, typ, val, tb, nullptr);
    gen->running = 0;
    if (generator) {
        compiled_frame_pop(tstate, gen->frame, false);
    }
    Py_DECREF(method);
    return result;
}

// iter() of a yield from, as GET_YIELD_FROM_ITER makes it. New reference
// or null.
PyObject *
yield_from_iter(compiled_generator *gen, PyObject *iterable)
{
    if (PyCoro_CheckExact(iterable) || Py_IS_TYPE(iterable, &compiled_coroutine_type)) {
        if (!(compiled_generator_code_flags(gen) & (CO_COROUTINE | CO_ITERABLE_COROUTINE))) {
            PyErr_SetString(
                PyExc_TypeError,
                "cannot 'yield from' a coroutine object in a non-coroutine generator");
            return nullptr;
        }
        return Py_NewRef(iterable);
    }
    if (PyGen_CheckExact(iterable) || Py_IS_TYPE(iterable, &compiled_generator_type)) {
        return Py_NewRef(iterable);
    }
    return PyObject_GetIter(iterable);
}

// A coroutine to `await`: either kind of coroutine, or a generator whose
// code carries CO_ITERABLE_COROUTINE.
bool
is_coroutine(PyObject *object)
{
    if (PyCoro_CheckExact(object) || Py_IS_TYPE(object, &compiled_coroutine_type)) {
        return true;
    }
    if (PyGen_CheckExact(object)) {
        PyCodeObject *code = PyGen_GetCode(reinterpret_cast<PyGenObject *>(object));
        bool iterable = code->co_flags & CO_ITERABLE_COROUTINE;
        Py_DECREF(code);
        return iterable;
    }
    return Py_IS_TYPE(object, &compiled_generator_type) &&
           (compiled_generator_code_flags(as_generator(object)) & CO_ITERABLE_COROUTINE);
}

// The iterator `await` drives, as _PyCoro_GetAwaitableIter and
// GET_AWAITABLE make it. New reference or null.
PyObject *
awaitable_iter(PyObject *awaitable)
{
    PyObject *iter;
    if (is_coroutine(awaitable)) {
        iter = Py_NewRef(awaitable);
    }
    else {
        PyTypeObject *type = Py_TYPE(awaitable);
        unaryfunc getter = type->tp_as_async != nullptr ? type->tp_as_async->am_await : nullptr;
        if (getter == nullptr) {
            PyErr_Format(PyExc_TypeError, "object %.100s can't be used in 'await' expression",
                         type->tp_name);
            return nullptr;
        }
        iter = getter(awaitable);
        if (iter == nullptr) {
            return nullptr;
        }
        // A compiled generator marked by types.coroutine passes, as the
        // interpreter passes it: its wrapper's __await__ hands it out.
        if (is_coroutine(iter) && !Py_IS_TYPE(iter, &compiled_generator_type)) {
            PyErr_SetString(PyExc_TypeError, "__await__() returned a coroutine");
            Py_DECREF(iter);
            return nullptr;
        }
        if (!PyIter_Check(iter)) {
            PyErr_Format(PyExc_TypeError, "__await__() returned non-iterator of type '%.100s'",
                         Py_TYPE(iter)->tp_name);
            Py_DECREF(iter);
            return nullptr;
        }
        return iter;
    }
    // A coroutine suspended in an await of its own is someone else's.
    bool awaited;
    if (Py_IS_TYPE(iter, &compiled_coroutine_type)) {
        awaited = as_generator(iter)->yieldfrom != nullptr;
    }
    else if (PyCoro_CheckExact(iter) &&
             reinterpret_cast<PyCoroObject *>(iter)->cr_frame_state == FRAME_SUSPENDED) {
        PyObject *delegate = PyObject_GetAttr(iter, runtime_names.cr_await);
        if (delegate == nullptr) {
            Py_DECREF(iter);
            return nullptr;
        }
        awaited = delegate != Py_None;
        Py_DECREF(delegate);
    }
    else {
        awaited = false;
    }
    if (awaited) {
        Py_DECREF(iter);
        PyErr_SetString(PyExc_RuntimeError, "coroutine is being awaited already");
        return nullptr;
    }
    return iter;
}

// Ends the body's step with a delegation to `iter` (null: making it failed
// and its error is pending; the body resumes with it).
PyObject *
delegate_to(compiled_generator *gen, int point, PyObject *iter)
{
    gen->point = point;
    gen->signal = GENERATOR_SIGNAL_DELEGATE;
    Py_XSETREF(gen->yieldfrom, iter);
    // The driver ignores what the body returns for a delegation.
    return Py_NewRef(Py_None);
}

} // namespace

// --- Methods the three kinds share ------------------------------------------------

const char compiled_generator_send_doc[] = "send(arg) -> send 'arg' into generator,\nreturn "
                                           "next yielded value or raise StopIteration.";
const char compiled_generator_throw_doc[] =
    "throw(value)\nthrow(type[,value[,tb]])\n\nRaise exception in generator, return next "
    "yielded value or raise\nStopIteration.\nthe (type, val, tb) signature is deprecated, "
    "\nand may be removed in a future version of Python.";
const char compiled_generator_close_doc[] = "close() -> raise GeneratorExit inside generator.";
const char compiled_generator_sizeof_doc[] =
    "gen.__sizeof__() -> size of gen in memory, in bytes";

PySendResult
compiled_generator_am_send(PyObject *self, PyObject *arg, PyObject **result)
{
    return compiled_generator_send_ex2(as_generator(self), arg, false, false, result);
}

PyObject *
compiled_generator_send_method(PyObject *self, PyObject *arg)
{
    return compiled_generator_send_ex(as_generator(self), arg, false, false);
}

PyObject *
compiled_generator_throw_fast(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    return compiled_generator_throw_method(as_generator(self), args, nargs);
}

PyObject *
compiled_generator_close_method(PyObject *self, PyObject *)
{
    return compiled_generator_close(as_generator(self));
}

// --- The driver ---------------------------------------------------------------

PyObject *
compiled_generator_send_ex(compiled_generator *gen, PyObject *arg, bool exc, bool closing)
{
    PyObject *result;
    if (compiled_generator_send_ex2(gen, arg, exc, closing, &result) != PYGEN_RETURN) {
        return result;
    }
    if (gen->kind == GENERATOR_KIND_ASYNC_GENERATOR) {
        PyErr_SetNone(PyExc_StopAsyncIteration);
    }
    else if (result == Py_None) {
        PyErr_SetNone(PyExc_StopIteration);
    }
    else {
        _PyGen_SetStopIterationValue(result);
    }
    Py_DECREF(result);
    return nullptr;
}

PyObject *
compiled_generator_throw(compiled_generator *gen, bool close_on_genexit, PyObject *typ,
                         PyObject *val, PyObject *tb)
{
    // A running generator has no delegate to pass to: the send below
    // reports it as executing.
    PyObject *delegate = gen->running ? nullptr : gen->yieldfrom;
    if (delegate == nullptr) {
        return throw_here(gen, typ, val, tb);
    }
    Py_INCREF(delegate);
    if (close_on_genexit && PyErr_GivenExceptionMatches(typ, PyExc_GeneratorExit)) {
        // Async generators pass close_on_genexit=false: their delegates get
        // the GeneratorExit itself and may await while handling it.
        gen->running = 1;
        int closed = close_delegate(delegate);
        gen->running = 0;
        Py_DECREF(delegate);
        if (closed < 0) {
            return compiled_generator_send_ex(gen, Py_None, true, false);
        }
        return throw_here(gen, typ, val, tb);
    }
    bool absent;
    PyObject *result =
        throw_into_delegate(gen, delegate, close_on_genexit, typ, val, tb, &absent);
    Py_DECREF(delegate);
    if (absent) {
        return throw_here(gen, typ, val, tb);
    }
    if (result == nullptr) {
        // The delegate is done: the body goes on with its value or error.
        Py_CLEAR(gen->yieldfrom);
        PyObject *value;
        if (_PyGen_FetchStopIterationValue(&value) == 0) {
            result = compiled_generator_send_ex(gen, value, false, false);
            Py_DECREF(value);
        }
        else {
            result = compiled_generator_send_ex(gen, Py_None, true, false);
        }
    }
    return result;
}

PyObject *
compiled_generator_throw_method(compiled_generator *gen, PyObject *const *args,
                                Py_ssize_t nargs)
{
    if (!_PyArg_CheckPositional("throw", nargs, 1, 3)) {
        return nullptr;
    }
    if (nargs > 1 && PyErr_WarnEx(PyExc_DeprecationWarning,
                                  "the (type, exc, tb) signature of throw() is deprecated, "
                                  "use the single-arg signature instead.",
                                  1) < 0) {
        return nullptr;
    }
    PyObject *val = nargs > 1 ? args[1] : nullptr;
    PyObject *tb = nargs > 2 ? args[2] : nullptr;
    return compiled_generator_throw(gen, true, args[0], val, tb);
}

PyObject *
compiled_generator_close(compiled_generator *gen)
{
    if (gen->status == GENERATOR_CREATED) {
        finish(gen);
        Py_RETURN_NONE;
    }
    if (gen->status == GENERATOR_FINISHED) {
        Py_RETURN_NONE;
    }
    int closed = 0;
    PyObject *delegate = gen->running ? nullptr : gen->yieldfrom;
    if (delegate != nullptr) {
        Py_INCREF(delegate);
        gen->running = 1;
        closed = close_delegate(delegate);
        gen->running = 0;
        Py_DECREF(delegate);
    }
    if (closed == 0) {
        PyErr_SetNone(PyExc_GeneratorExit);
    }
    PyObject *result = compiled_generator_send_ex(gen, Py_None, true, true);
    if (result != nullptr) {
        Py_DECREF(result);
        PyErr_Format(PyExc_RuntimeError, "%s ignored GeneratorExit",
                     compiled_generator_kind_names[gen->kind]);
        return nullptr;
    }
    if (PyErr_ExceptionMatches(PyExc_StopIteration) ||
        PyErr_ExceptionMatches(PyExc_GeneratorExit)) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    return nullptr;
}

// --- Shared slots and attributes ------------------------------------------------

void
compiled_generator_dealloc(PyObject *self)
{
    compiled_generator *gen = as_generator(self);
    PyObject_GC_UnTrack(self);
    if (gen->weakreflist != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    // A finished one has nothing to finalise.
    if (gen->status != GENERATOR_FINISHED) {
        // The finaliser may resurrect the object, which must then be tracked.
        PyObject_GC_Track(self);
        if (PyObject_CallFinalizerFromDealloc(self) < 0) {
            return;
        }
        PyObject_GC_UnTrack(self);
    }
    drop_frame(gen);
    Py_CLEAR(gen->yieldfrom);
    Py_CLEAR(gen->function);
    Py_CLEAR(gen->name);
    Py_CLEAR(gen->qualname);
    Py_CLEAR(gen->code);
    Py_CLEAR(gen->exc_state.exc_value);
    Py_CLEAR(gen->origin);
    Py_CLEAR(gen->finalizer);
    // The collector's "finalised" mark stays with the memory: a marked
    // object would never be finalised again.
    if (generator_free_count < generator_free_max && !PyObject_GC_IsFinalized(self)) {
        generator_free[generator_free_count++] = gen;
        return;
    }
    PyObject_GC_Del(self);
}

int
compiled_generator_traverse(PyObject *self, visitproc visit, void *arg)
{
    compiled_generator *gen = as_generator(self);
    Py_VISIT(gen->function);
    Py_VISIT(gen->name);
    Py_VISIT(gen->qualname);
    Py_VISIT(gen->code);
    Py_VISIT(reinterpret_cast<PyObject *>(gen->frame));
    Py_VISIT(gen->yieldfrom);
    Py_VISIT(gen->exc_state.exc_value);
    Py_VISIT(gen->origin);
    Py_VISIT(gen->finalizer);
    return 0;
}

// Breaks cycles the finaliser left (a coroutine that was never awaited
// keeps its frame): the generator ends without running its body again.
int
compiled_generator_tp_clear(PyObject *self)
{
    compiled_generator *gen = as_generator(self);
    if (gen->status != GENERATOR_FINISHED) {
        gen->status = GENERATOR_FINISHED;
    }
    drop_frame(gen);
    Py_CLEAR(gen->yieldfrom);
    Py_CLEAR(gen->function);
    Py_CLEAR(gen->exc_state.exc_value);
    Py_CLEAR(gen->finalizer);
    return 0;
}

void
compiled_generator_finalize(PyObject *self)
{
    compiled_generator *gen = as_generator(self);
    if (gen->status == GENERATOR_FINISHED) {
        return;
    }
    PyObject *exc = PyErr_GetRaisedException();
    if (gen->kind == GENERATOR_KIND_ASYNC_GENERATOR && gen->finalizer != nullptr &&
        !gen->closed) {
        // The event loop's hook closes it, asynchronously.
        PyObject *result = PyObject_CallOneArg(gen->finalizer, self);
        if (result == nullptr) {
            PyErr_WriteUnraisable(self);
        }
        Py_XDECREF(result);
        PyErr_SetRaisedException(exc);
        return;
    }
    PyObject *result = nullptr;
    if (gen->kind == GENERATOR_KIND_COROUTINE && gen->status == GENERATOR_CREATED) {
        compiled_coroutine_warn_unawaited(gen);
    }
    else {
        result = compiled_generator_close(gen);
    }
    if (result == nullptr) {
        if (PyErr_Occurred()) {
            PyErr_WriteUnraisable(self);
        }
    }
    else {
        Py_DECREF(result);
    }
    PyErr_SetRaisedException(exc);
}

PyObject *
compiled_generator_sizeof(PyObject *self, PyObject *)
{
    return PyLong_FromSsize_t(Py_TYPE(self)->tp_basicsize);
}

PyObject *
compiled_generator_get_name(PyObject *self, void *)
{
    return Py_NewRef(as_generator(self)->name);
}

int
compiled_generator_set_name(PyObject *self, PyObject *value, void *)
{
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__name__ must be set to a string object");
        return -1;
    }
    Py_XSETREF(as_generator(self)->name, Py_NewRef(value));
    return 0;
}

PyObject *
compiled_generator_get_qualname(PyObject *self, void *)
{
    return Py_NewRef(as_generator(self)->qualname);
}

int
compiled_generator_set_qualname(PyObject *self, PyObject *value, void *)
{
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__qualname__ must be set to a string object");
        return -1;
    }
    Py_XSETREF(as_generator(self)->qualname, Py_NewRef(value));
    return 0;
}

// The code and the frame are audited when read, as the interpreter's are.
PyObject *
compiled_generator_get_code(PyObject *self, void *closure)
{
    if (PySys_Audit("object.__getattr__", "Os", self, static_cast<const char *>(closure)) < 0) {
        return nullptr;
    }
    return Py_NewRef(as_generator(self)->code);
}

PyObject *
compiled_generator_get_frame(PyObject *self, void *closure)
{
    if (PySys_Audit("object.__getattr__", "Os", self, static_cast<const char *>(closure)) < 0) {
        return nullptr;
    }
    compiled_frame *frame = as_generator(self)->frame;
    return Py_NewRef(frame != nullptr ? reinterpret_cast<PyObject *>(frame) : Py_None);
}

PyObject *
compiled_generator_get_running(PyObject *self, void *)
{
    return PyBool_FromLong(as_generator(self)->running);
}

PyObject *
compiled_generator_get_suspended(PyObject *self, void *)
{
    compiled_generator *gen = as_generator(self);
    return PyBool_FromLong(gen->status == GENERATOR_STARTED && !gen->running);
}

PyObject *
compiled_generator_get_delegate(PyObject *self, void *)
{
    compiled_generator *gen = as_generator(self);
    PyObject *delegate = gen->running ? nullptr : gen->yieldfrom;
    return Py_NewRef(delegate != nullptr ? delegate : Py_None);
}

// --- Making them, and what compiled bodies and the patches call -------------------

PyObject *
compiled_generator_new(compiled_function *function, compiled_frame *frame)
{
    compiled_generator_kind kind = GENERATOR_KIND_GENERATOR;
    PyTypeObject *type = &compiled_generator_type;
    if (function->code_flags & CO_COROUTINE) {
        kind = GENERATOR_KIND_COROUTINE;
        type = &compiled_coroutine_type;
    }
    else if (function->code_flags & CO_ASYNC_GENERATOR) {
        kind = GENERATOR_KIND_ASYNC_GENERATOR;
        type = &compiled_async_generator_type;
    }
    // Made before the object: a coroutine dropped unfinished would warn.
    PyObject *origin = nullptr;
    if (kind == GENERATOR_KIND_COROUTINE) {
        PyThreadState *tstate = PyThreadState_Get();
        if (tstate->coroutine_origin_tracking_depth > 0) {
            origin = compiled_coroutine_origin(tstate, tstate->coroutine_origin_tracking_depth);
            if (origin == nullptr) {
                Py_DECREF(frame);
                return nullptr;
            }
        }
    }
    compiled_generator *gen;
    if (generator_free_count > 0) {
        gen = generator_free[--generator_free_count];
        PyObject_InitVar(reinterpret_cast<PyVarObject *>(gen), type, 0);
    }
    else {
        gen = PyObject_GC_NewVar(compiled_generator, type, 0);
        if (gen == nullptr) {
            Py_XDECREF(origin);
            Py_DECREF(frame);
            return nullptr;
        }
    }
    gen->function = Py_NewRef(reinterpret_cast<PyObject *>(function));
    gen->name = Py_NewRef(function->base.func_name);
    gen->qualname = Py_NewRef(function->base.func_qualname);
    gen->code = Py_NewRef(reinterpret_cast<PyObject *>(frame->data.f_code));
    gen->frame = frame;
    frame->generator = reinterpret_cast<PyObject *>(gen);
    gen->yieldfrom = nullptr;
    gen->weakreflist = nullptr;
    gen->exc_state.exc_value = nullptr;
    gen->exc_state.previous_item = nullptr;
    gen->body = function->def->resumable;
    gen->tstate = nullptr;
    gen->origin = origin;
    gen->finalizer = nullptr;
    gen->point = 0;
    gen->kind = kind;
    gen->status = GENERATOR_CREATED;
    gen->signal = GENERATOR_SIGNAL_NONE;
    gen->running = 0;
    gen->hooks_inited = 0;
    gen->closed = 0;
    gen->running_async = 0;
    PyObject_GC_Track(gen);
    return reinterpret_cast<PyObject *>(gen);
}

int
compiled_generator_clear_frame(PyObject *generator)
{
    if (as_generator(generator)->running) {
        PyErr_SetString(PyExc_RuntimeError, "cannot clear an executing frame");
        return -1;
    }
    // As frame.clear() does for the interpreter's generators: finalised
    // (closed, or warned about when it is a coroutine that never ran).
    compiled_generator_finalize(generator);
    return 0;
}

// runtime_yield (compiled.h) writes these.
static_assert(offsetof(compiled_generator, point) == runtime_generator_point_offset &&
              offsetof(compiled_generator, kind) == runtime_generator_kind_offset &&
              offsetof(compiled_generator, signal) == runtime_generator_signal_offset &&
              sizeof(compiled_generator::point) == sizeof(int) &&
              sizeof(compiled_generator::kind) == sizeof(int8_t) &&
              sizeof(compiled_generator::signal) == sizeof(int8_t));
static_assert(GENERATOR_KIND_ASYNC_GENERATOR == runtime_generator_async_kind &&
              GENERATOR_SIGNAL_YIELD == runtime_generator_yield_signal);

PyObject *
runtime_yield_async(PyObject *generator, int point, PyObject *value)
{
    compiled_generator *gen = as_generator(generator);
    // Wrapped, so that asend() tells the body's yields from the awaits that
    // pass through to the event loop.
    PyObject *wrapped = compiled_async_generator_wrap_value(value);
    if (wrapped == nullptr) {
        // Raised at the yield: the body resumes there with the error.
        return delegate_to(gen, point, nullptr);
    }
    gen->point = point;
    gen->signal = GENERATOR_SIGNAL_YIELD;
    return wrapped;
}

PyObject *
runtime_yield_from(PyObject *generator, int point, PyObject *iterable)
{
    compiled_generator *gen = as_generator(generator);
    return delegate_to(gen, point, yield_from_iter(gen, iterable));
}

PyObject *
runtime_await(PyObject *generator, int point, PyObject *awaitable)
{
    return delegate_to(as_generator(generator), point, awaitable_iter(awaitable));
}

PyObject *
runtime_await_special(PyObject *generator, int point, PyObject *awaitable, int role)
{
    PyObject *iter = awaitable_iter(awaitable);
    if (iter == nullptr) {
        PyTypeObject *type = Py_TYPE(awaitable);
        if (role == 3) {
            _PyErr_FormatFromCause(PyExc_TypeError,
                                   "'async for' received an invalid object from __anext__: "
                                   "%.100s",
                                   type->tp_name);
        }
        else if (type->tp_as_async == nullptr || type->tp_as_async->am_await == nullptr) {
            PyErr_Format(PyExc_TypeError,
                         "'async with' received an object from %s that does not implement "
                         "__await__: %.100s",
                         role == 1 ? "__aenter__" : "__aexit__", type->tp_name);
        }
    }
    return delegate_to(as_generator(generator), point, iter);
}

int
runtime_generator_running(PyObject *generator)
{
    return as_generator(generator)->running;
}

int
runtime_generator_status(PyObject *generator)
{
    return as_generator(generator)->status;
}
