// The runtime's interface for compiled code: what a compiled module's native
// bodies are written against. Every object made here is an object of one of
// the runtime's types (runtime.h). Calls, attribute accesses and operators
// take the inline paths below, which do what the interpreter's specialised
// instructions do for the common cases and use its own API for the rest.
//
// A plain function's body runs with its frame pushed as the thread's current
// frame. Its locals are runtime_frame_locals(frame): the parameters bound as
// Python binds them, in the order of co_varnames (positional, keyword-only,
// then the *args tuple and the **kwargs dict where the code has them), the
// other local variables (null until set), the cell variables that are not
// parameters, the cells of the function's closure (one per co_freevars
// name): the code's co_localsplusnames, as the interpreter lays out its own
// frames. Then `temporaries` slots of the body's own. The runtime releases
// them all when the call ends.
//
// A generator, coroutine or asynchronous generator (code flags 0x20, 0x80,
// 0x200) has a resumable body instead. Calling the function binds the
// arguments into a frame of its own and returns the new object; each resume
// calls the body with that frame pushed, the point it last suspended at (0 at
// the start) and the value sent in, or null when an exception was thrown in
// there (or raised by what it awaited): the exception is then pending and the
// body handles it or returns null. Locals that must survive a suspension
// live in the frame's slots. The body ends a step by returning one of:
//   runtime_yield(generator, point, value)        suspends, yielding value
//   runtime_yield_from(generator, point, iterable) delegates to iter(iterable)
//   runtime_await(generator, point, awaitable)     delegates as `await` does
//   any other value: the return value; null: the exception raised out.
// After a delegation the body is resumed at `point` with the delegate's
// return value, or with its exception pending (also when no delegate could be
// made: iter() or __await__ failed). `point` is the body's own number, never
// 0. The three take borrowed references.
//
// A body owns what it calls with, as the interpreter's value stack does: it
// holds a strong reference to the callable and to every argument it passes
// (to a call, an operator, an attribute access, runtime_raise, runtime_yield
// and the rest) for the whole call, never a borrowed slot. The callee may run
// Python code that rebinds the slot (through f_locals and
// PyFrame_LocalsToFast, or a debugger) and drop the slot's reference while
// it still runs. The one exception is an operator's fast path (the
// `operands` flag below): it may take a slot's value borrowed because it runs
// no Python code, and its generic path holds references of its own.
#pragma once

#include <Python.h>

#include <cmath>

#include "runtime/attribute_cache.h"
#include "runtime/interpreter_state.h"
#include "runtime/runtime.h"

// --- Functions -------------------------------------------------------------

// New reference, or null with an exception set.
typedef PyObject *(*runtime_function_body)(PyObject *frame);
typedef PyObject *(*runtime_resumable_body)(PyObject *generator, PyObject *frame, int point,
                                            PyObject *sent);

// What a compiled function runs; static storage, one per function.
struct runtime_function_def {
    runtime_function_body body;       // plain functions
    runtime_resumable_body resumable; // generator, coroutine, async generator
    int temporaries;                  // extra frame slots for the body
};

// A compiled_function running `def` with the code object's names, counts and
// flags (runtime_make_code_object). `globals` is the module's dictionary;
// `defaults` a tuple, `kwdefaults` a dict, `closure` a tuple of compiled
// cells (one per free variable), `doc` and `annotations` any object: each may
// be null (absent). Its builtins and __module__ come from the globals as for
// a Python function. New reference, or null with an exception set.
PyObject *runtime_function_new(const runtime_function_def *def, PyObject *code,
                               PyObject *globals, PyObject *defaults, PyObject *kwdefaults,
                               PyObject *closure, PyObject *doc, PyObject *annotations);

// A compiled_method binding `function` to `self`. New reference or null.
PyObject *runtime_method_new(PyObject *function, PyObject *self);

// --- Frames ----------------------------------------------------------------

// Where a compiled frame keeps the line its body is at and the body's slots:
// byte offsets into the frame object, checked against the layout in
// runtime/compiled_frame.cc. A body sets its line at every line, so the two
// accessors below are inline.
inline constexpr Py_ssize_t runtime_frame_line_offset = 40;
inline constexpr Py_ssize_t runtime_frame_thread_offset = 64;
inline constexpr Py_ssize_t runtime_frame_position_offset = 76;
inline constexpr Py_ssize_t runtime_frame_lines_offset = 88;
inline constexpr Py_ssize_t runtime_frame_instruction_offset = 160;
inline constexpr Py_ssize_t runtime_frame_slots_offset = 176;

// The instructions of a frame's code that stand one on each line of the
// body (see runtime_make_code_object), from the code's first line on.
struct runtime_frame_lines {
    _Py_CODEUNIT *first_instruction;
    int first; // the line of the first instruction
    int count; // lines with an instruction of their own, at least 1
};

// The frame's slots (see above). Borrowed storage, valid while the frame is.
inline PyObject **
runtime_frame_locals(PyObject *frame)
{
    return reinterpret_cast<PyObject **>(reinterpret_cast<char *>(frame) +
                                         runtime_frame_slots_offset);
}

// The line the body is at: what f_lineno and traceback entries show. The
// frame's instruction position follows, so that what reads the frame's
// position instead (inspect.stack, faulthandler, tracemalloc) sees the same
// line; a line the code has no instruction for gets the nearest one.
inline void
runtime_frame_set_line(PyObject *frame, int line)
{
    char *base = reinterpret_cast<char *>(frame);
    *reinterpret_cast<int *>(base + runtime_frame_line_offset) = line;
    const auto *lines =
        reinterpret_cast<const runtime_frame_lines *>(base + runtime_frame_lines_offset);
    // A line before the first wraps around to a large index.
    unsigned index = static_cast<unsigned>(line) - static_cast<unsigned>(lines->first);
    if (index >= static_cast<unsigned>(lines->count)) [[unlikely]] {
        index = line < lines->first ? 0 : static_cast<unsigned>(lines->count - 1);
    }
    *reinterpret_cast<_Py_CODEUNIT **>(base + runtime_frame_instruction_offset) =
        lines->first_instruction + index;
}

// An operation failed at the code's position `index` (see
// runtime_make_code_object): the traceback entry made for the exception
// next names it, with its columns. Written on error paths only, so that the
// line set above stays the one store a line costs.
inline void
runtime_frame_set_position(PyObject *frame, int index)
{
    *reinterpret_cast<int *>(reinterpret_cast<char *>(frame) + runtime_frame_position_offset) =
        index;
}

