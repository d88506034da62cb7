// Copy routines of the runtime's deep-copy dispatch: one per container kind.
#include "runtime/runtime.h"

// Each routine returns a new reference to a shallow copy of one container kind, or null with an
// exception set; a generic alias is rebuilt from its __origin__ and __args__.
PyObject *
runtime_copy_dict(PyObject *value)
{
    return PyDict_Copy(value);
}

PyObject *
runtime_copy_list(PyObject *value)
{
    // The slice from 0 to PY_SSIZE_T_MAX is clamped to the list's length, so every item is taken.
    return PyList_GetSlice(value, 0, PY_SSIZE_T_MAX);
}

PyObject *
runtime_copy_tuple(PyObject *value)
{
    return PyTuple_GetSlice(value, 0, PY_SSIZE_T_MAX);
}

PyObject *
runtime_copy_set(PyObject *value)
{
    return PySet_New(value);
}

PyObject *
runtime_copy_bytearray(PyObject *value)
{
    return PyByteArray_FromObject(value);
}

PyObject *
runtime_copy_generic_alias(PyObject *value)
{
    PyObject *origin = PyObject_GetAttrString(value, "__origin__");
    if (origin == nullptr) {
        return nullptr;
    }
    PyObject *args = PyObject_GetAttrString(value, "__args__");
    if (args == nullptr) {
        Py_DECREF(origin);
        return nullptr;
    }
    // Both fetched references are released whether or not building the alias failed; a null result
    // carries the error on.
    PyObject *copy = Py_GenericAlias(origin, args);
    Py_DECREF(origin);
    Py_DECREF(args);
    return copy;
}
