// Shared between the files of runtime/ only: the layouts of the compiled
// objects and the operations the runtime's types use on each other.
#pragma once

#include <Python.h>
#include <frameobject.h>

#define Py_BUILD_CORE 1
#include <internal/pycore_frame.h>
#include <internal/pycore_instruments.h>
#undef Py_BUILD_CORE

#include <cstdint>
#include <cstring>

#include "runtime/compiled.h"
#include "runtime/runtime.h"

// --- compiled_frame (compiled_frame.cc) ---------------------------------------
//
// The interpreter's traceback printer, PyFrame_GetCode, PyFrame_GetBack and
// the frame type's descriptors read a frame object's fields and its f_frame
// data unchecked, so the frame keeps the whole frame-object prefix and real
// interpreter-frame data, placed after the runtime's own fields. The slots
// (locals, free-variable cells, temporaries) follow the data.
struct compiled_frame {
    PyFrameObject base; // base.f_frame == &data; base._f_frame_data unused
    // The generator, coroutine or async generator whose body runs in this
    // frame (borrowed: the generator owns the frame), or null.
    PyObject *generator;
    // The thread the frame was last pushed on: the body's calls read it
    // instead of the thread-local lookup (a generator may resume elsewhere).
    PyThreadState *tstate;
    int nslots; // data.localsplus holds nslots (>= co_nlocalsplus)
    // The position (runtime_frame_set_position) of the operation that just
    // failed, for the traceback entry made next, or -1. Read and reset there.
    int position;
    // The body let a handled exception go again (runtime_frame_reraise_out):
    // it leaves without a new traceback entry. Read and reset on the way out.
    bool reraised;
    runtime_frame_lines lines; // of data.f_code, for runtime_frame_set_line
    _PyInterpreterFrame data;  // last: its localsplus runs on
};

// A frame for `code` with `nslots` empty slots (at least co_nlocalsplus),
// belonging to `function` (a compiled_function: its globals and builtins;
// held strongly as the data's function object). GC-tracked, not pushed.
// New reference, or null with an exception set.
compiled_frame *compiled_frame_new(PyObject *function, PyCodeObject *code, int nslots);

// The frame object of the first complete frame below the frame (a compiled
// frame or a module frame), while the chain still leads there. New
// reference, or null at the bottom. A pending exception is kept: pops run on
// error paths.
PyFrameObject *runtime_frame_below(PyFrameObject *frame);

// --- Monitoring (monitoring.cc) ----------------------------------------------------
//
// Profilers and tracers (sys.setprofile, sys.settrace, cProfile and other
// sys.monitoring tools) learn of frames through the interpreter's monitoring
// events, which the eval loop fires for its frames. Compiled frames fire the
// start and end events of a frame the same way; their bodies fire no line or
// instruction events.

// The interpreter's global monitors (see interpreter_state.h); all zero until
// the first compiled frame is made.
extern const uint8_t *compiled_monitors;

// Whether any tool listens to a frame's start or end: one test per push.
inline bool
compiled_monitoring_active(void)
{
    // PY_START, PY_RESUME, PY_RETURN and PY_YIELD are events 0 to 3,
    // PY_UNWIND and PY_THROW 12 and 13.
    static_assert(PY_MONITORING_EVENT_PY_START == 0 && PY_MONITORING_EVENT_PY_YIELD == 3 &&
                  PY_MONITORING_EVENT_PY_UNWIND == 12 && PY_MONITORING_EVENT_PY_THROW == 13);
    uint32_t starts_and_ends;
    uint16_t unwinds_and_throws;
    std::memcpy(&starts_and_ends, compiled_monitors, sizeof starts_and_ends);
    std::memcpy(&unwinds_and_throws, compiled_monitors + PY_MONITORING_EVENT_PY_UNWIND,
                sizeof unwinds_and_throws);
    return (starts_and_ends | unwinds_and_throws) != 0;
}

// Points compiled_monitors at the interpreter's (once; cheap afterwards).
void compiled_monitoring_init(void);

// A frame starts or resumes: PY_START, PY_RESUME, or PY_THROW with the
// exception pending (it stays pending unless a tool fails). The frame is the
// thread's current one. 0, or -1 with the tool's exception set.
int compiled_monitor_enter(PyThreadState *tstate, _PyInterpreterFrame *frame, int event);

