// Generic helpers on Python objects that every room may use: a reference
// holder, calls, attribute access, list insertion, common errors, readying a
// static type and copies of containers. Nothing here knows compiled code.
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

// Readies a static type: sets its base when given, gives it object's generic
// attribute lookup when it asks for none, marks it immutable. Returns 0, or
// -1 with an exception set.
int ready_static_type(PyTypeObject *type, PyTypeObject *base);

// Python's own attribute access, with its results and exceptions.
inline PyObject *
get_attribute(PyObject *object, PyObject *name)
{
    return PyObject_GetAttr(object, name);
}

inline int
set_attribute(PyObject *object, PyObject *name, PyObject *value)
{
    return PyObject_SetAttr(object, name, value);
}

// 1 when present, 0 when not, -1 with an exception set on other errors.
int has_attribute(PyObject *object, PyObject *name);

// Calls with positional arguments; new reference or null with an exception.
PyObject *call1(PyObject *callable, PyObject *arg);
PyObject *call2(PyObject *callable, PyObject *arg1, PyObject *arg2);
PyObject *call_args(PyObject *callable, PyObject *args);

// `data` (the result of file.read(), new reference or null) after
// file.close(). A failed read closes the file all the same and keeps its own
// error; a failed close fails the call. New reference or null.
PyObject *close_after_read(PyObject *file, PyObject *data);

// Inserts item at index, clamped to the list's length. Ends the process when
// the list cannot grow.
void list_insert_clamped(PyObject *list, Py_ssize_t index, PyObject *item);

// Raises NameError("name '<name>' is not defined").
void raise_name_error(PyObject *name);

// Gives the raised NameError its `name` attribute, as the interpreter does
// for the NameErrors of its own lookups.
void set_name_error_name(PyObject *name);

// The int of a signed 32-bit value (the interpreter's cached small ints).
PyObject *int_from_int32(int32_t value);

// Copies of containers, for a deep-copy dispatch table: a copy of the
// container. New reference or null with an exception set.
typedef PyObject *(*copy_function)(PyObject *value);
PyObject *copy_dict(PyObject *value);
PyObject *copy_list(PyObject *value);
PyObject *copy_tuple(PyObject *value);
PyObject *copy_set(PyObject *value);
PyObject *copy_bytearray(PyObject *value);
PyObject *copy_generic_alias(PyObject *value);