// The function whose call made the frame (borrowed). Its globals:
// runtime_compiled_frame_globals (runtime.h).
PyObject *runtime_frame_function(PyObject *frame);

// --- Calls -----------------------------------------------------------------
// What the interpreter's specialised call instructions do: a compiled
// function entered directly, builtin functions and method descriptors of
// the common conventions called through their C function, anything else
// through its vectorcall. The results and errors are those of
// PyObject_Vectorcall. A body passes its own frame: the thread the frame
// runs on spares the thread-local lookups of the generic path.

// The thread the frame's body runs on (set at each push of the frame).
inline PyThreadState *
runtime_frame_thread(PyObject *frame)
{
    return *reinterpret_cast<PyThreadState **>(reinterpret_cast<char *>(frame) +
                                               runtime_frame_thread_offset);
}

// A compiled_function's vectorcall, on the thread `tstate`.
PyObject *runtime_call_compiled(PyThreadState *tstate, PyObject *function,
                                PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

namespace runtime_fast {

// A METH_O or METH_NOARGS function: `arg` null for the latter. Not charged
// to the interpreter's C recursion count: recursion back into compiled code
// meets the compiled call's checks of the Python depth and the C stack.
inline PyObject *
call_c(PyCFunction function, PyObject *self, PyObject *arg)
{
    return function(self, arg);
}

} // namespace runtime_fast

// callable(*args) with the keywords `kwnames` names (the last values),
// as PyObject_Vectorcall(callable, args, nargsf, kwnames).
inline PyObject *
runtime_call(PyObject *frame, PyObject *callable, PyObject *const *args, size_t nargsf,
             PyObject *kwnames)
{
    using namespace runtime_fast;
    PyTypeObject *type = Py_TYPE(callable);
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (type == &compiled_function_type) {
        return runtime_call_compiled(runtime_frame_thread(frame), callable, args, nargs,
                                     kwnames);
    }
    // A compiled function bound to self, with the slot ahead of the
    // arguments free for self.
    if (type == &compiled_method_type && (nargsf & PY_VECTORCALL_ARGUMENTS_OFFSET)) {
        auto *method = reinterpret_cast<PyMethodObject *>(callable);
        if (Py_IS_TYPE(method->im_func, &compiled_function_type)) {
            PyObject **shifted = const_cast<PyObject **>(args) - 1;
            PyObject *saved = shifted[0];
            shifted[0] = method->im_self;
            PyObject *result = runtime_call_compiled(
                runtime_frame_thread(frame), method->im_func, shifted, nargs + 1, kwnames);
            shifted[0] = saved;
            return result;
        }
    }
    // Only the exact flags: METH_METHOD, METH_COEXIST and the rest take the
    // generic path.
    if (type == &PyCFunction_Type) {
        int flags = PyCFunction_GET_FLAGS(callable);
        PyCFunction function = PyCFunction_GET_FUNCTION(callable);
        auto *any = reinterpret_cast<void (*)(void)>(function);
        PyObject *self = PyCFunction_GET_SELF(callable);
        if (flags == (METH_FASTCALL | METH_KEYWORDS)) {
            return reinterpret_cast<_PyCFunctionFastWithKeywords>(any)(self, args, nargs,
                                                                       kwnames);
        }
        if (kwnames == nullptr) {
            if (flags == METH_O && nargs == 1) {
                return call_c(function, self, args[0]);
            }
            if (flags == METH_FASTCALL) {
                return reinterpret_cast<_PyCFunctionFast>(any)(self, args, nargs);
            }
            if (flags == METH_NOARGS && nargs == 0) {
                return call_c(function, self, nullptr);
            }
        }
    }
    vectorcallfunc call = PyVectorcall_Function(callable);
    if (call != nullptr) {
        return call(callable, args, nargsf, kwnames);
    }
    return PyObject_Vectorcall(callable, args, nargsf, kwnames);
}

// A method that runtime_load_method found unbound, called with self as
// args[0] (counted in nargs). A method descriptor whose type is exactly
// self's is called through its C function; another self takes the generic
// path and its TypeError.
inline PyObject *
runtime_call_method(PyObject *frame, PyObject *method, PyObject *const *args, Py_ssize_t nargs,
                    PyObject *kwnames)
{
    using namespace runtime_fast;
    PyTypeObject *type = Py_TYPE(method);
    if (type == &compiled_function_type) {
        return runtime_call_compiled(runtime_frame_thread(frame), method, args, nargs, kwnames);
    }
    if (type == &PyMethodDescr_Type && Py_IS_TYPE(args[0], PyDescr_TYPE(method))) {
        PyMethodDef *def = reinterpret_cast<PyMethodDescrObject *>(method)->d_method;
        auto *function = reinterpret_cast<void (*)(void)>(def->ml_meth);
        int flags = def->ml_flags;
        if (kwnames == nullptr) {
            if (flags == METH_O && nargs == 2) {
                return call_c(def->ml_meth, args[0], args[1]);
            }
            if (flags == METH_FASTCALL) {
                return reinterpret_cast<_PyCFunctionFast>(function)(args[0], args + 1,
                                                                    nargs - 1);
            }
            if (flags == METH_NOARGS && nargs == 1) {
                return call_c(def->ml_meth, args[0], nullptr);
            }
        }
        if (flags == (METH_FASTCALL | METH_KEYWORDS)) {
            return reinterpret_cast<_PyCFunctionFastWithKeywords>(function)(args[0], args + 1,
                                                                            nargs - 1, kwnames);
        }
    }
    return runtime_call(frame, method, args, static_cast<size_t>(nargs), kwnames);
}

// --- Cells -----------------------------------------------------------------

// A compiled_cell holding `value` (null: empty). New reference or null.
PyObject *runtime_cell_new(PyObject *value);
// The cell's value (borrowed), or null when empty (no exception set).
PyObject *runtime_cell_get(PyObject *cell);
// Stores `value` (null empties it).
void runtime_cell_set(PyObject *cell, PyObject *value);

// --- Optimization level ----------------------------------------------------
// The interpreter's level (-O, -OO: sys.flags.optimize), read at start-up.
// As its cached bytecode of each level, compiled code runs `assert` only at
// level 0 (where __debug__ is True) and keeps docstrings below level 2.
extern int runtime_optimization_level;

inline int
runtime_asserts_run(void)
{
    return runtime_optimization_level == 0;
}

inline int
runtime_docstrings_kept(void)
{
    return runtime_optimization_level < 2;
}

// A function's docstring at this level: `doc`, or null for none (borrowed).
inline PyObject *
runtime_docstring(PyObject *doc)
{
    return runtime_docstrings_kept() ? doc : nullptr;
}

// --- Exceptions ------------------------------------------------------------

// `raise value`: an exception class is called, an instance raised as it is;
// anything else raises TypeError. Always returns null.
PyObject *runtime_raise(PyObject *value);

// --- Resumable bodies ------------------------------------------------------

// Where a generator keeps the point its body resumes at, its kind and how
// the body ended its step: byte offsets and values checked against the
// layout in runtime/resumable.cc. A yield is inline: a generator makes one
// for every item.
inline constexpr Py_ssize_t runtime_generator_point_offset = 128;
inline constexpr Py_ssize_t runtime_generator_kind_offset = 132;
inline constexpr Py_ssize_t runtime_generator_signal_offset = 134;
inline constexpr int8_t runtime_generator_async_kind = 2;
inline constexpr int8_t runtime_generator_yield_signal = 1;

// An asynchronous generator's yield: the value is wrapped for asend().
PyObject *runtime_yield_async(PyObject *generator, int point, PyObject *value);

inline PyObject *
runtime_yield(PyObject *generator, int point, PyObject *value)
{
    char *base = reinterpret_cast<char *>(generator);
    if (*reinterpret_cast<int8_t *>(base + runtime_generator_kind_offset) ==
        runtime_generator_async_kind) [[unlikely]] {
        return runtime_yield_async(generator, point, value);
    }
    *reinterpret_cast<int *>(base + runtime_generator_point_offset) = point;
    *reinterpret_cast<int8_t *>(base + runtime_generator_signal_offset) =
        runtime_generator_yield_signal;
    return Py_NewRef(value);
}
PyObject *runtime_yield_from(PyObject *generator, int point, PyObject *iterable);
PyObject *runtime_await(PyObject *generator, int point, PyObject *awaitable);
// runtime_await of what __aenter__ (`role` 1), __aexit__ (2) or __anext__
// (3) returned, with the interpreter's message when it is no awaitable.
PyObject *runtime_await_special(PyObject *generator, int point, PyObject *awaitable, int role);

// --- Loops -----------------------------------------------------------------

// The next item of a for loop's iterator into `*item` (new reference): 1;
// 0 once it is exhausted (a StopIteration it raised is cleared); -1 with
// the error set. `generator` is the running body's own generator, null in a
// plain function's body. A compiled generator is resumed directly, as the
// interpreter resumes its own: its end makes no StopIteration.
int runtime_generator_next(PyObject *generator, PyObject *iterator, PyObject **item);
int runtime_iteration_ended(void);

// The interpreter's list and tuple iterators (one shape) and its range
// iterator, checked against its own headers in generator.cc: a loop takes
// their next item inline, as the interpreter's specialised loops do, and
// leaves their end to their own tp_iternext.
struct runtime_sequence_iterator {
    PyObject_HEAD
    Py_ssize_t index;
    PyObject *sequence; // null once exhausted
};
struct runtime_range_iterator {
    PyObject_HEAD
    long start;
    long step;
    long len;
};

inline int
runtime_for_iter(PyObject *generator, PyObject *iterator, PyObject **item)
{
    PyTypeObject *type = Py_TYPE(iterator);
    if (type == &PyListIter_Type) {
        auto *it = reinterpret_cast<runtime_sequence_iterator *>(iterator);
        if (it->sequence != nullptr && it->index < PyList_GET_SIZE(it->sequence)) [[likely]] {
            *item = Py_NewRef(PyList_GET_ITEM(it->sequence, it->index));
            it->index++;
            return 1;
        }
    }
    else if (type == &PyRangeIter_Type) {
        auto *it = reinterpret_cast<runtime_range_iterator *>(iterator);
        if (it->len > 0) [[likely]] {
            long value = it->start;
            // The step past the last item may wrap, as it does in the interpreter.
            it->start = static_cast<long>(static_cast<unsigned long>(value) +
                                          static_cast<unsigned long>(it->step));
            it->len--;
            *item = PyLong_FromLong(value);
            return *item != nullptr ? 1 : -1;
        }
    }
    else if (type == &PyTupleIter_Type) {
        auto *it = reinterpret_cast<runtime_sequence_iterator *>(iterator);
        if (it->sequence != nullptr && it->index < PyTuple_GET_SIZE(it->sequence)) [[likely]] {
            *item = Py_NewRef(PyTuple_GET_ITEM(it->sequence, it->index));
            it->index++;
            return 1;
        }
    }
    else if (type == &compiled_generator_type) {
        return runtime_generator_next(generator, iterator, item);
    }
    *item = type->tp_iternext(iterator);
    if (*item != nullptr) [[likely]] {
        return 1;
    }
    return runtime_iteration_ended();
}

// --- Operations of generated code --------------------------------------------
// What the compiler's output needs beyond the interpreter's API (compiler/).
// Each returns a new reference or null, or 0/-1, with an exception set on
// failure, and borrows its arguments.

// A loop's back edge serves what the interpreter announces in its eval
// breaker word (a signal's handler, KeyboardInterrupt, pending calls, a
// scheduled collection, another thread's request for the lock, an
// asynchronous exception) as the eval loop does at its own back edges:
//     if (runtime_pending() && runtime_handle_pending() < 0) goto error;
// One load and a branch while nothing is pending. The word lives in
// interpreter_state.c; the first slow path locates it.
static inline bool
runtime_pending()
{
    return __builtin_expect(__atomic_load_n(runtime_eval_breaker, __ATOMIC_RELAXED) != 0, 0);
}

// The global or builtin `name` as the frame's code sees it: the globals,
// then the function's builtins; NameError when neither has it.
PyObject *runtime_load_global(PyObject *frame, PyObject *name);
// The same through a cache of the call site's own (zero-initialised static
// storage), valid while neither the globals nor the builtins change.
struct runtime_global_cache {
    uint64_t globals_version;
    uint64_t builtins_version;
    PyObject *value; // borrowed from one of the two
};
PyObject *runtime_load_global_cached(PyObject *frame, PyObject *name,
                                     runtime_global_cache *cache);

// UnboundLocalError for a local variable read or deleted before it is set.
void runtime_raise_unbound_local(PyObject *name);
// NameError for a free variable whose cell is empty.
void runtime_raise_unbound_free(PyObject *name);

// Cell variables (co_cellvars): a variable that nested scopes read lives in
// its slot as a cell, made on entry from what the slot held (a parameter's
// argument), and nested functions get those cells in their closure. The
// cell is the interpreter's own (PyCell_New): its views of a frame
// (f_locals, locals(), PyFrame_LocalsToFast) read and write a cell variable
// through no other.
//
// Class bodies. A class body is a compiled function of one parameter, the
// namespace its names live in; it returns the __class__ cell (an
// interpreter cell: type.__new__ accepts no other) or None.
// runtime_build_class is builtins.__build_class__ for it: the bases' own
// __mro_entries__, the metaclass (the `metaclass` keyword, removed from
// `keywords`, or the bases'), __prepare__, the body, then the metaclass
// called with the keywords left, and the check of the __class__ cell.
// `bases` is a list; `keywords` a dict or null. The body's code is not
// optimized (flags 0), and on entry it makes the namespace the frame's
// f_locals (runtime_frame_set_namespace) and empties its parameter's slot:
// locals(), dir() and vars() in the body see the namespace.
PyObject *runtime_build_class(PyObject *body, PyObject *name, PyObject *bases,
                              PyObject *keywords);
void runtime_frame_set_namespace(PyObject *frame, PyObject *ns);
// A name in a class body: the namespace, then the globals, then builtins.
PyObject *runtime_load_name(PyObject *frame, PyObject *ns, PyObject *name);
// A free variable in a class body: the namespace first, then its cell.
PyObject *runtime_load_class_free(PyObject *ns, PyObject *cell, PyObject *name);
// `del name` in a class body: NameError when the namespace has no such key.
int runtime_delete_name(PyObject *ns, PyObject *name);
// A with statement's item: looks up the manager's __enter__ and __exit__ as
// special methods (on its type), with the interpreter's messages, and calls
// __enter__. Its result, with the bound __exit__ in `*exit` (new
// references), or null with nothing stored.
PyObject *runtime_with_enter(PyObject *manager, PyObject **exit);
// exit(None, None, None) when `exc` is null, else exit(type(exc), exc,
// exc.__traceback__): its answer.
PyObject *runtime_with_exit(PyObject *exit, PyObject *exc);
// `async with`: __aenter__ and __aexit__ looked up as special methods, with
// the interpreter's messages; what __aenter__() returned (to be awaited),
// with the bound __aexit__ in `*exit` (new references), or null.
PyObject *runtime_async_with_enter(PyObject *manager, PyObject **exit);
// `async for`: the asynchronous iterator of `iterable` (__aiter__), and
// what its __anext__ returned (to be awaited), with the interpreter's
// messages.
PyObject *runtime_get_aiter(PyObject *iterable);
PyObject *runtime_get_anext(PyObject *iterator);
// A handler's start: makes `exc` the handled exception of the running code
// (a generator's own state while it runs) and returns what that state held
// (new reference, or null for none), for PyErr_SetHandledException at the
// handler's end.
PyObject *runtime_push_handled(PyObject *exc);

// `from module import *` into `globals`: __all__, else the public names of
// __dict__, with the interpreter's messages.
int runtime_import_star(PyObject *globals, PyObject *module);

// A module or class body with annotated assignments: an empty dict as
// __annotations__ of `ns` (the globals, or a class namespace) unless it has
// one.
int runtime_setup_annotations(PyObject *ns);

// `super()` in a method: super(cls, first) with the class from the
// __class__ cell and the first argument (null when deleted), with the
// interpreter's messages; a `super` that is not the builtin one is called
// with no arguments, as the interpreter does.
PyObject *runtime_super(PyObject *super, PyObject *cell, PyObject *first);

// The interpreter gives an exception a traceback entry for each frame it
// unwinds, once: when it leaves the frame, or when a handler of the frame
// catches it. A body whose handler catches an exception adds the entry
// there (runtime_frame_add_traceback, at the frame's line). One that then
// lets an exception go again (bare `raise`, the end of a `finally`, what an
// except* passes on) calls runtime_frame_reraise_out before returning null:
// the exception leaves with the entries it has, none added on the way out,
// and the frame goes back to the line of its own entry when it has one.
void runtime_frame_add_traceback(PyObject *frame);
void runtime_frame_reraise_out(PyObject *frame);

// `raise` with no operand: 1 when the handled exception is pending again
// (it has its entries), 0 when there is none and RuntimeError is pending.
int runtime_raise_handled(void);

// `raise value from cause`. Always returns null.
PyObject *runtime_raise_from(PyObject *value, PyObject *cause);

// Whether the exception `exc` matches the `except` clause's `type` (a class
// or a tuple of classes): 1, 0, or -1 when `type` may not be caught.
int runtime_exception_matches(PyObject *exc, PyObject *type);

// Unpacking `value` into `before` items, a list of the rest when `starred`,
// then `after` items, with the interpreter's messages. Fills `out` with new
// references (before + starred + after of them) or none.
int runtime_unpack(PyObject *value, int before, bool starred, int after, PyObject **out);

// Arguments of a call with `*` and `**`: extends the list of positional
// arguments, merges into the dict of keywords; the messages name `callable`.
int runtime_call_extend_args(PyObject *args, PyObject *callable, PyObject *iterable);
int runtime_call_merge_kwargs(PyObject *kwargs, PyObject *callable, PyObject *mapping);
// `*iterable` in a list, tuple or set display; `**mapping` in a dict display.
int runtime_display_extend(PyObject *list, PyObject *iterable);
int runtime_display_update(PyObject *dict, PyObject *mapping);

// One `{value!conversion:spec}` of an f-string; conversion is 0, 's', 'r'
// or 'a', spec may be null.
PyObject *runtime_format_value(PyObject *value, int conversion, PyObject *spec);

// `import` and `from ... import`: builtins.__import__ of the frame with its
// globals, and one name of the imported module (as a submodule too).
PyObject *runtime_import_name(PyObject *frame, PyObject *name, PyObject *fromlist, int level);
PyObject *runtime_import_from(PyObject *module, PyObject *name);

// Patterns of `match` statements, as the interpreter checks them. The
// checks answer 1 (matches), 0 (does not) or -1 (an error is set).
// A value pattern: `subject == value`, its truth.
int runtime_match_equal(PyObject *subject, PyObject *value);
// Whether the subject's type is a sequence or a mapping for patterns (the
// type flags: str, bytes and bytearray are no sequences here).
int runtime_match_sequence(PyObject *subject);
int runtime_match_mapping(PyObject *subject);
// len(subject) == size when `exact`, else len(subject) >= size.
int runtime_match_length(PyObject *subject, Py_ssize_t size, bool exact);
// subject[len(subject) - from_end]: an item after a `*_`.
PyObject *runtime_match_item_from_end(PyObject *subject, Py_ssize_t from_end);
// A mapping pattern's keys (a tuple), looked up with subject.get(key,
// marker); a repeated key is a ValueError. On a match `*values` is the tuple
// of their values (a new reference).
int runtime_match_keys(PyObject *subject, PyObject *keys, PyObject **values);
// `**rest`: a dict of the subject's items less `keys`.
PyObject *runtime_match_rest(PyObject *subject, PyObject *keys);
// A class pattern `type(<positional> sub-patterns, names...=...)`: the
// isinstance check, the positional attributes named by __match_args__ (the
// subject itself for the builtin types that match themselves), then the
// keyword ones (`names`, a tuple). On a match `*values` is the tuple of the
// attributes (a new reference); a missing attribute does not match.
int runtime_match_class(PyObject *subject, PyObject *type, Py_ssize_t positional,
                        PyObject *names, PyObject **values);

// `except*`. runtime_except_star_match checks a clause's type as the
// interpreter does (no exception groups), splits what is left of the
// exception, `*rest` (None once all of it matched), and answers 1 with the
// matching part in `*match` (a naked exception wrapped in a group; a new
// reference, also made the handled exception) and `*rest` replaced by the
// part left, 0 when nothing matches, -1 on an error.
// runtime_except_star_outcome merges the exceptions the clauses raised
// (the list `raised`) and the part left (`rest`, appended to it) with the
// exception caught: what goes on, or None.
int runtime_except_star_match(PyObject **rest, PyObject *type, PyObject **match);
PyObject *runtime_except_star_outcome(PyObject *exc, PyObject *raised, PyObject *rest);

// Type parameters and `type` statements, as the interpreter makes them. The
// first use checks that the interpreter's TypeVar and TypeAliasType are laid
// out as the runtime writes them, and raises SystemError if not.
// runtime_make_type_param makes a TypeVar (kind 0), ParamSpec (1) or
// TypeVarTuple (2) named `name`; a TypeVar's bound and constraints are the
// results of the functions given (or null), called when first read.
// runtime_subscript_generic is `Generic[*params]` for a generic class's base.
// runtime_make_type_alias makes a TypeAliasType whose value is what
// `compute_value` returns when first read (`type_params` a tuple, or null).
// runtime_set_type_params gives a compiled function its __type_params__.
PyObject *runtime_make_type_param(int kind, PyObject *name, PyObject *evaluate_bound,
                                  PyObject *evaluate_constraints);
PyObject *runtime_subscript_generic(PyObject *params);
PyObject *runtime_make_type_alias(PyObject *name, PyObject *type_params,
                                  PyObject *compute_value);
int runtime_set_type_params(PyObject *function, PyObject *params);

// --- Fast paths of operators -------------------------------------------------

// What the interpreter's specialised instructions do for the common types:
// exact ints that fit a machine word, exact floats, exact lists and tuples
// indexed by such ints. Anything else (subclasses, big ints, other types, an
// error to raise) takes the generic protocol: the results are the same.
//
// The `operands` argument of the templates says how the caller holds the
// operands. RUNTIME_OWNED (the default): both are temporaries it drops right
// after the call. RUNTIME_BORROWED: some are read in place from a variable's
// slot or the constants, so the generic path, which may run code that
// rebinds the variable, holds them for the call; the fast paths run no code.
// A RUNTIME_*_DEAD operand, a temporary dropped after the call, may carry a
// result of its type when nothing else holds it (reference count 1); never
// mark a borrowed one dead: a variable held only by its slot has count 1
// too. The arithmetic ones also take the `target`: the value of the variable
// the result replaces right after (borrowed, may be null), which may carry
// the result on the same terms.
inline constexpr unsigned RUNTIME_LEFT_DEAD = 1;
inline constexpr unsigned RUNTIME_RIGHT_DEAD = 2;
inline constexpr unsigned RUNTIME_BORROWED = 4;
inline constexpr unsigned RUNTIME_OWNED = RUNTIME_LEFT_DEAD | RUNTIME_RIGHT_DEAD;

namespace runtime_fast {

// The int layout written in place below: 30-bit digits, the digit count
// above three bits of sign (0 positive, 1 zero, 2 negative).
static_assert(PyLong_SHIFT == 30, "the 3.12 layout of compact ints");
static_assert(_PyLong_NON_SIZE_BITS == 3, "the 3.12 layout of compact ints");
static_assert(_PyLong_SIGN_MASK == 3, "the 3.12 layout of compact ints");

inline bool
small_ints(PyObject *a, PyObject *b)
{
    return PyLong_CheckExact(a) && PyLong_CheckExact(b) &&
           PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject *>(a)) &&
           PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject *>(b));
}

