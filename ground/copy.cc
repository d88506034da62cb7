// Copies of containers for a deep-copy dispatch: one per container kind.
#include "ground/objects.h"

// Each copy is a new container holding the same elements, not copies of them.
PyObject *
copy_dict(PyObject *value)
{
    return PyDict_Copy(value);
}

PyObject *
copy_list(PyObject *value)
{
    // A slice end of PY_SSIZE_T_MAX is clamped to the length, so this copies the whole list; an
    // empty list gives a new empty list.
    return PyList_GetSlice(value, 0, PY_SSIZE_T_MAX);
}

PyObject *
copy_tuple(PyObject *value)
{
    return PyTuple_GetSlice(value, 0, PY_SSIZE_T_MAX);
}

PyObject *
copy_set(PyObject *value)
{
    return PySet_New(value);
}

PyObject *
copy_bytearray(PyObject *value)
{
    return PyByteArray_FromObject(value);
}

PyObject *
copy_generic_alias(PyObject *value)
{
    // The alias is rebuilt from its origin and arguments; a missing attribute returns null with
    // the error set, after releasing what was already fetched.
    PyObject *origin = PyObject_GetAttrString(value, "__origin__");
    if (origin == nullptr) {
        return nullptr;
    }
    PyObject *args = PyObject_GetAttrString(value, "__args__");
    if (args == nullptr) {
        Py_DECREF(origin);
        return nullptr;
    }
    PyObject *copy = Py_GenericAlias(origin, args);
    Py_DECREF(origin);
    Py_DECREF(args);
    return copy;
}