// A frame suspends, yielding `value` (borrowed): PY_YIELD. 0, or -1 with the
// tool's exception set, which the body then gets where it yielded.
int compiled_monitor_yield(PyThreadState *tstate, _PyInterpreterFrame *frame, PyObject *value);

// A frame ends with `result` (stolen): PY_RETURN with the value, or
// PY_UNWIND with the pending exception when it is null. The frame is still
// the thread's current one. `result`, or null with an exception set (a
// tool's failure drops the value and unwinds the frame with it).
PyObject *compiled_monitor_leave(PyThreadState *tstate, _PyInterpreterFrame *frame,
                                 PyObject *result);

// Makes the frame the thread's current frame (it must not be on a chain).
// Inline: every call and every resume pushes and pops one.
inline void
compiled_frame_push(PyThreadState *tstate, compiled_frame *frame)
{
    if (frame->data.owner != FRAME_OWNED_BY_FRAME_OBJECT) [[unlikely]] {
        Py_FatalError("a compiled frame pushed twice");
    }
    // While linked, the chain gives f_back.
    Py_CLEAR(frame->base.f_back);
    _PyCFrame *cframe = tstate->cframe;
    frame->data.previous = cframe->current_frame;
    // Owned by the thread: frame.clear() refuses an executing frame.
    frame->data.owner = FRAME_OWNED_BY_THREAD;
    cframe->current_frame = &frame->data;
    frame->tstate = tstate;
}

// Takes it off again; it must be the current frame. A pending exception is
// kept. Pass `keep_back` only when somebody else holds the frame, so that it
// outlives the call (a traceback, sys._getframe): it then keeps the frame
// below as f_back, which may make that frame's object. Without it the frame
// has no f_back (a cached call frame, a suspended generator's frame).
inline void
compiled_frame_pop(PyThreadState *tstate, compiled_frame *frame, bool keep_back)
{
    _PyCFrame *cframe = tstate->cframe;
    if (cframe->current_frame != &frame->data) [[unlikely]] {
        Py_FatalError("a compiled frame popped out of order");
    }
    PyFrameObject *back = keep_back ? runtime_frame_below(&frame->base) : nullptr;
    cframe->current_frame = frame->data.previous;
    frame->data.previous = nullptr; // f_back alone leads down from here on
    frame->data.owner = FRAME_OWNED_BY_FRAME_OBJECT;
    frame->base.f_back = back;
}

// Releases every slot and the f_locals dictionary.
inline void
compiled_frame_clear_slots(compiled_frame *frame)
{
    PyObject **slots = frame->data.localsplus;
    const int nslots = frame->nslots;
    for (int i = 0; i < nslots; i++) {
        Py_CLEAR(slots[i]);
    }
    Py_CLEAR(frame->data.f_locals);
    frame->base.f_fast_as_locals = 0;
}

// Releases every slot, the f_locals dictionary, f_trace, f_back and the
// function, and puts the line back to the code's first line: an idle frame
// holds nothing but its code, so a function's cached frame makes no cycle.
// The next call's frame starts as a new one would.
[[gnu::always_inline]] inline void
compiled_frame_clear(compiled_frame *frame)
{
    compiled_frame_clear_slots(frame);
    Py_CLEAR(frame->base.f_trace);
    Py_CLEAR(frame->base.f_back);
    Py_CLEAR(frame->data.f_funcobj);
    frame->data.f_globals = nullptr;
    frame->data.f_builtins = nullptr;
    frame->base.f_lineno = frame->data.f_code->co_firstlineno;
    frame->data.prev_instr = frame->lines.first_instruction;
    frame->base.f_trace_lines = 1;
    frame->base.f_trace_opcodes = 0;
}

// Readies a cleared frame for a call of `function` (a compiled_function,
// held strongly; its globals and builtins borrowed, as in the interpreter's
// frames: the function holds them).
inline void
compiled_frame_attach(compiled_frame *frame, PyObject *function)
{
    auto *func = reinterpret_cast<PyFunctionObject *>(function);
    frame->data.f_funcobj = Py_NewRef(function);
    frame->data.f_globals = func->func_globals;
    frame->data.f_builtins = func->func_builtins;
}

// Adds an entry for the frame at its current line to the pending
// exception's traceback. The exception stays pending (a failure to add the
// entry loses the entry, never the exception).
void compiled_frame_add_traceback(compiled_frame *frame);
// The same for the exception a body returned with, unless the body raised it
// again (`reraised`), as the interpreter's re-raise adds no entry.
void compiled_frame_leave_traceback(compiled_frame *frame);