inline Py_ssize_t
value(PyObject *a)
{
    return PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject *>(a));
}

inline bool
floats(PyObject *a, PyObject *b)
{
    return PyFloat_CheckExact(a) && PyFloat_CheckExact(b);
}

// A dead operand or target of `type` that nothing else holds, or null.
// The operands are of the type already.
template <unsigned operands>
inline PyObject *
reusable(PyObject *a, PyObject *b, PyObject *target, PyTypeObject *type)
{
    if (target != nullptr && Py_IS_TYPE(target, type) && Py_REFCNT(target) == 1) {
        return target;
    }
    if ((operands & RUNTIME_LEFT_DEAD) && Py_REFCNT(a) == 1) {
        return a;
    }
    if ((operands & RUNTIME_RIGHT_DEAD) && Py_REFCNT(b) == 1) {
        return b;
    }
    return nullptr;
}

// A float result of two floats: a dead one takes it instead of a new float.
template <unsigned operands>
inline PyObject *
float_result(PyObject *a, PyObject *b, PyObject *target, double result)
{
    if (PyObject *reuse = reusable<operands>(a, b, target, &PyFloat_Type)) {
        reinterpret_cast<PyFloatObject *>(reuse)->ob_fval = result;
        return Py_NewRef(reuse);
    }
    return PyFloat_FromDouble(result);
}

