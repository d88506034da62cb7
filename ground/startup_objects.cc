// The objects start-up keeps for every room: the builtins module, its
// dictionary, sys.version_info, and the builtins cache of open, __import__
// and print.
#include <cstring>

#include "ground/ground.h"

extern "C" PyObject *ground_interpreter_builtins(void);

namespace {

PyObject *builtins_module; // kept for the life of the process
PyObject *builtins_dict;   // borrowed from builtins_module
PyObject *version_info;
PyObject *builtins_name;

struct cache_entry {
    const char *name;
    PyObject *interned; // the name, made on first use
    PyObject *value;
};

cache_entry cache_open = {"open", nullptr, nullptr};
cache_entry cache_import = {"__import__", nullptr, nullptr};
cache_entry cache_print = {"print", nullptr, nullptr};
cache_entry *const cache_entries[] = {&cache_open, &cache_import, &cache_print};

// New reference to a cache entry, filled from the builtins dictionary when
// empty; null (without an exception) when the builtin is absent.
PyObject *
cached_builtin(cache_entry *entry)
{
    if (entry->value == nullptr) {
        PyObject *dict = builtins_dict != nullptr ? builtins_dict : PyEval_GetBuiltins();
        PyObject *found = dict != nullptr ? PyDict_GetItemString(dict, entry->name) : nullptr;
        if (found == nullptr) {
            return nullptr;
        }
        entry->value = Py_NewRef(found);
    }
    return Py_NewRef(entry->value);
}

// The module that owns the interpreter's builtins dictionary, and only one
// whose type start-up may replace by a type of its own (see
// is_plain_module_type).
bool
is_builtins_module(PyObject *candidate, PyObject *dict)
{
    return candidate != nullptr && is_plain_module_type(Py_TYPE(candidate)) &&
           PyModule_GetDict(candidate) == dict;
}

// New reference to the interpreter's builtins module, or null (no exception
// set). sys.modules["builtins"] may hold anything or nothing; the builtin
// functions in the dictionary name their module as their self.
PyObject *
find_builtins_module(PyObject *dict)
{
    PyObject *name = interned_string(&builtins_name, "builtins");
    PyObject *module = name != nullptr ? PyImport_GetModule(name) : nullptr;
    if (module == nullptr) {
        // A broken sys.modules only means this way is closed.
        PyErr_Clear();
    }
    else if (is_builtins_module(module, dict)) {
        return module;
    }
    else {
        Py_DECREF(module);
    }
    Py_ssize_t position = 0;
    PyObject *value;
    while (PyDict_Next(dict, &position, nullptr, &value)) {
        if (PyCFunction_Check(value)) {
            PyObject *self = PyCFunction_GET_SELF(value);
            if (is_builtins_module(self, dict)) {
                return Py_NewRef(self);
            }
        }
    }
    return nullptr;
}

} // namespace

bool
is_plain_module_type(PyTypeObject *type)
{
    if (type == &PyModule_Type) {
        return true;
    }
    return (type->tp_flags & Py_TPFLAGS_HEAPTYPE) == 0 && type->tp_base == &PyModule_Type &&
           strcmp(type->tp_name, "compiled_module") == 0 &&
           type->tp_basicsize == PyModule_Type.tp_basicsize &&
           type->tp_dictoffset == PyModule_Type.tp_dictoffset &&
           type->tp_dealloc == PyModule_Type.tp_dealloc &&
           type->tp_traverse == PyModule_Type.tp_traverse;
}

int
keep_builtins_module(void)
{
    if (builtins_module != nullptr) {
        return 0;
    }
    PyObject *dict = ground_interpreter_builtins();
    PyObject *module = dict != nullptr ? find_builtins_module(dict) : nullptr;
    if (module == nullptr) {
        PyErr_SetString(PyExc_ImportError, "cannot find the interpreter's builtins module");
        return -1;
    }
    builtins_module = module;
    builtins_dict = dict;
    return 0;
}

void
keep_version_info(void)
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
    return cached_builtin(&cache_print);
}

PyObject *
builtins_cache_open(void)
{
    return cached_builtin(&cache_open);
}

PyObject *
builtins_cache_import(void)
{
    return cached_builtin(&cache_import);
}

int
builtins_cache_update(PyObject *name, PyObject *value)
{
    for (cache_entry *entry : cache_entries) {
        PyObject *key = interned_string(&entry->interned, entry->name);
        if (key == nullptr) {
            return -1;
        }
        int equal = PyObject_RichCompareBool(name, key, Py_EQ);
        if (equal < 0) {
            return -1;
        }
        if (equal) {
            Py_XSETREF(entry->value, Py_XNewRef(value));
            return 0;
        }
    }
    return 0;
}
