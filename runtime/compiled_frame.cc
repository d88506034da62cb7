// compiled_frame: the frame of a compiled body.
//
// While a body runs, its frame's interpreter-frame data is linked into the
// thread's frame chain, so sys._getframe, tracebacks of callees, warnings and
// the frame-walking tools of the standard library see it between its caller
// and its callees. The data lives inside the object and never moves: the
// object is its own frame object, and a frame somebody keeps past the call
// stays valid with its locals, as an interpreter frame does.
#include "runtime/internal.h"

#include <cstddef>

// compiled.h reads the line and the slots inline, at these offsets.
static_assert(offsetof(compiled_frame, base.f_lineno) == runtime_frame_line_offset);
static_assert(offsetof(compiled_frame, tstate) == runtime_frame_thread_offset);
static_assert(offsetof(compiled_frame, position) == runtime_frame_position_offset);
static_assert(offsetof(compiled_frame, lines) == runtime_frame_lines_offset);
static_assert(offsetof(compiled_frame, data.prev_instr) == runtime_frame_instruction_offset);
static_assert(offsetof(compiled_frame, data.localsplus) == runtime_frame_slots_offset);

namespace {

_Py_CODEUNIT *
first_traceable(PyCodeObject *code)
{
    // Earlier instructions would make the frame "incomplete", and every
    // frame walker would skip it.
    return _PyCode_CODE(code) + code->_co_firsttraceable;
}

// Frames nobody holds any more wait here, by their number of slots, for the
// next new frame of that size: a function's idle frame serves one call at a
// time, these the others (recursion, generators of one function alive side
// by side).
constexpr int frame_free_sizes = 16;
constexpr int frame_free_max = 8;
compiled_frame *frame_free[frame_free_sizes][frame_free_max];
int frame_free_count[frame_free_sizes];

// --- The type ------------------------------------------------------------------

int
frame_traverse(PyObject *self, visitproc visit, void *arg)
{
    auto *frame = reinterpret_cast<compiled_frame *>(self);
    Py_VISIT(frame->base.f_back);
    Py_VISIT(frame->base.f_trace);
    Py_VISIT(frame->data.f_funcobj);
    Py_VISIT(frame->data.f_locals);
    for (int i = 0; i < frame->nslots; i++) {
        Py_VISIT(frame->data.localsplus[i]);
    }
    return 0;
}

int
frame_tp_clear(PyObject *self)
{
    auto *frame = reinterpret_cast<compiled_frame *>(self);
    Py_CLEAR(frame->base.f_back);
    Py_CLEAR(frame->base.f_trace);
    // A generator's frame is its generator's to release: the body may still
    // be resumed to close it and must find its slots.
    if (frame->generator == nullptr && frame->data.owner != FRAME_OWNED_BY_THREAD) {
        compiled_frame_clear_slots(frame);
    }
    return 0;
}

void
frame_dealloc(PyObject *self)
{
    auto *frame = reinterpret_cast<compiled_frame *>(self);
    PyObject_GC_UnTrack(self);
    Py_TRASHCAN_BEGIN(self, frame_dealloc);
    compiled_frame_clear_slots(frame);
    Py_CLEAR(frame->base.f_back);
    Py_CLEAR(frame->base.f_trace);
    Py_CLEAR(frame->data.f_funcobj);
    PyCodeObject *code = frame->data.f_code;
    frame->data.f_code = nullptr;
    int nslots = frame->nslots;
    if (nslots < frame_free_sizes && frame_free_count[nslots] < frame_free_max) {
        frame_free[nslots][frame_free_count[nslots]++] = frame;
    }
    else {
        PyObject_GC_Del(self);
    }
    // The code last: clearing the slots may still report through it.
    Py_XDECREF(code);
    Py_TRASHCAN_END;
}

// frame.clear(): the interpreter's version would treat the frame's data as
// its own (and a generator's as an interpreter generator's).
PyObject *
frame_clear_method(PyObject *self, PyObject *)
{
    auto *frame = reinterpret_cast<compiled_frame *>(self);
    if (frame->generator != nullptr) {
        if (compiled_generator_clear_frame(frame->generator) < 0) {
            return nullptr;
        }
        Py_RETURN_NONE;
    }
    if (frame->data.owner == FRAME_OWNED_BY_THREAD) {
        PyErr_SetString(PyExc_RuntimeError, "cannot clear an executing frame");
        return nullptr;
    }
    Py_CLEAR(frame->base.f_trace);
    compiled_frame_clear_slots(frame);
    // Cleared, as the interpreter marks its frames: its views of the frame
    // then read no slot (a free variable's would be read unchecked). Such a
    // frame is never a function's idle frame again.
    frame->data.stacktop = 0;
    Py_RETURN_NONE;
}

PyObject *
frame_sizeof(PyObject *self, PyObject *)
{
    auto *frame = reinterpret_cast<compiled_frame *>(self);
    Py_ssize_t size =
        Py_TYPE(self)->tp_basicsize +
        static_cast<Py_ssize_t>(frame->nslots) * static_cast<Py_ssize_t>(sizeof(PyObject *));
    return PyLong_FromSsize_t(size);
}

PyObject *
frame_get_trace_opcodes(PyObject *self, void *)
{
    return PyBool_FromLong(reinterpret_cast<compiled_frame *>(self)->base.f_trace_opcodes);
}

// The frame type's setter reads the value unchecked, so deleting the
// attribute would crash; compiled bodies have no opcodes to trace.
int
frame_set_trace_opcodes(PyObject *self, PyObject *value, void *)
{
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "cannot delete attribute");
        return -1;
    }
    if (!PyBool_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "attribute value type must be bool");
        return -1;
    }
    reinterpret_cast<compiled_frame *>(self)->base.f_trace_opcodes =
        static_cast<char>(value == Py_True);
    return 0;
}