// An int result of two compact ints. -5..256 stay the interpreter's cached
// objects; a dead int (never a cached one: those are immortal) takes a
// result of one digit, which the storage of any int has room for.
template <unsigned operands>
inline PyObject *
int_result(PyObject *a, PyObject *b, PyObject *target, Py_ssize_t result)
{
    constexpr Py_ssize_t limit = Py_ssize_t{1} << PyLong_SHIFT;
    if ((result < -5 || result > 256) && result > -limit && result < limit) {
        if (PyObject *reuse = reusable<operands>(a, b, target, &PyLong_Type)) {
            auto *number = reinterpret_cast<PyLongObject *>(reuse);
            number->long_value.lv_tag =
                (uintptr_t{1} << _PyLong_NON_SIZE_BITS) | (result < 0 ? 2 : 0);
            number->long_value.ob_digit[0] = static_cast<digit>(result < 0 ? -result : result);
            return Py_NewRef(reuse);
        }
    }
    return PyLong_FromSsize_t(result);
}

// The generic protocol, holding borrowed operands while it runs.
template <binaryfunc generic, unsigned operands>
inline PyObject *
binary(PyObject *a, PyObject *b)
{
    if constexpr ((operands & RUNTIME_BORROWED) != 0) {
        Py_INCREF(a);
        Py_INCREF(b);
        PyObject *result = generic(a, b);
        Py_DECREF(a);
        Py_DECREF(b);
        return result;
    }
    return generic(a, b);
}