// The number of lines the placeholder instructions of `code` stand on
// (code.cc): 1 for code not made by runtime_make_code_object.
int compiled_code_lines(PyCodeObject *code);
// The number of positions it has instructions for: 0 for other code.
int compiled_code_positions(PyCodeObject *code);

// --- compiled_function (function.cc) ------------------------------------------
//
// A fully initialised function-object prefix: the function type's
// descriptors (__code__, __defaults__, __dict__, __name__, ...) read and
// write it, and interpreter code that reads a frame's function object finds a
// function there.
struct compiled_function {
    PyFunctionObject base;
    const runtime_function_def *def;
    // The code object the function was made with: the parameter names that
    // keywords bind to, and the frames' code when __code__ no longer fits.
    PyCodeObject *code;
    // The frame of the last call, kept for the next one while nobody else
    // holds it. Never on a chain when only this holds it.
    compiled_frame *frame_cache;
    // The shape of the parameters, fixed when the function is made: a later
    // __code__ assignment cannot change what the body reads.
    int argcount; // positional, including positional-only
    int posonlyargcount;
    int kwonlyargcount;
    int code_flags; // CO_VARARGS, CO_VARKEYWORDS, kind bits
    int nlocals;    // the slots before the closure's cells: locals and cell variables
    int nfree;      // len(co_freevars)
    int nslots;     // co_nlocalsplus + def->temporaries
    // The keyword-only defaults as last looked up (kwonlyargcount entries,
    // borrowed), good while __kwdefaults__ is the dict kwdefaults_seen at
    // version kwdefaults_version: calls then skip the lookups.
    PyObject **kwdefault_values;
    PyObject *kwdefaults_seen;
    uint64_t kwdefaults_version;
};

// A finished generator's frame (stolen): it becomes the idle frame of the
// generator's function, for the next generator, unless somebody else holds
// it or the function has one.
void compiled_function_reuse_frame(PyObject *function, compiled_frame *frame);

// --- Argument binding (binding.cc) ----------------------------------------------
//
// A call's arguments go into the empty slots of its frame as new references,
// checked in the order the interpreter checks them, so that a call with
// several faults reports the one a Python function would report. On failure
// what was bound stays in the slots for the caller to release. The common
// call is inline here: it is most of a call.

// Every change of a dict gives it a new version, unique in the interpreter.
inline uint64_t
compiled_dict_version(PyObject *dict)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return reinterpret_cast<PyDictObject *>(dict)->ma_version_tag;
#pragma GCC diagnostic pop
}

