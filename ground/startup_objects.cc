// The objects start-up keeps for every room: the builtins module, its
// dictionary, sys.version_info, and the builtins cache of open, __import__
// and print.
#include "ground/ground.h"

namespace {

PyObject *builtins_module; // kept for the life of the process
PyObject *builtins_dict;   // borrowed from builtins_module
PyObject *version_info;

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

} // namespace

void
keep_builtins_module(void)
{
    if (builtins_module != nullptr) {
        return;
    }
    builtins_module = PyImport_ImportModule("builtins");
    if (builtins_module == nullptr) {
        fatal_print_error_and_abort();
    }
    builtins_dict = PyModule_GetDict(builtins_module);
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