inline PyObject *
boolean(bool value)
{
    return Py_NewRef(value ? Py_True : Py_False);
}

template <typename T>
inline bool
compare_values(T x, T y, int op)
{
    switch (op) {
    case Py_LT:
        return x < y;
    case Py_LE:
        return x <= y;
    case Py_EQ:
        return x == y;
    case Py_NE:
        return x != y;
    case Py_GT:
        return x > y;
    default:
        return x >= y;
    }
}

// The operators whose int and float fast paths are the machine's own.
struct plus {
    template <typename T> static T apply(T x, T y) { return x + y; }
};
struct minus {
    template <typename T> static T apply(T x, T y) { return x - y; }
};
struct times {
    template <typename T> static T apply(T x, T y) { return x * y; }
};

// Compact ints are below 2**30 in magnitude: sums and products fit a word.
template <typename op, binaryfunc generic, unsigned operands>
inline PyObject *
word_or(PyObject *a, PyObject *b, PyObject *target)
{
    if (small_ints(a, b)) {
        return int_result<operands>(a, b, target, op::apply(value(a), value(b)));
    }
    if (floats(a, b)) {
        return float_result<operands>(a, b, target,
                                      op::apply(PyFloat_AS_DOUBLE(a), PyFloat_AS_DOUBLE(b)));
    }
    return binary<generic, operands>(a, b);
}

} // namespace runtime_fast