// Any call: the parameters in co_varnames order, the *args tuple, the
// **kwargs dict. 0, or -1 with an exception set.
int compiled_bind_arguments(compiled_function *function, PyObject **slots,
                            PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

// The keyword-only parameters no keyword gave, looked up one by one in
// __kwdefaults__, and kept for later calls when the lookups found them all
// and changed nothing. 0, or -1 with an exception set.
int compiled_look_up_keyword_only_defaults(compiled_function *function, PyObject **slots);

// The keyword-only parameters no keyword gave, from __kwdefaults__ as it
// is now: as last looked up while the dict did not change since.
[[gnu::always_inline]] inline int
compiled_bind_keyword_only_defaults(compiled_function *function, PyObject **slots)
{
    PyObject *kwdefaults = function->base.func_kwdefaults;
    if (kwdefaults == nullptr || kwdefaults != function->kwdefaults_seen ||
        compiled_dict_version(kwdefaults) != function->kwdefaults_version) [[unlikely]] {
        return compiled_look_up_keyword_only_defaults(function, slots);
    }
    PyObject **cached = function->kwdefault_values;
    PyObject **kwonly = slots + function->argcount;
    for (int i = 0; i < function->kwonlyargcount; i++) {
        if (kwonly[i] == nullptr) {
            kwonly[i] = Py_NewRef(cached[i]);
        }
    }
    return 0;
}

// The call's arguments and the closure's cells.
[[gnu::always_inline]] inline int
compiled_bind_call(compiled_function *function, PyObject **slots, PyObject *const *args,
                   Py_ssize_t nargs, PyObject *kwnames)
{
    // The common call: every positional parameter given, no keywords.
    if (kwnames == nullptr && nargs == function->argcount &&
        !(function->code_flags & (CO_VARARGS | CO_VARKEYWORDS))) [[likely]] {
        for (Py_ssize_t i = 0; i < nargs; i++) {
            slots[i] = Py_NewRef(args[i]);
        }
        if (function->kwonlyargcount > 0 &&
            compiled_bind_keyword_only_defaults(function, slots) < 0) {
            return -1;
        }
    }
    else if (compiled_bind_arguments(function, slots, args, nargs, kwnames) < 0) {
        return -1;
    }
    PyObject *closure = function->base.func_closure;
    for (int i = 0; i < function->nfree; i++) {
        slots[function->nlocals + i] = Py_NewRef(PyTuple_GET_ITEM(closure, i));
    }
    return 0;
}

// --- compiled_generator family (resumable.cc: the driver they share;
//     generator.cc, coroutine.cc, async_generator.cc: the types)
//
// One layout for generators, coroutines and async generators. The types sit
// on the interpreter's generator types, whose slots and descriptors read their
// own layout, so each type gives its own for every one of them. The object
// starts as a variable-size one with ob_size kept 0: the base types' item size
// is inherited, and object.__sizeof__ reads ob_size.
enum compiled_generator_kind : int8_t {
    GENERATOR_KIND_GENERATOR,
    GENERATOR_KIND_COROUTINE,
    GENERATOR_KIND_ASYNC_GENERATOR,
};

// How the body ended its step (set by runtime_yield and friends).
enum compiled_generator_signal : int8_t {
    GENERATOR_SIGNAL_NONE,     // returned its value or raised
    GENERATOR_SIGNAL_YIELD,    // suspended, yielding its result
    GENERATOR_SIGNAL_DELEGATE, // delegates to `yieldfrom` (null: its error is pending)
};

struct compiled_generator {
    PyObject_VAR_HEAD
    PyObject *function; // the compiled_function called
    PyObject *name;
    PyObject *qualname;
    PyObject *code;
    compiled_frame *frame; // null once finished
    PyObject *yieldfrom;   // the delegate of yield from / await, or null
    PyObject *weakreflist;
    // The exception handled in the body; tstate->exc_info while it runs.
    _PyErr_StackItem exc_state;
    runtime_resumable_body body;
    // The thread the body runs on, while it runs: what it resumes in turn
    // (a loop over a generator, a delegate) needs no lookup of its own.
    PyThreadState *tstate;
    PyObject *origin;    // coroutines: cr_origin, or null
    PyObject *finalizer; // async generators: the asyncgen hooks' finalizer
    int point;           // where the body resumes
    compiled_generator_kind kind;
    compiled_generator_status status;
    compiled_generator_signal signal;
    char running;       // the body (or its delegate) executes
    char hooks_inited;  // async generators: firstiter called, finalizer taken
    char closed;        // async generators: aclose() began or the end was seen
    char running_async; // async generators: an asend/athrow is in progress
};

inline compiled_generator *
as_generator(PyObject *object)
{
    return reinterpret_cast<compiled_generator *>(object);
}

inline int
compiled_generator_code_flags(compiled_generator *gen)
{
    return reinterpret_cast<PyCodeObject *>(gen->code)->co_flags;
}

// What the messages call each kind, by compiled_generator_kind.
inline constexpr const char *compiled_generator_kind_names[] = {"generator", "coroutine",
                                                                "async generator"};

// A new generator, coroutine or async generator (by the code flags of
// `function`) whose body runs in `frame`, which holds the bound arguments.
// Steals `frame`. New reference, or null with an exception set.
PyObject *compiled_generator_new(compiled_function *function, compiled_frame *frame);

// frame.clear() on a generator's frame: finalises the generator as the
// interpreter's frame.clear() does (closes it; a coroutine that never ran
// warns instead), an error when it is running. 0, or -1 with an exception set.
int compiled_generator_clear_frame(PyObject *generator);

// The driver, shared by the three kinds; each follows the interpreter's
// generator protocol (gen_send_ex2, gen_send_ex, _gen_throw, gen_close).
// `arg` null is next(): no check of the sent value; `exc`: an exception is
// pending and is thrown in; `closing`: close() is asking (a finished
// coroutine then raises nothing).
//
// Runs the body from where it is until it suspends or ends: `arg` is the
// value sent in (borrowed); with `exc`, the pending exception is thrown in.
// `tstate` is the current thread's state when the caller knows it, else null.
PySendResult compiled_generator_resume(compiled_generator *gen, PyObject *arg, bool exc,
                                       PyObject **result, PyThreadState *tstate = nullptr);

// A step with the protocol's checks first. Inline: every step of a for loop
// over a generator and of an await makes them.
inline PySendResult
compiled_generator_send_ex2(compiled_generator *gen, PyObject *arg, bool exc, bool closing,
                            PyObject **result, PyThreadState *tstate = nullptr)
{
    *result = nullptr;
    if (gen->status == GENERATOR_CREATED && arg != nullptr && arg != Py_None) {
        PyErr_Format(PyExc_TypeError, "can't send non-None value to a just-started %s",
                     compiled_generator_kind_names[gen->kind]);
        return PYGEN_ERROR;
    }
    if (gen->running) {
        PyErr_Format(PyExc_ValueError, "%s already executing",
                     compiled_generator_kind_names[gen->kind]);
        return PYGEN_ERROR;
    }
    if (gen->status == GENERATOR_FINISHED) {
        if (gen->kind == GENERATOR_KIND_COROUTINE && !closing) {
            PyErr_SetString(PyExc_RuntimeError, "cannot reuse already awaited coroutine");
        }
        else if (arg != nullptr && !exc) {
            // send() to an exhausted generator returns; next() stops.
            *result = Py_NewRef(Py_None);
            return PYGEN_RETURN;
        }
        return PYGEN_ERROR;
    }
    return compiled_generator_resume(gen, arg != nullptr ? arg : Py_None, exc, result, tstate);
}

// The same, with a return value turned into StopIteration (StopAsyncIteration
// for async generators). New reference or null.
PyObject *compiled_generator_send_ex(compiled_generator *gen, PyObject *arg, bool exc,
                                     bool closing);
// tp_iternext of generators: next(), a return value other than None in
// the StopIteration.
PyObject *compiled_generator_iternext(PyObject *self);
// Throws (typ, val, tb) in as throw() does, passing it on to the delegate.
PyObject *compiled_generator_throw(compiled_generator *gen, bool close_on_genexit,
                                   PyObject *typ, PyObject *val, PyObject *tb);
// The throw() method: throw(exc) and the deprecated throw(typ, val, tb).
PyObject *compiled_generator_throw_method(compiled_generator *gen, PyObject *const *args,
                                          Py_ssize_t nargs);
// close(): None, or null with an exception set.
PyObject *compiled_generator_close(compiled_generator *gen);

// Methods and the send slot that generators and coroutines share.
PySendResult compiled_generator_am_send(PyObject *self, PyObject *arg, PyObject **result);
PyObject *compiled_generator_send_method(PyObject *self, PyObject *arg);
PyObject *compiled_generator_throw_fast(PyObject *self, PyObject *const *args,
                                        Py_ssize_t nargs);
PyObject *compiled_generator_close_method(PyObject *self, PyObject *unused);

// A METH_FASTCALL function as a method table takes it.
template <auto function>
PyCFunction
runtime_fastcall()
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function));
}

