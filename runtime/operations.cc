// Small operations of the runtime that compiled code calls.
#include "runtime/compiled.h"
#include "runtime/runtime.h"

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