template <binaryfunc generic, unsigned operands = RUNTIME_OWNED>
inline PyObject *
runtime_add_or(PyObject *a, PyObject *b, PyObject *target = nullptr)
{
    return runtime_fast::word_or<runtime_fast::plus, generic, operands>(a, b, target);
}
inline PyObject *
runtime_add(PyObject *a, PyObject *b)
{
    return runtime_add_or<PyNumber_Add>(a, b);
}
inline PyObject *
runtime_inplace_add(PyObject *a, PyObject *b)
{
    return runtime_add_or<PyNumber_InPlaceAdd>(a, b);
}

template <binaryfunc generic, unsigned operands = RUNTIME_OWNED>
inline PyObject *
runtime_subtract_or(PyObject *a, PyObject *b, PyObject *target = nullptr)
{
    return runtime_fast::word_or<runtime_fast::minus, generic, operands>(a, b, target);
}
inline PyObject *
runtime_subtract(PyObject *a, PyObject *b)
{
    return runtime_subtract_or<PyNumber_Subtract>(a, b);
}
inline PyObject *
runtime_inplace_subtract(PyObject *a, PyObject *b)
{
    return runtime_subtract_or<PyNumber_InPlaceSubtract>(a, b);
}

template <binaryfunc generic, unsigned operands = RUNTIME_OWNED>
inline PyObject *
runtime_multiply_or(PyObject *a, PyObject *b, PyObject *target = nullptr)
{
    return runtime_fast::word_or<runtime_fast::times, generic, operands>(a, b, target);
}
inline PyObject *
runtime_multiply(PyObject *a, PyObject *b)
{
    return runtime_multiply_or<PyNumber_Multiply>(a, b);
}
inline PyObject *
runtime_inplace_multiply(PyObject *a, PyObject *b)
{
    return runtime_multiply_or<PyNumber_InPlaceMultiply>(a, b);
}

template <binaryfunc generic, unsigned operands = RUNTIME_OWNED>
inline PyObject *
runtime_true_divide_or(PyObject *a, PyObject *b, PyObject *target = nullptr)
{
    using namespace runtime_fast;
    if (floats(a, b) && PyFloat_AS_DOUBLE(b) != 0.0) {
        return float_result<operands>(a, b, target,
                                      PyFloat_AS_DOUBLE(a) / PyFloat_AS_DOUBLE(b));
    }
    return binary<generic, operands>(a, b);
}
inline PyObject *
runtime_true_divide(PyObject *a, PyObject *b)
{
    return runtime_true_divide_or<PyNumber_TrueDivide>(a, b);
}
inline PyObject *
runtime_inplace_true_divide(PyObject *a, PyObject *b)
{
    return runtime_true_divide_or<PyNumber_InPlaceTrueDivide>(a, b);
}