// Slots and attributes the three types share. A getset's closure is the
// attribute's name where the getter needs it.
void compiled_generator_dealloc(PyObject *self);
int compiled_generator_traverse(PyObject *self, visitproc visit, void *arg);
int compiled_generator_tp_clear(PyObject *self);
void compiled_generator_finalize(PyObject *self);
PyObject *compiled_generator_sizeof(PyObject *self, PyObject *unused);
PyObject *compiled_generator_get_name(PyObject *self, void *closure);
int compiled_generator_set_name(PyObject *self, PyObject *value, void *closure);
PyObject *compiled_generator_get_qualname(PyObject *self, void *closure);
int compiled_generator_set_qualname(PyObject *self, PyObject *value, void *closure);
PyObject *compiled_generator_get_code(PyObject *self, void *closure);
PyObject *compiled_generator_get_frame(PyObject *self, void *closure);
PyObject *compiled_generator_get_running(PyObject *self, void *closure);
PyObject *compiled_generator_get_suspended(PyObject *self, void *closure);
PyObject *compiled_generator_get_delegate(PyObject *self, void *closure);

// The doc strings of the methods the family shares, in the generators'
// words (coroutines have their own).
extern const char compiled_generator_send_doc[];
extern const char compiled_generator_throw_doc[];
extern const char compiled_generator_close_doc[];
extern const char compiled_generator_sizeof_doc[];

// generator.cc: what readying the generator type leaves to do (see there).
// 0, or -1 with an exception set.
int compiled_generator_type_readied(void);

