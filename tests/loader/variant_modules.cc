// Compiled modules of the loader_table test variant.
#include "tests/loader/variant_modules.h"

// Records whether sys.modules holds this very module under entry->name, adds VALUE = 7, and sets
// spec._initializing to True unless __spec__ is None. Returns a new reference to the module, or
// null with an error pending at the first failing step.
PyObject *
variant_compiled_module(PyThreadState *, PyObject *module, loader_entry *entry)
{
    // Borrowed lookup: a missing name gives null, recorded as False.
    PyObject *registered = PyDict_GetItemString(PyImport_GetModuleDict(), entry->name);
    if (PyModule_AddObjectRef(module, "registered_before_run",
                              registered == module ? Py_True : Py_False) < 0 ||
        PyModule_AddIntConstant(module, "VALUE", 7) < 0) {
        return nullptr;
    }
    PyObject *spec = PyObject_GetAttrString(module, "__spec__");
    if (spec == nullptr) {
        return nullptr;
    }
    int result = spec != Py_None ? PyObject_SetAttrString(spec, "_initializing", Py_True) : 0;
    Py_DECREF(spec);
    if (result < 0) {
        return nullptr;
    }
    return Py_NewRef(module);
}

PyObject *
variant_failing_module(PyThreadState *, PyObject *, loader_entry *entry)
{
    PyErr_Format(PyExc_ValueError, "compiled module %s failed", entry->name);
    return nullptr;
}

PyObject *
variant_silent_failure(PyThreadState *, PyObject *, loader_entry *)
{
    // Null with no exception set.
    return nullptr;
}