// Floor division and remainder round toward negative infinity.
template <binaryfunc generic, unsigned operands = RUNTIME_OWNED>
inline PyObject *
runtime_floor_divide_or(PyObject *a, PyObject *b, PyObject *target = nullptr)
{
    using namespace runtime_fast;
    if (small_ints(a, b) && value(b) != 0) {
        Py_ssize_t x = value(a), y = value(b);
        Py_ssize_t q = x / y;
        if (x % y != 0 && ((x < 0) != (y < 0))) {
            q -= 1;
        }
        return int_result<operands>(a, b, target, q);
    }
    return binary<generic, operands>(a, b);
}
inline PyObject *
runtime_floor_divide(PyObject *a, PyObject *b)
{
    return runtime_floor_divide_or<PyNumber_FloorDivide>(a, b);
}
inline PyObject *
runtime_inplace_floor_divide(PyObject *a, PyObject *b)
{
    return runtime_floor_divide_or<PyNumber_InPlaceFloorDivide>(a, b);
}

template <binaryfunc generic, unsigned operands = RUNTIME_OWNED>
inline PyObject *
runtime_remainder_or(PyObject *a, PyObject *b, PyObject *target = nullptr)
{
    using namespace runtime_fast;
    if (small_ints(a, b) && value(b) != 0) {
        Py_ssize_t x = value(a), y = value(b);
        Py_ssize_t r = x % y;
        if (r != 0 && ((r < 0) != (y < 0))) {
            r += y;
        }
        return int_result<operands>(a, b, target, r);
    }
    return binary<generic, operands>(a, b);
}
inline PyObject *
runtime_remainder(PyObject *a, PyObject *b)
{
    return runtime_remainder_or<PyNumber_Remainder>(a, b);
}
inline PyObject *
runtime_inplace_remainder(PyObject *a, PyObject *b)
{
    return runtime_remainder_or<PyNumber_InPlaceRemainder>(a, b);
}

// Powers of a positive finite float: float ** float is the C library's pow
// there, unless the result is not a normal number (overflow, underflow: the
// generic path has their errors and rounding).
inline PyObject *
runtime_power_generic(PyObject *a, PyObject *b)
{
    return PyNumber_Power(a, b, Py_None);
}
inline PyObject *
runtime_inplace_power_generic(PyObject *a, PyObject *b)
{
    return PyNumber_InPlacePower(a, b, Py_None);
}
template <binaryfunc generic, unsigned operands = RUNTIME_OWNED>
inline PyObject *
runtime_power_or(PyObject *a, PyObject *b, PyObject *target = nullptr)
{
    using namespace runtime_fast;
    if (floats(a, b)) {
        double x = PyFloat_AS_DOUBLE(a), y = PyFloat_AS_DOUBLE(b);
        if (x > 0.0 && std::isfinite(x) && std::isfinite(y)) {
            double result = std::pow(x, y);
            if (std::isnormal(result)) {
                return float_result<operands>(a, b, target, result);
            }
        }
    }
    return binary<generic, operands>(a, b);
}

// a <op> b as a new reference; runtime_compare_truth gives its truth
// (1, 0 or -1) for a branch, with no bool object on the fast paths.
template <unsigned operands = RUNTIME_OWNED>
inline PyObject *
runtime_compare(PyObject *a, PyObject *b, int op)
{
    using namespace runtime_fast;
    if (small_ints(a, b)) {
        return boolean(compare_values(value(a), value(b), op));
    }
    if (floats(a, b)) {
        return boolean(compare_values(PyFloat_AS_DOUBLE(a), PyFloat_AS_DOUBLE(b), op));
    }
    if constexpr ((operands & RUNTIME_BORROWED) != 0) {
        Py_INCREF(a);
        Py_INCREF(b);
        PyObject *result = PyObject_RichCompare(a, b, op);
        Py_DECREF(a);
        Py_DECREF(b);
        return result;
    }
    return PyObject_RichCompare(a, b, op);
}

// The truth of a value; True, False and None without a call. A borrowed
// value is held while its __bool__ or __len__ may run.
template <unsigned operands = RUNTIME_OWNED>
inline int
runtime_is_true(PyObject *value)
{
    if (value == Py_True) {
        return 1;
    }
    if (value == Py_False || value == Py_None) {
        return 0;
    }
    if constexpr ((operands & RUNTIME_BORROWED) != 0) {
        if (PyLong_CheckExact(value)) {
            // Only the compact ints can be zero.
            auto *number = reinterpret_cast<PyLongObject *>(value);
            return !PyUnstable_Long_IsCompact(number) || runtime_fast::value(value) != 0;
        }
        if (PyFloat_CheckExact(value)) {
            return PyFloat_AS_DOUBLE(value) != 0.0;
        }
        Py_INCREF(value);
        int truth = PyObject_IsTrue(value);
        Py_DECREF(value);
        return truth;
    }
    return PyObject_IsTrue(value);
}

template <unsigned operands = RUNTIME_OWNED>
inline int
runtime_compare_truth(PyObject *a, PyObject *b, int op)
{
    using namespace runtime_fast;
    if (small_ints(a, b)) {
        return compare_values(value(a), value(b), op);
    }
    if (floats(a, b)) {
        return compare_values(PyFloat_AS_DOUBLE(a), PyFloat_AS_DOUBLE(b), op);
    }
    PyObject *result = runtime_compare<operands>(a, b, op);
    if (result == nullptr) {
        return -1;
    }
    int truth = runtime_is_true(result);
    Py_DECREF(result);
    return truth;
}

// owner[index] for an exact list or tuple and an index in range.
template <unsigned operands = RUNTIME_OWNED>
inline PyObject *
runtime_get_item(PyObject *owner, PyObject *index)
{
    using namespace runtime_fast;
    if (PyLong_CheckExact(index) &&
        PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject *>(index))) {
        Py_ssize_t i = value(index);
        if (PyList_CheckExact(owner)) {
            Py_ssize_t size = PyList_GET_SIZE(owner);
            i = i < 0 ? i + size : i;
            if (i >= 0 && i < size) {
                return Py_NewRef(PyList_GET_ITEM(owner, i));
            }
        }
        else if (PyTuple_CheckExact(owner)) {
            Py_ssize_t size = PyTuple_GET_SIZE(owner);
            i = i < 0 ? i + size : i;
            if (i >= 0 && i < size) {
                return Py_NewRef(PyTuple_GET_ITEM(owner, i));
            }
        }
    }
    return binary<PyObject_GetItem, operands>(owner, index);
}

