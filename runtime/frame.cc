// The module frame and its traceback entries.
//
// The frame is a frame object of the interpreter's own type, made by
// PyFrame_New, so tracebacks and every frame check accept it. Its
// interpreter-frame data lives inside the object itself. Pushing links that
// data into the thread's frame chain, owned by the thread, with the object as
// its frame object; popping unlinks it, gives it back to the object and fixes
// f_back. The data never lives anywhere but in the object, so a frame that
// someone keeps past the pop cannot dangle.
#include "runtime/internal.h"

namespace {

_PyInterpreterFrame *
frame_data(PyObject *frame)
{
    return reinterpret_cast<PyFrameObject *>(frame)->f_frame;
}

// PyFrame_New takes the builtins from the globals' __builtins__; the module
// frame has the builtins dictionary it is given. The frame data borrows its
// builtins from its function, so the function holds them.
int
use_builtins(_PyInterpreterFrame *data, PyObject *builtins)
{
    if (data->f_builtins == builtins) {
        return 0;
    }
    if (data->f_funcobj == nullptr || !PyFunction_Check(data->f_funcobj)) {
        PyErr_SetString(PyExc_SystemError, "module frame without a function");
        return -1;
    }
    auto *function = reinterpret_cast<PyFunctionObject *>(data->f_funcobj);
    Py_SETREF(function->func_builtins, Py_NewRef(builtins));
    data->f_builtins = builtins;
    return 0;
}

// The module frame's start and end for profilers and tracers: its pushes
// and pops cannot fail, so a tool's failure is reported as unraisable. At
// the end, a pending exception is the frame's own: it unwinds.
void
monitor_module_frame(PyObject *frame, bool start)
{
    PyThreadState *tstate = PyThreadState_Get();
    _PyInterpreterFrame *data = frame_data(frame);
    if (start) {
        if (compiled_monitor_enter(tstate, data, PY_MONITORING_EVENT_PY_START) < 0) {
            PyErr_WriteUnraisable(frame);
        }
        return;
    }
    if (PyErr_Occurred()) {
        PyObject *exc = PyErr_GetRaisedException();
        PyErr_SetRaisedException(Py_NewRef(exc));
        compiled_monitor_leave(tstate, data, nullptr);
        PyObject *now = PyErr_GetRaisedException();
        if (now != exc) {
            PyErr_SetRaisedException(now);
            PyErr_WriteUnraisable(frame);
        }
        else {
            Py_DECREF(now);
        }
        PyErr_SetRaisedException(exc);
        return;
    }
    PyObject *result = compiled_monitor_leave(tstate, data, Py_NewRef(Py_None));
    if (result == nullptr) {
        PyErr_WriteUnraisable(frame);
    }
    Py_XDECREF(result);
}

} // namespace

PyObject *
runtime_make_module_frame(PyObject *code, PyObject *globals, PyObject *builtins)
{
    if (!PyCode_Check(code) || !PyDict_Check(globals) || !PyDict_Check(builtins)) {
        PyErr_BadInternalCall();
        return nullptr;
    }
    compiled_monitoring_init();
    PyFrameObject *frame = PyFrame_New(
        PyThreadState_Get(), reinterpret_cast<PyCodeObject *>(code), globals, globals);
    if (frame == nullptr) {
        return nullptr;
    }
    if (use_builtins(frame->f_frame, builtins) < 0) {
        Py_DECREF(frame);
        return nullptr;
    }
    return reinterpret_cast<PyObject *>(frame);
}

void
runtime_push_frame(PyThreadState *tstate, PyObject *frame)
{
    _PyInterpreterFrame *data = frame_data(frame);
    if (data->owner != FRAME_OWNED_BY_FRAME_OBJECT) {
        Py_FatalError("the frame is already on a frame chain");
    }
    // The chain gives f_back while pushed; a link from an earlier pop is stale.
    Py_CLEAR(reinterpret_cast<PyFrameObject *>(frame)->f_back);
    data->previous = tstate->cframe->current_frame;
    // With no frame object set, the interpreter would make a second one that
    // points into this data and outlives it.
    data->frame_obj = reinterpret_cast<PyFrameObject *>(Py_NewRef(frame));
    // Owned by the thread: frame.clear() refuses an executing frame.
    data->owner = FRAME_OWNED_BY_THREAD;
    tstate->cframe->current_frame = data;
    if (compiled_monitoring_active()) [[unlikely]] {
        monitor_module_frame(frame, true);
    }
}

void
runtime_pop_frame(PyThreadState *tstate, PyObject *frame)
{
    _PyInterpreterFrame *data = frame_data(frame);
    if (tstate->cframe->current_frame != data) {
        Py_FatalError("the frame is not the thread's current frame");
    }
    if (compiled_monitoring_active()) [[unlikely]] {
        monitor_module_frame(frame, false);
    }
    PyFrameObject *back = runtime_frame_below(reinterpret_cast<PyFrameObject *>(frame));
    tstate->cframe->current_frame = data->previous;
    data->previous = nullptr; // f_back alone leads down from here on
    data->owner = FRAME_OWNED_BY_FRAME_OBJECT;
    data->frame_obj = nullptr;
    reinterpret_cast<PyFrameObject *>(frame)->f_back = back;
    Py_DECREF(frame); // the chain's reference; the caller still holds one
}

PyObject *
runtime_add_traceback(PyObject *traceback, PyObject *frame, int line)
{
    PyObject *next = traceback != nullptr ? traceback : Py_None;
    // A last instruction of -1 makes the printers show tb_lineno instead of a
    // line from the code's line table.
    return PyObject_CallFunction(reinterpret_cast<PyObject *>(&PyTraceBack_Type), "OOii", next,
                                 frame, -1, line);
}