// coroutine.cc: cr_origin of a coroutine made now, (filename, line, name)
// of the frames that made it, innermost first, `depth` deep. New reference
// or null.
PyObject *compiled_coroutine_origin(PyThreadState *tstate, int depth);
// The "never awaited" warning of a coroutine dropped before it ran. Raises
// nothing.
void compiled_coroutine_warn_unawaited(compiled_generator *coroutine);
// What __await__ gives (a compiled_coroutine_wrapper).
PyObject *compiled_coroutine_wrapper_new(compiled_generator *coroutine);
// An awaitable that finishes at once with `value` (a compiled_aiter_wrapper):
// for an async-iteration step that has its value already. New reference.
PyObject *compiled_aiter_wrapper_new(PyObject *value);

// async_generator.cc: a value yielded by an async generator's body, on its
// way out to the asend or athrow awaiting it. New reference, or null.
PyObject *compiled_async_generator_wrap_value(PyObject *value);

// --- Names (names.cc) -------------------------------------------------------------
//
// The interned names the runtime looks up, made once by runtime_ready_types
// and read directly afterwards, as the interpreter's own identifiers are: a
// lookup on a hot path cannot fail for want of its name.
struct runtime_name_table {
    PyObject *builtins;                 // "__builtins__"
    PyObject *import;                   // "__import__", what an import statement calls
    PyObject *doc;                      // "__doc__"
    PyObject *module;                   // "__name__", the module a function is in
    PyObject *close;                    // a delegate's close()
    PyObject *throw_;                   // a delegate's throw()
    PyObject *cr_await;                 // an interpreter coroutine's delegate
    PyObject *warnings;                 // the module of the unawaited warning
    PyObject *warn_unawaited_coroutine; // and its function
    PyObject *metaclass;                // the class builder's keyword
    PyObject *mro_entries;              // "__mro_entries__", a base's replacement
    PyObject *prepare;                  // "__prepare__", a metaclass's namespace
    PyObject *enter;                    // "__enter__" of a with statement
    PyObject *exit;                     // and "__exit__"
    PyObject *aenter;                   // "__aenter__" of an async with statement
    PyObject *aexit;                    // and "__aexit__"
    PyObject *all;                      // "__all__", what `import *` takes
    PyObject *dict;                     // "__dict__", else
    PyObject *annotations;              // "__annotations__" of a module or class
    PyObject *new_;                     // "__new__", made a staticmethod by the class builder
    PyObject *init_subclass;            // "__init_subclass__", made a classmethod
    PyObject *class_getitem;            // "__class_getitem__", made a classmethod
};
extern runtime_name_table runtime_names;

// Makes them (once). 0, or -1 with an exception set.
int runtime_make_names(void);

// --- Recursion (recursion.cc) ------------------------------------------------------
//
// A compiled call or resumption counts one Python frame, as the interpreter's
// do, so that sys.setrecursionlimit bounds compiled recursion; and it runs
// on the C stack, which is guarded by measuring what is left of it rather
// than by a count: a count that fits the interpreter's frames is too high
// for a small thread stack and too low for a large limit.

// The lowest stack address at which the thread may still enter compiled
// code. All ones until the thread first checks, so that the first check
// takes the slow path and locates the stack.
extern thread_local std::uintptr_t compiled_stack_floor [[gnu::tls_model("initial-exec")]];

// The slow path of compiled_enter_recursion's stack check: 0 when the call
// may go on, -1 with RecursionError set.
int compiled_stack_exhausted(PyThreadState *tstate, std::uintptr_t position);
// RecursionError for Python recursion, the count undone; always false.
bool compiled_python_recursion_error(PyThreadState *tstate);

// True when a call may go on; false with RecursionError set and nothing
// counted. compiled_leave_recursion undoes it. While the error is being
// made, the interpreter's headroom applies.
[[gnu::always_inline]] inline bool
compiled_enter_recursion(PyThreadState *tstate)
{
    if (tstate->py_recursion_remaining-- <= 0 &&
        !(tstate->recursion_headroom && tstate->py_recursion_remaining >= -50)) [[unlikely]] {
        return compiled_python_recursion_error(tstate);
    }
    auto position = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (position < compiled_stack_floor && compiled_stack_exhausted(tstate, position) < 0)
        [[unlikely]] {
        tstate->py_recursion_remaining++;
        return false;
    }
    return true;
}

inline void
compiled_leave_recursion(PyThreadState *tstate)
{
    tstate->py_recursion_remaining++;
}
