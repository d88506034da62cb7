// Small operations of the runtime used across the library.
#include "runtime/compiled.h"
#include "runtime/runtime.h"

#include "constants/constants.h"
#include "ground/ground.h"

int
runtime_ready_type(PyTypeObject *type, PyTypeObject *base)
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
runtime_hasattr(PyObject *object, PyObject *name)
{
    PyObject *value;
    int found = _PyObject_LookupAttr(object, name, &value);
    Py_XDECREF(value);
    return found;
}

PyObject *
runtime_call1(PyObject *callable, PyObject *arg)
{
    return PyObject_CallOneArg(callable, arg);
}

PyObject *
runtime_call2(PyObject *callable, PyObject *arg1, PyObject *arg2)
{
    PyObject *args[] = {arg1, arg2};
    return PyObject_Vectorcall(callable, args, 2, nullptr);
}

PyObject *
runtime_call_args(PyObject *callable, PyObject *args)
{
    return PyObject_Call(callable, args, nullptr);
}

void
runtime_list_insert(PyObject *list, Py_ssize_t index, PyObject *item)
{
    // PyList_Insert clamps the index to the list's length.
    if (PyList_Insert(list, index, item) < 0) {
        fatal_abort();
    }
}

void
runtime_raise_name_error(PyObject *name)
{
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
}

PyObject *
runtime_int_from_int32(int32_t value)
{
    return PyLong_FromLong(value);
}

PyObject *
runtime_close_after_read(PyObject *file, PyObject *data)
{
    // A failed read keeps its own error; the file is closed all the same.
    PyObject *pending = data == nullptr ? PyErr_GetRaisedException() : nullptr;
    PyObject *closed = PyObject_CallMethodNoArgs(file, global_pool[global_pool::close]);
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

PyObject *
runtime_raise(PyObject *value)
{
    if (PyExceptionClass_Check(value)) {
        PyObject *instance = PyObject_CallNoArgs(value);
        if (instance == nullptr) {
            return nullptr;
        }
        // A class whose __new__ returns something else is not raised.
        if (!PyExceptionInstance_Check(instance)) {
            PyErr_Format(PyExc_TypeError,
                         "calling %R should have returned an instance of BaseException, not %R",
                         value, Py_TYPE(instance));
            Py_DECREF(instance);
            return nullptr;
        }
        PyErr_SetObject(value, instance);
        Py_DECREF(instance);
        return nullptr;
    }
    if (PyExceptionInstance_Check(value)) {
        PyErr_SetObject(PyExceptionInstance_Class(value), value);
        return nullptr;
    }
    PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    return nullptr;
}
