// Generic helpers on Python objects.
#include "ground/objects.h"

#include "ground/ground.h"

int
ready_static_type(PyTypeObject *type, PyTypeObject *base)
{
    if (base != nullptr) {
        type->tp_base = base;
    }
    if (type->tp_getattro == nullptr) {
        type->tp_getattro = PyObject_GenericGetAttr;
    }
    type->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
    return PyType_Ready(type);
}

int
has_attribute(PyObject *object, PyObject *name)
{
    PyObject *value;
    int found = _PyObject_LookupAttr(object, name, &value);
    Py_XDECREF(value);
    return found;
}

PyObject *
call1(PyObject *callable, PyObject *arg)
{
    return PyObject_CallOneArg(callable, arg);
}

PyObject *
call2(PyObject *callable, PyObject *arg1, PyObject *arg2)
{
    PyObject *args[] = {arg1, arg2};
    return PyObject_Vectorcall(callable, args, 2, nullptr);
}

PyObject *
call_args(PyObject *callable, PyObject *args)
{
    return PyObject_Call(callable, args, nullptr);
}

void
list_insert_clamped(PyObject *list, Py_ssize_t index, PyObject *item)
{
    // PyList_Insert clamps the index to the list's length.
    if (PyList_Insert(list, index, item) < 0) {
        fatal_abort();
    }
}

void
raise_name_error(PyObject *name)
{
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    set_name_error_name(name);
}

void
set_name_error_name(PyObject *name)
{
    // The traceback printer's "Did you mean" reads the name; a failure to
    // set it leaves the NameError as it is, as the interpreter does.
    PyObject *exc = PyErr_GetRaisedException();
    if (PyErr_GivenExceptionMatches(exc, PyExc_NameError) &&
        reinterpret_cast<PyNameErrorObject *>(exc)->name == nullptr &&
        PyObject_SetAttrString(exc, "name", name) < 0) {
        PyErr_Clear();
    }
    PyErr_SetRaisedException(exc);
}

PyObject *
int_from_int32(int32_t value)
{
    return PyLong_FromLong(value);
}

PyObject *
close_after_read(PyObject *file, PyObject *data)
{
    // A failed read keeps its own error; the file is closed all the same.
    PyObject *pending = data == nullptr ? PyErr_GetRaisedException() : nullptr;
    static PyObject *close_name;
    PyObject *close = interned_string(&close_name, "close");
    PyObject *closed = close != nullptr ? PyObject_CallMethodNoArgs(file, close) : nullptr;
    if (pending != nullptr) {
        if (closed == nullptr) {
            PyErr_Clear();
        }
        Py_XDECREF(closed);
        PyErr_SetRaisedException(pending);
        return nullptr;
    }
    if (closed == nullptr) {
        Py_DECREF(data);
        return nullptr;
    }
    Py_DECREF(closed);
    return data;
}
