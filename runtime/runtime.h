// The compiled-code runtime: its types and the operations that the other
// rooms call on them.
#pragma once

#include <Python.h>

#include <cstdint>

// Where an operation of a compiled body stands in its source, as the
// interpreter's code objects record it (co_positions): lines from 1,
// columns in UTF-8 bytes from 0.
struct runtime_position {
    int line;
    int end_line;
    int column;
    int end_column;
};

// A code object with the given values whose instructions are a placeholder:
// running it raises RuntimeError("Compiled function bytecode used"). Its
// `npositions` first instructions stand at `positions`, one each, for the
// traceback entries of a body's operations (runtime_frame_set_position);
// the frame never executes them. The next `lines` instructions stand one on
// each line from `firstline` on, so that a compiled frame's position can
// follow its body over that many lines.
// A null filename means the empty string; a null freevars, cellvars or names
// the empty tuple. The number of locals is len(varnames); the frame's slots
// are laid out as the interpreter lays out the code's (co_varnames, the
// cell variables not among them, then the free variables).
// New reference, or null with an exception set.
PyObject *runtime_make_code_object(PyObject *filename, int firstline, int flags, PyObject *name,
                                   PyObject *qualname, PyObject *varnames, PyObject *freevars,
                                   int argcount, int kwonlyargcount, int posonlyargcount,
                                   int lines = 1, PyObject *cellvars = nullptr,
                                   PyObject *names = nullptr,
                                   const runtime_position *positions = nullptr,
                                   int npositions = 0);

// The module frame of a code object: a frame of the interpreter's own type
// whose globals and locals are `globals` and whose builtins are `builtins`
// (both dictionaries); its line is the code's first line. Made once, it may
// be pushed and popped any number of times, never while it is pushed.
// New reference, or null with an exception set.
PyObject *runtime_make_module_frame(PyObject *code, PyObject *globals, PyObject *builtins);

// Makes the frame the thread's current frame, until runtime_pop_frame.
// Pushes and pops pair up in strict LIFO order within one C call; the caller
// keeps its own reference to the frame across both.
void runtime_push_frame(PyThreadState *tstate, PyObject *frame);

// Restores the thread's frame chain to what it was before the push. A pending
// exception is kept. The frame stays valid for whoever still holds it, with
// f_back the frame below it at the time of the pop.
void runtime_pop_frame(PyThreadState *tstate, PyObject *frame);

// A traceback whose first entry is `frame` (a module frame) at `line`, ahead
// of `traceback` (a traceback, None or null). Call it with no exception
// pending. New reference, or null with an exception set.
PyObject *runtime_add_traceback(PyObject *traceback, PyObject *frame, int line);

// --- Object types of compiled code --------------------------------------------
// Static type objects, readied by the preparation (runtime_ready_types, in
// the order and with the bases runtime_compiled_types lists). Objects are made through the
// interface for compiled code (runtime/compiled.h).

extern PyTypeObject compiled_cell_type;
extern PyTypeObject compiled_generator_type;
extern PyTypeObject compiled_coroutine_type;
extern PyTypeObject compiled_coroutine_wrapper_type;
extern PyTypeObject compiled_aiter_wrapper_type;
extern PyTypeObject compiled_async_generator_type;
extern PyTypeObject compiled_async_generator_asend_type;
extern PyTypeObject compiled_async_generator_athrow_type;
extern PyTypeObject compiled_async_generator_wrapped_value_type;
extern PyTypeObject compiled_function_type;
extern PyTypeObject compiled_method_type;
extern PyTypeObject compiled_frame_type;

// The twelve types in the order the preparation readies them, with the base
// each gets.
struct runtime_type_entry {
    PyTypeObject *type;
    PyTypeObject *base;
};
inline constexpr int runtime_compiled_type_count = 12;
extern const runtime_type_entry runtime_compiled_types[runtime_compiled_type_count];
// Readies the twelve types in that order, each with its base, then makes the
// names the runtime looks up and finishes the types. Again, it changes
// nothing. Returns 0, or -1 with an exception set.
int runtime_ready_types(void);

// What the interpreter patches read of these objects. Each takes an object
// of exactly the named type.

// compiled_generator, compiled_coroutine: nonzero while the body executes.
int runtime_generator_running(PyObject *generator);
// The status of a compiled generator, coroutine or async generator.
enum compiled_generator_status : int8_t {
    GENERATOR_CREATED = 0,  // the body never ran
    GENERATOR_STARTED = 1,  // suspended, or running (runtime_generator_running)
    GENERATOR_FINISHED = 2, // returned, raised out or closed
};
// compiled_generator, compiled_coroutine: its compiled_generator_status.
int runtime_generator_status(PyObject *generator);
// compiled_function: its code object (borrowed).
PyObject *runtime_function_code(PyObject *function);
// compiled_function: its __module__ (borrowed; null when it has none). The
// function keeps the interpreter function's layout ahead of its own fields.
inline PyObject *
runtime_function_module(PyObject *function)
{
    return reinterpret_cast<PyFunctionObject *>(function)->func_module;
}
// compiled_frame: its globals dictionary (borrowed).
PyObject *runtime_compiled_frame_globals(PyObject *frame);

// The two interpreter slots the preparation captures: tp_init of a class
// that defines __init__, tp_iternext of one that defines only __iter__.
// The runtime's object-creation and iteration routines compare against them.
void runtime_keep_default_slots(initproc generic_init, iternextfunc not_an_iterator_next);
initproc runtime_generic_init_slot(void);
iternextfunc runtime_not_an_iterator_next_slot(void);
