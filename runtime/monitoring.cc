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

static_assert(runtime_call_event == PY_MONITORING_EVENT_CALL &&
              runtime_line_event == PY_MONITORING_EVENT_LINE &&
              runtime_raise_event == PY_MONITORING_EVENT_RAISE &&
              runtime_handled_event == PY_MONITORING_EVENT_EXCEPTION_HANDLED &&
              runtime_reraise_event == PY_MONITORING_EVENT_RERAISE);

// Calls each of `tools` (a bit each) registered for `event`, highest tool
// first as the interpreter does, with args[1..nargs] (args[0] is free for
// the callee). Nothing while a tool runs: the interpreter does not monitor
// its tools. 0, or -1 with an exception set.
int
call_tools(PyThreadState *tstate, int event, unsigned tools, PyObject **args, size_t nargs)
{
    if (tools == 0 || tstate->tracing != 0) {
        return 0;
    }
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
        PyObject *answer = PyObject_Vectorcall(callable, args + 1,
                                               nargs | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
        tstate->tracing--;
        tstate->what_event = what;
        if (answer == nullptr) {
            return -1;
        }
        Py_DECREF(answer);
    }
    return 0;
}

// The frame's instruction offset in bytes, as tools get it. New reference.
PyObject *
offset_of(_PyInterpreterFrame *frame)
{
    Py_ssize_t units = frame->prev_instr - _PyCode_CODE(frame->f_code);
    return PyLong_FromSsize_t(units * static_cast<Py_ssize_t>(sizeof(_Py_CODEUNIT)));
}

// Calls every tool listening to `event` with (code, offset[, arg[, arg2]]).
int
fire(PyThreadState *tstate, _PyInterpreterFrame *frame, int event, PyObject *arg,
     PyObject *arg2 = nullptr)
{
    // C_RETURN and C_RAISE go to the tools that listen to calls.
    unsigned tools =
        compiled_monitors[event < _PY_MONITORING_UNGROUPED_EVENTS ? event
                                                                  : PY_MONITORING_EVENT_CALL];
    if (tools == 0 || tstate->tracing != 0) {
        return 0;
    }
    PyObject *offset = offset_of(frame);
    if (offset == nullptr) {
        return -1;
    }
    PyObject *args[5] = {nullptr, reinterpret_cast<PyObject *>(frame->f_code), offset, arg,
                         arg2};
    size_t nargs = arg2 != nullptr ? 4 : arg != nullptr ? 3 : 2;
    int result = call_tools(tstate, event, tools, args, nargs);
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

int
compiled_monitor_stop_iteration(PyThreadState *tstate, _PyInterpreterFrame *frame,
                                PyObject *delegate, PyObject *value)
{
    if (!PyGen_Check(delegate) && !PyObject_TypeCheck(delegate, &PyCoro_Type)) {
        return 0;
    }
    PyErr_SetObject(PyExc_StopIteration, value);
    if (fire_about_exception(tstate, frame, PY_MONITORING_EVENT_STOP_ITERATION) < 0) {
        return -1;
    }
    PyErr_Clear();
    return 0;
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

// --- Line, exception and call events of compiled bodies ---------------------

int
runtime_frame_line_event(PyObject *frame_object, int line, int how)
{
    auto *frame = reinterpret_cast<compiled_frame *>(frame_object);
    int previous = frame->base.f_lineno;
    runtime_frame_set_line(frame_object, line);
    unsigned tools = compiled_monitors[PY_MONITORING_EVENT_LINE];
    PyThreadState *tstate = frame->tstate;
    if (tools == 0 || tstate == nullptr || tstate->tracing != 0) {
        return 0;
    }
    if (line == previous) {
        if (how == runtime_line_plain) {
            return 0;
        }
        // A loop turning on its line: the tracer hears it (the interpreter's
        // backward jump), monitoring tools do not.
        if (how == runtime_line_loop) {
            tools &= 1u << PY_MONITORING_SYS_TRACE_ID;
        }
    }
    PyObject *number = PyLong_FromLong(line);
    if (number == nullptr) {
        return -1;
    }
    PyObject *args[3] = {nullptr, reinterpret_cast<PyObject *>(frame->data.f_code), number};
    int result = call_tools(tstate, PY_MONITORING_EVENT_LINE, tools, args, 2);
    Py_DECREF(number);
    // The tracer's line event leaves the frame's line at 0 for the eval
    // loop to compute again; a compiled frame keeps its line there.
    frame->base.f_lineno = line;
    return result;
}

void
runtime_frame_exception_event(PyObject *frame_object, int event)
{
    auto *frame = reinterpret_cast<compiled_frame *>(frame_object);
    PyThreadState *tstate = frame->tstate;
    if (tstate == nullptr || !PyErr_Occurred()) {
        return;
    }
    fire_about_exception(tstate, &frame->data, event);
}

namespace {

// sys.monitoring.MISSING: the argument of a call event without arguments.
// The interpreter does not export its own; borrowed, kept for good.
PyObject *
missing_argument(void)
{
    static PyObject *missing;
    if (missing == nullptr) {
        PyObject *sys = PyImport_ImportModule("sys");
        if (sys == nullptr) {
            return nullptr;
        }
        PyObject *monitoring = PyObject_GetAttrString(sys, "monitoring");
        Py_DECREF(sys);
        if (monitoring == nullptr) {
            return nullptr;
        }
        missing = PyObject_GetAttrString(monitoring, "MISSING");
        Py_DECREF(monitoring);
    }
    return missing;
}

// Whether the interpreter runs `callable` as a Python frame of its own
// (no C_RETURN or C_RAISE event then): a function, or a method of one.
bool
runs_as_frame(PyObject *callable)
{
    if (PyMethod_Check(callable)) {
        callable = PyMethod_GET_FUNCTION(callable);
    }
    return PyFunction_Check(callable) || Py_IS_TYPE(callable, &compiled_function_type);
}

} // namespace

PyObject *
runtime_call_monitored(PyObject *frame_object, PyObject *callable, PyObject *const *args,
                       size_t nargsf, PyObject *kwnames, bool method)
{
    auto *frame = reinterpret_cast<compiled_frame *>(frame_object);
    PyThreadState *tstate = frame->tstate;
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    PyObject *first = nargs > 0 ? args[0] : missing_argument();
    if (first == nullptr) {
        return nullptr;
    }
    if (fire(tstate, &frame->data, PY_MONITORING_EVENT_CALL, callable, first) < 0) {
        return nullptr;
    }
    PyObject *result =
        method ? runtime_fast::call_method(frame_object, callable, args, nargs, kwnames)
               : runtime_fast::call(frame_object, callable, args, nargsf, kwnames);
    if (runs_as_frame(callable)) {
        return result;
    }
    if (result == nullptr) {
        PyObject *exc = PyErr_GetRaisedException();
        int failed = fire(tstate, &frame->data, PY_MONITORING_EVENT_C_RAISE, callable, first);
        if (failed == 0) {
            PyErr_SetRaisedException(exc);
        }
        else {
            Py_XDECREF(exc);
        }
        return nullptr;
    }
    if (fire(tstate, &frame->data, PY_MONITORING_EVENT_C_RETURN, callable, first) < 0) {
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}
