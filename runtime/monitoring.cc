// The monitoring events of compiled and module frames, delivered to the
// tools that listen process-wide as the eval loop delivers them for its own
// frames: each tool's callable gets the code and the instruction offset, and
// the value or exception, while the frame is the thread's current one.
#include "runtime/internal.h"

#include "runtime/interpreter_state.h"

#include <bit>

namespace {

// Read until the first frame is made; nothing listens before the library
// runs compiled code.
const uint8_t no_monitors[_PY_MONITORING_UNGROUPED_EVENTS] = {};

// Calls every tool listening to `event`, highest tool first as the
// interpreter does, with (code, offset[, arg]). Nothing while a tool runs:
// the interpreter does not monitor its tools. 0, or -1 with an exception set.
int
fire(PyThreadState *tstate, _PyInterpreterFrame *frame, int event, PyObject *arg)
{
    unsigned tools = compiled_monitors[event];
    if (tools == 0 || tstate->tracing != 0) {
        return 0;
    }
    PyCodeObject *code = frame->f_code;
    Py_ssize_t units = frame->prev_instr - _PyCode_CODE(code);
    PyObject *offset =
        PyLong_FromSsize_t(units * static_cast<Py_ssize_t>(sizeof(_Py_CODEUNIT)));
    if (offset == nullptr) {
        return -1;
    }
    PyObject *args[4] = {nullptr, reinterpret_cast<PyObject *>(code), offset, arg};
    size_t nargs = (arg != nullptr ? 3 : 2) | PY_VECTORCALL_ARGUMENTS_OFFSET;
    int result = 0;
    while (tools != 0) {
        int tool = static_cast<int>(std::bit_width(tools)) - 1;
        tools &= ~(1u << tool);
        PyObject *callable = runtime_interpreter_monitor(tstate->interp, tool, event);
        if (callable == nullptr) {
            continue;
        }
        int what = tstate->what_event;
        tstate->what_event = event;
        tstate->tracing++;
        // A tool's DISABLE is not kept: compiled code has no instruction of
        // its own to switch off.
        PyObject *answer = PyObject_Vectorcall(callable, args + 1, nargs, nullptr);
        tstate->tracing--;
        tstate->what_event = what;
        if (answer == nullptr) {
            result = -1;
            break;
        }
        Py_DECREF(answer);
    }
    Py_DECREF(offset);
    return result;
}

// An event about the pending exception, which it takes out for the tools
// and puts back; a tool's failure replaces it.
int
fire_about_exception(PyThreadState *tstate, _PyInterpreterFrame *frame, int event)
{
    PyObject *exc = PyErr_GetRaisedException();
    int result = fire(tstate, frame, event, exc);
    if (result == 0) {
        PyErr_SetRaisedException(exc);
    }
    else {
        Py_XDECREF(exc);
    }
    return result;
}

} // namespace

const uint8_t *compiled_monitors = no_monitors;

void
compiled_monitoring_init(void)
{
    // The library runs in the main interpreter only.
    if (compiled_monitors == no_monitors) [[unlikely]] {
        compiled_monitors = runtime_interpreter_monitors(PyInterpreterState_Main());
    }
}

int
compiled_monitor_enter(PyThreadState *tstate, _PyInterpreterFrame *frame, int event)
{
    if (event == PY_MONITORING_EVENT_PY_THROW) {
        return fire_about_exception(tstate, frame, event);
    }
    return fire(tstate, frame, event, nullptr);
}

int
compiled_monitor_yield(PyThreadState *tstate, _PyInterpreterFrame *frame, PyObject *value)
{
    return fire(tstate, frame, PY_MONITORING_EVENT_PY_YIELD, value);
}

PyObject *
compiled_monitor_leave(PyThreadState *tstate, _PyInterpreterFrame *frame, PyObject *result)
{
    if (result != nullptr) {
        if (fire(tstate, frame, PY_MONITORING_EVENT_PY_RETURN, result) == 0) {
            return result;
        }
        // The tool's exception leaves the frame as the body's would.
        Py_DECREF(result);
        if (frame->frame_obj != nullptr && Py_TYPE(frame->frame_obj) == &compiled_frame_type) {
            compiled_frame_add_traceback(reinterpret_cast<compiled_frame *>(frame->frame_obj));
        }
    }
    fire_about_exception(tstate, frame, PY_MONITORING_EVENT_PY_UNWIND);
    return nullptr;
}
