// The builtins module kept by start-up, its compiled_module type and the
// builtins cache that the type keeps current.
#include "module/module.h"

#include "constants/constants.h"

namespace {

PyObject *builtins_module;  // kept for the life of the process
PyObject *builtins_dict;    // borrowed from builtins_module
PyObject *version_info;

PyObject *cache_open;
PyObject *cache_import;
PyObject *cache_print;

// Built from the module type at start-up.
PyTypeObject compiled_module_type;

// Global-pool names when decoded, else made here: the cache may be consulted
// before the global pool exists.
bool
name_equals(PyObject *name, PyObject *pooled, const char *text, int *error)
{
    int result;
    if (pooled != nullptr) {
        result = PyObject_RichCompareBool(name, pooled, Py_EQ);
    }
    else {
        PyObject *made = PyUnicode_FromString(text);
        if (made == nullptr) {
            *error = 1;
            return false;
        }
        result = PyObject_RichCompareBool(name, made, Py_EQ);
        Py_DECREF(made);
    }
    if (result < 0) {
        *error = 1;
        return false;
    }
    return result == 1;
}

int
builtins_module_setattr(PyObject *module, PyObject *name, PyObject *value)
{
    int error = 0;
    PyObject **entry = nullptr;
    if (name_equals(name, global_pool[global_pool::open], "open", &error)) {
        entry = &cache_open;
    }
    else if (!error && name_equals(name, global_pool[global_pool::dunder_import],
                                   "__import__", &error)) {
        entry = &cache_import;
    }
    else if (!error && name_equals(name, global_pool[global_pool::print], "print",
                                   &error)) {
        entry = &cache_print;
    }
    if (error) {
        return -1;
    }
    if (entry != nullptr) {
        Py_XSETREF(*entry, Py_XNewRef(value));
    }
    return PyObject_GenericSetAttr(module, name, value);
}

// New reference to a cache entry, filled from the builtins dictionary when
// empty; null (without an exception) when the builtin is absent.
PyObject *
cached_builtin(PyObject **entry, const char *name)
{
    if (*entry == nullptr) {
        PyObject *dict = builtins_dict != nullptr ? builtins_dict : PyEval_GetBuiltins();
        PyObject *found = dict != nullptr ? PyDict_GetItemString(dict, name) : nullptr;
        if (found == nullptr) {
            return nullptr;
        }
        *entry = Py_NewRef(found);
    }
    return Py_NewRef(*entry);
}

}  // namespace

void
prepare_builtins(void)
{
    if (builtins_module != nullptr) {
        return;
    }
    builtins_module = PyImport_ImportModule("builtins");
    if (builtins_module == nullptr) {
        fatal_print_error_and_abort();
    }
    builtins_dict = PyModule_GetDict(builtins_module);

    PyTypeObject *t = &compiled_module_type;
    Py_SET_REFCNT(t, 1);
    t->tp_name = "compiled_module";
    t->tp_basicsize = PyModule_Type.tp_basicsize;
    t->tp_flags = Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE;
    t->tp_base = &PyModule_Type;
    t->tp_dealloc = PyModule_Type.tp_dealloc;
    t->tp_repr = PyModule_Type.tp_repr;
    t->tp_getattro = PyModule_Type.tp_getattro;
    t->tp_setattro = builtins_module_setattr;
    t->tp_doc = PyModule_Type.tp_doc;
    t->tp_traverse = PyModule_Type.tp_traverse;
    // With a traverse of its own the type would not inherit clear.
    t->tp_clear = PyModule_Type.tp_clear;
    t->tp_members = PyModule_Type.tp_members;
    t->tp_dictoffset = PyModule_Type.tp_dictoffset;
    t->tp_init = PyModule_Type.tp_init;
    t->tp_alloc = PyModule_Type.tp_alloc;
    t->tp_new = PyModule_Type.tp_new;
    t->tp_free = PyModule_Type.tp_free;
    if (PyType_Ready(t) < 0) {
        fatal_print_error_and_abort();
    }
    Py_SET_TYPE(builtins_module, t);
}

void
prepare_version_info(void)
{
    if (version_info == nullptr) {
        version_info = Py_XNewRef(PySys_GetObject("version_info"));
    }
}

PyObject *
startup_builtins_module(void)
{
    return builtins_module;
}

PyObject *
startup_builtins_dict(void)
{
    return builtins_dict;
}

PyObject *
startup_version_info(void)
{
    return version_info;
}

PyObject *
builtins_cache_print(void)
{
    return cached_builtin(&cache_print, "print");
}

PyObject *
builtins_cache_open(void)
{
    return cached_builtin(&cache_open, "open");
}

PyObject *
builtins_cache_import(void)
{
    return cached_builtin(&cache_import, "__import__");
}