// owner[index] = item for an exact list and an index in range. The old item
// is released last: its finaliser may run code.
template <unsigned operands = RUNTIME_OWNED>
inline int
runtime_set_item(PyObject *owner, PyObject *index, PyObject *item)
{
    using namespace runtime_fast;
    if (PyList_CheckExact(owner) && PyLong_CheckExact(index) &&
        PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject *>(index))) {
        Py_ssize_t i = value(index);
        Py_ssize_t size = PyList_GET_SIZE(owner);
        i = i < 0 ? i + size : i;
        if (i >= 0 && i < size) {
            PyObject *old = PyList_GET_ITEM(owner, i);
            PyList_SET_ITEM(owner, i, Py_NewRef(item));
            Py_DECREF(old);
            return 0;
        }
    }
    if constexpr ((operands & RUNTIME_BORROWED) != 0) {
        Py_INCREF(owner);
        Py_INCREF(index);
        Py_INCREF(item);
        int status = PyObject_SetItem(owner, index, item);
        Py_DECREF(owner);
        Py_DECREF(index);
        Py_DECREF(item);
        return status;
    }
    return PyObject_SetItem(owner, index, item);
}

// --- Attribute caches ---------------------------------------------------------
// An attribute site's own cache (attribute_cache.h), zero-initialised
// static storage: RUNTIME_SITE_CACHE(runtime_attribute_cache).
#define RUNTIME_SITE_CACHE(type)                                                               \
    ([]() -> type * {                                                                          \
        static type site_cache;                                                                \
        return &site_cache;                                                                    \
    }())

namespace runtime_fast {

// The inline values of an instance whose type the cache matched as one
// with a managed dict; null when it has a dict of its own instead.
inline PyObject **
inline_values(PyObject *owner)
{
    auto word = *reinterpret_cast<uintptr_t *>(reinterpret_cast<char *>(owner) +
                                               RUNTIME_DICT_OR_VALUES_OFFSET);
    return (word & 1) ? reinterpret_cast<PyObject **>(word + 1) : nullptr;
}

} // namespace runtime_fast

// A load that the cache matched as a property: its getter called for
// `owner`, a compiled one entered directly.
PyObject *runtime_load_property(PyObject *owner, PyObject *name,
                                runtime_attribute_cache *cache);

// PyObject_GetAttr(owner, name).
inline PyObject *
runtime_load_attribute(PyObject *owner, PyObject *name, runtime_attribute_cache *cache)
{
    if (cache->version == Py_TYPE(owner)->tp_version_tag) [[likely]] {
        if (cache->kind == RUNTIME_ATTRIBUTE_VALUE) [[likely]] {
            PyObject **values = runtime_fast::inline_values(owner);
            if (values != nullptr && values[cache->index] != nullptr) [[likely]] {
                return Py_NewRef(values[cache->index]);
            }
        }
        else if (cache->kind == RUNTIME_ATTRIBUTE_PROPERTY) {
            return runtime_load_property(owner, name, cache);
        }
    }
    return runtime_load_attribute_slow(owner, name, cache);
}

// PyObject_SetAttr(owner, name, value), value not null. Replacing a value
// the instance has needs no change of its insertion order.
inline int
runtime_store_attribute(PyObject *owner, PyObject *name, PyObject *value,
                        runtime_attribute_cache *cache)
{
    if (cache->version == Py_TYPE(owner)->tp_version_tag &&
        cache->kind == RUNTIME_ATTRIBUTE_VALUE) [[likely]] {
        PyObject **values = runtime_fast::inline_values(owner);
        if (values != nullptr && values[cache->index] != nullptr) [[likely]] {
            PyObject *old = values[cache->index];
            values[cache->index] = Py_NewRef(value);
            Py_DECREF(old);
            return 0;
        }
    }
    return runtime_store_attribute_slow(owner, name, value, cache);
}

// _PyObject_GetMethod(owner, name, method).
inline int
runtime_load_method(PyObject *owner, PyObject *name, PyObject **method,
                    runtime_attribute_cache *cache)
{
    PyTypeObject *type = Py_TYPE(owner);
    if (cache->version == type->tp_version_tag &&
        (cache->kind == RUNTIME_ATTRIBUTE_TYPE_NO_DICT ||
         (cache->kind == RUNTIME_ATTRIBUTE_TYPE_VALUES &&
          runtime_fast::inline_values(owner) != nullptr &&
          runtime_shared_keys_entries(type) == cache->entries))) [[likely]] {
        *method = Py_NewRef(cache->found);
        return cache->unbound;
    }
    return runtime_load_method_slow(owner, name, method, cache);
}

// The two above with a borrowed owner (and value): what the slow paths may
// run (descriptors, __getattr__, __setattr__) could rebind the variable
// they were read from, so the slow paths hold them.
inline PyObject *
runtime_load_attribute_borrowed(PyObject *owner, PyObject *name, runtime_attribute_cache *cache)
{
    if (cache->version == Py_TYPE(owner)->tp_version_tag &&
        cache->kind == RUNTIME_ATTRIBUTE_VALUE) [[likely]] {
        PyObject **values = runtime_fast::inline_values(owner);
        if (values != nullptr && values[cache->index] != nullptr) [[likely]] {
            return Py_NewRef(values[cache->index]);
        }
    }
    // The other kinds (a property's getter) run code too.
    Py_INCREF(owner);
    PyObject *result = runtime_load_attribute(owner, name, cache);
    Py_DECREF(owner);
    return result;
}

inline int
runtime_store_attribute_borrowed(PyObject *owner, PyObject *name, PyObject *value,
                                 runtime_attribute_cache *cache)
{
    if (cache->version == Py_TYPE(owner)->tp_version_tag &&
        cache->kind == RUNTIME_ATTRIBUTE_VALUE) [[likely]] {
        PyObject **values = runtime_fast::inline_values(owner);
        if (values != nullptr && values[cache->index] != nullptr) [[likely]] {
            PyObject *old = values[cache->index];
            values[cache->index] = Py_NewRef(value);
            Py_DECREF(old);
            return 0;
        }
    }
    Py_INCREF(owner);
    Py_INCREF(value);
    int status = runtime_store_attribute_slow(owner, name, value, cache);
    Py_DECREF(owner);
    Py_DECREF(value);
    return status;
}
