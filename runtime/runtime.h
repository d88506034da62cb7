// The compiled-code runtime: the operations that the other rooms use.
#pragma once

#include <Python.h>

#include <cstdint>

// Owns one reference and releases it on every path (also when the fuzzing
// build turns a fatal stop into a C++ exception).
class Ref {
  public:
    explicit Ref(PyObject *op = nullptr) : op_(op) {}
    ~Ref() { Py_XDECREF(op_); }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;

    PyObject *get() const { return op_; }
    explicit operator bool() const { return op_ != nullptr; }
    PyObject *release()
    {
        PyObject *op = op_;
        op_ = nullptr;
        return op;
    }
    void reset(PyObject *op)
    {
        PyObject *old = op_;
        op_ = op;
        Py_XDECREF(old);
    }

  private:
    PyObject *op_;
};

// Readies a static type of the runtime: sets its base when given, gives it
// object's generic attribute lookup when it asks for none, marks it immutable.
// Returns 0, or -1 with an exception set.
int runtime_ready_type(PyTypeObject *type, PyTypeObject *base);

// A code object with the given values whose instructions are a placeholder:
// running it raises RuntimeError("Compiled function bytecode used"). It
// names nothing (empty co_names). Its first `lines` instructions stand one
// on each line from `firstline` on, so that a compiled frame's position can
// follow its body over that many lines.
// A null filename means the empty string; a null freevars the empty tuple.
// No cell variables; the number of locals is len(varnames).
// New reference, or null with an exception set.
PyObject *runtime_make_code_object(PyObject *filename, int firstline, int flags,
                                   PyObject *name, PyObject *qualname,
                                   PyObject *varnames, PyObject *freevars,
                                   int argcount, int kwonlyargcount,
                                   int posonlyargcount, int lines = 1);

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

// Python's own attribute access, with its results and exceptions.
inline PyObject *
runtime_getattr(PyObject *object, PyObject *name)
{
    return PyObject_GetAttr(object, name);
}

inline int
runtime_setattr(PyObject *object, PyObject *name, PyObject *value)
{
    return PyObject_SetAttr(object, name, value);
}

// 1 when present, 0 when not, -1 with an exception set on other errors.
int runtime_hasattr(PyObject *object, PyObject *name);

// Calls with positional arguments; new reference or null with an exception.
PyObject *runtime_call1(PyObject *callable, PyObject *arg);
PyObject *runtime_call2(PyObject *callable, PyObject *arg1, PyObject *arg2);
PyObject *runtime_call_args(PyObject *callable, PyObject *args);

// `data` (the result of file.read(), new reference or null) after
// file.close(). A failed read closes the file all the same and keeps its own
// error; a failed close fails the call. New reference or null.
PyObject *runtime_close_after_read(PyObject *file, PyObject *data);

// Inserts item at index, clamped to the list's length. Ends the process when
// the list cannot grow.
void runtime_list_insert(PyObject *list, Py_ssize_t index, PyObject *item);

// Raises NameError("name '<name>' is not defined").
void runtime_raise_name_error(PyObject *name);

// The int of a signed 32-bit value (the interpreter's cached small ints).
PyObject *runtime_int_from_int32(int32_t value);

// Copy routines of the deep-copy dispatch table: a copy of the container.
// New reference or null with an exception set.
typedef PyObject *(*runtime_copy_function)(PyObject *value);
PyObject *runtime_copy_dict(PyObject *value);
PyObject *runtime_copy_list(PyObject *value);
PyObject *runtime_copy_tuple(PyObject *value);
PyObject *runtime_copy_set(PyObject *value);
PyObject *runtime_copy_bytearray(PyObject *value);
PyObject *runtime_copy_generic_alias(PyObject *value);

// --- Object types of compiled code --------------------------------------------
// Static type objects, readied by the preparation (runtime_ready_type, in
// the order and with the bases it lists). Objects are made through the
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
// Once they are: makes the names the runtime looks up and finishes the types.
// 0, or -1 with an exception set.
int runtime_types_readied(void);

// What the interpreter patches read of these objects. Each takes an object
// of exactly the named type.

// compiled_generator, compiled_coroutine: nonzero while the body executes.
int runtime_generator_running(PyObject *generator);
// compiled_generator, compiled_coroutine: 0 not started, 1 started,
// 2 finished (returned, raised out or closed).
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

// --- Snippet modules ------------------------------------------------------------
// Python source that the library runs as a module of its own: compiled as
// "<exec>" in file-input mode with no flags and the default optimisation
// level, executed in a new module of the given name entered in sys.modules
// (a plain module: __name__, __doc__, __package__, __loader__, __spec__ and
// __builtins__, without the file attributes of an imported one), then taken
// out of sys.modules again.

// Static storage. `code`, when set, is the marshal data of the code object
// that compiling `source` gave when the library was built, by an interpreter
// whose bytecode magic number is `magic`; the running interpreter uses it when
// its own magic number is the same, and compiles `source` otherwise.
struct runtime_snippet {
    const char *source;
    const unsigned char *code;
    Py_ssize_t code_size;
    long magic;
};

// Runs the snippet in a new module named `module_name`, entered in
// sys.modules while it runs. The module, new reference, or null with an
// exception set. Afterwards sys.modules holds what it held before under that
// name (a module of that name is left as it was), also after a failure; an
// exception pending then is kept, and a failure of the restoring is dropped.
PyObject *runtime_run_snippet_module(const char *module_name, const runtime_snippet *snippet);