PyGetSetDef frame_getset[] = {
    {"f_trace_opcodes", frame_get_trace_opcodes, frame_set_trace_opcodes, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef frame_methods[] = {
    {"clear", frame_clear_method, METH_NOARGS,
     PyDoc_STR("F.clear(): clear most references held by the frame")},
    {"__sizeof__", frame_sizeof, METH_NOARGS,
     PyDoc_STR("F.__sizeof__() -> size of F in memory, in bytes")},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

// Base: the interpreter's frame type, with its whole object prefix and real
// frame data (see internal.h). Dealloc, traverse and clear are the type's
// own because the data sits after fields of ours, clear() because the
// base's would treat a generator's frame as an interpreter generator's, and
// f_trace_opcodes because the base's crashes on deletion.
PyTypeObject compiled_frame_type = {
    .ob_base = {PyObject_HEAD_INIT(nullptr) 0},
    .tp_name = "compiled_frame",
    .tp_basicsize = sizeof(compiled_frame),
    .tp_itemsize = sizeof(PyObject *),
    .tp_dealloc = frame_dealloc,
    .tp_repr = nullptr, // the frame type's
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_traverse = frame_traverse,
    .tp_clear = frame_tp_clear,
    .tp_methods = frame_methods,
    .tp_getset = frame_getset, // the rest are the frame type's
    .tp_base = nullptr,        // set when readied
};

compiled_frame *
compiled_frame_new(PyObject *function, PyCodeObject *code, int nslots)
{
    if (nslots < code->co_nlocalsplus) {
        PyErr_BadInternalCall();
        return nullptr;
    }
    compiled_monitoring_init();
    compiled_frame *frame;
    if (nslots < frame_free_sizes && frame_free_count[nslots] > 0) {
        frame = frame_free[nslots][--frame_free_count[nslots]];
        PyObject_InitVar(reinterpret_cast<PyVarObject *>(frame), &compiled_frame_type, nslots);
    }
    else {
        frame = PyObject_GC_NewVar(compiled_frame, &compiled_frame_type, nslots);
        if (frame == nullptr) {
            return nullptr;
        }
    }
    // The allocation wrote the item count over f_back: every field is set here.
    frame->base.f_back = nullptr;
    frame->base.f_frame = &frame->data;
    frame->base.f_trace = nullptr;
    frame->base.f_lineno = code->co_firstlineno;
    frame->base.f_trace_lines = 1;
    frame->base.f_trace_opcodes = 0;
    frame->base.f_fast_as_locals = 0;
    frame->base._f_frame_data[0] = nullptr;
    frame->generator = nullptr;
    frame->tstate = nullptr;
    frame->nslots = nslots;
    frame->position = -1;
    frame->reraised = false;
    frame->lines.first_instruction = first_traceable(code);
    frame->lines.first = code->co_firstlineno;
    frame->lines.count = compiled_code_lines(code);
    frame->data.f_code = reinterpret_cast<PyCodeObject *>(Py_NewRef(code));
    frame->data.previous = nullptr;
    compiled_frame_attach(frame, function);
    frame->data.f_locals = nullptr;
    // Borrowed: the object is its own frame object, always set so that the
    // interpreter never makes a second one pointing into this data.
    frame->data.frame_obj = &frame->base;
    frame->data.prev_instr = first_traceable(code);
    // The interpreter sees the code's locals; the temporaries are the body's.
    frame->data.stacktop = code->co_nlocalsplus;
    frame->data.return_offset = 0;
    frame->data.owner = FRAME_OWNED_BY_FRAME_OBJECT;
    for (int i = 0; i < nslots; i++) {
        frame->data.localsplus[i] = nullptr;
    }
    PyObject_GC_Track(frame);
    return frame;
}

PyFrameObject *
runtime_frame_below(PyFrameObject *frame)
{
    PyObject *pending = PyErr_GetRaisedException();
    PyFrameObject *back = PyFrame_GetBack(frame);
    if (back == nullptr) {
        // Only a failed allocation of that frame object gets here; the
        // frame then ends its chain, as the interpreter's own frames do.
        PyErr_Clear();
    }
    PyErr_SetRaisedException(pending);
    return back;
}

void
compiled_frame_add_traceback(compiled_frame *frame)
{
    PyObject *exc = PyErr_GetRaisedException();
    if (exc == nullptr) {
        return;
    }
    // The interpreter's traceback constructor accepts only its own frame
    // type, so the entry is made here. The failed operation's position
    // gives the entry's instruction, whose line and columns the printers
    // show; without one, a last instruction of -1 makes every printer show
    // tb_lineno, the line the body set.
    int position = frame->position;
    frame->position = -1;
    PyTracebackObject *entry = PyObject_GC_New(PyTracebackObject, &PyTraceBack_Type);
    if (entry == nullptr) {
        PyErr_Clear();
        PyErr_SetRaisedException(exc);
        return;
    }
    PyObject *next = PyException_GetTraceback(exc); // new reference or null
    entry->tb_next = reinterpret_cast<PyTracebackObject *>(next);
    entry->tb_frame = reinterpret_cast<PyFrameObject *>(Py_NewRef(&frame->base));
    entry->tb_lasti = -1;
    entry->tb_lineno = frame->base.f_lineno;
    if (position >= 0 && position < compiled_code_positions(frame->data.f_code)) {
        entry->tb_lasti = position * static_cast<int>(sizeof(_Py_CODEUNIT));
        entry->tb_lineno = PyCode_Addr2Line(frame->data.f_code, entry->tb_lasti);
    }
    PyObject_GC_Track(entry);
    if (PyException_SetTraceback(exc, reinterpret_cast<PyObject *>(entry)) < 0) {
        PyErr_Clear();
    }
    Py_DECREF(entry);
    PyErr_SetRaisedException(exc);
}

void
compiled_frame_leave_traceback(compiled_frame *frame)
{
    if (frame->reraised) {
        frame->reraised = false;
        return;
    }
    compiled_frame_add_traceback(frame);
}

PyObject *
runtime_frame_function(PyObject *frame)
{
    return reinterpret_cast<compiled_frame *>(frame)->data.f_funcobj;
}

PyObject *
runtime_compiled_frame_globals(PyObject *frame)
{
    return reinterpret_cast<compiled_frame *>(frame)->data.f_globals;
}
