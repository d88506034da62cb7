// The package body: the attributes that make the module a package whose
// sub-packages live beside the library, or where the environment says.
#include "constants/constants.h"
#include "loader/loader.h"
#include "module/internal.h"
#include "module/module.h"
#include "runtime/runtime.h"

namespace {

PyObject *bootstrap_module;  // importlib._bootstrap, imported once

int
set_module_variable(PyObject *name, PyObject *value)
{
    return PyDict_SetItem(package_dict, name, value);
}

// Borrowed reference: the package dictionary first, then the builtins.
PyObject *
get_module_variable(PyObject *name)
{
    PyObject *value = PyDict_GetItemWithError(package_dict, name);
    if (value == nullptr && !PyErr_Occurred()) {
        value = PyDict_GetItemWithError(startup_builtins_dict(), name);
    }
    return value;
}

// __spec__ as the interpreter made it for this import.
PyObject *
spec_from_module(PyObject *module)
{
    if (bootstrap_module == nullptr) {
        bootstrap_module = PyImport_ImportModule("importlib._bootstrap");
        if (bootstrap_module == nullptr) {
            fatal_print_error_and_abort();
        }
    }
    PyObject *factory = PyObject_GetAttrString(bootstrap_module, "_spec_from_module");
    if (factory == nullptr) {
        fatal_print_error_and_abort();
    }
    PyObject *spec = runtime_call1(factory, module);
    Py_DECREF(factory);
    if (spec == nullptr) {
        fatal_print_error_and_abort();
    }
    return spec;
}

// os.path.dirname(module file path), os.environ.get(name, default).
PyObject *
make_package_path(void)
{
    PyObject *os_path = runtime_getattr(IMPORT_HARD_OS(), module_pool[module_pool::str_path]);
    if (os_path == nullptr) {
        return nullptr;
    }
    PyObject *dirname = runtime_getattr(os_path, module_pool[module_pool::dirname]);
    Py_DECREF(os_path);
    if (dirname == nullptr) {
        return nullptr;
    }
    PyObject *first = runtime_call1(dirname, module_file_path);
    Py_DECREF(dirname);
    if (first == nullptr) {
        return nullptr;
    }
    PyObject *path = PyList_New(2);
    if (path == nullptr) {
        Py_DECREF(first);
        return nullptr;
    }
    PyList_SET_ITEM(path, 0, first);

    PyObject *environ = runtime_getattr(IMPORT_HARD_OS(), module_pool[module_pool::environ]);
    if (environ == nullptr) {
        Py_DECREF(path);
        return nullptr;
    }
    PyObject *get = runtime_getattr(environ, module_pool[module_pool::get]);
    Py_DECREF(environ);
    if (get == nullptr) {
        Py_DECREF(path);
        return nullptr;
    }
    PyObject *second = runtime_call_args(get, module_pool[module_pool::package_path_constants]);
    Py_DECREF(get);
    if (second == nullptr) {
        Py_DECREF(path);
        return nullptr;
    }
    PyList_SET_ITEM(path, 1, second);
    return path;
}

int
set_spec_attribute(PyObject *name, PyObject *value)
{
    PyObject *spec = get_module_variable(module_pool[module_pool::dunder_spec]);
    if (spec == nullptr) {
        if (!PyErr_Occurred()) {
            runtime_raise_name_error(module_pool[module_pool::dunder_spec]);
        }
        return -1;
    }
    Py_INCREF(spec);
    int result = runtime_setattr(spec, name, value);
    Py_DECREF(spec);
    return result;
}

// The part of the body that can fail: __path__ and the spec's locations.
int
set_package_locations(void)
{
    PyObject *path = make_package_path();
    if (path == nullptr) {
        return -1;
    }
    int result = set_module_variable(module_pool[module_pool::dunder_path], path);
    Py_DECREF(path);
    if (result < 0) {
        return -1;
    }
    if (set_spec_attribute(module_pool[module_pool::origin], module_file_path) < 0 ||
        set_spec_attribute(module_pool[module_pool::has_location], Py_True) < 0) {
        return -1;
    }
    PyObject *locations = get_module_variable(module_pool[module_pool::dunder_path]);
    if (locations == nullptr) {
        if (!PyErr_Occurred()) {
            runtime_raise_name_error(module_pool[module_pool::dunder_path]);
        }
        return -1;
    }
    Py_INCREF(locations);
    result = set_spec_attribute(module_pool[module_pool::submodule_search_locations], locations);
    Py_DECREF(locations);
    return result;
}

// A failed body leaves no half-made package in sys.modules.
void
forget_package(void)
{
    PyObject *failure = PyErr_GetRaisedException();
    PyObject *name = PyDict_GetItemWithError(package_dict, global_pool[global_pool::dunder_name]);
    PyObject *modules = PyImport_GetModuleDict();  // borrowed
    if (name != nullptr && PyDict_DelItem(modules, name) < 0) {
        PyErr_Clear();
    }
    PyErr_Clear();
    PyErr_SetRaisedException(failure);
}

}  // namespace

PyObject *
package_body(PyThreadState *, PyObject *module, loader_entry *)
{
    if (set_module_variable(global_pool[global_pool::dunder_compiled],
                            compiled_info_record()) < 0) {
        return nullptr;
    }
    PyObject *name = PyDict_GetItemWithError(package_dict, global_pool[global_pool::dunder_name]);
    if (name == nullptr) {
        if (!PyErr_Occurred()) {
            runtime_raise_name_error(global_pool[global_pool::dunder_name]);
        }
        return nullptr;
    }
    if (set_module_variable(global_pool[global_pool::dunder_package], name) < 0) {
        return nullptr;
    }
    int has_builtins = PyDict_Contains(package_dict, global_pool[global_pool::dunder_builtins]);
    if (has_builtins < 0 ||
        (has_builtins == 0 && set_module_variable(global_pool[global_pool::dunder_builtins],
                                                  startup_builtins_dict()) < 0)) {
        return nullptr;
    }

    PyObject *spec = spec_from_module(module);
    if (runtime_setattr(spec, global_pool[global_pool::str_initializing], Py_True) < 0) {
        PyErr_Clear();
    }
    int result = set_module_variable(module_pool[module_pool::dunder_spec], spec);
    Py_DECREF(spec);
    if (result < 0 ||
        set_module_variable(module_pool[module_pool::dunder_doc],
                            module_pool[module_pool::docstring]) < 0 ||
        set_module_variable(module_pool[module_pool::dunder_file], module_file_path) < 0) {
        return nullptr;
    }

    if (set_package_locations() < 0) {
        forget_package();
        return nullptr;
    }

    if (set_module_variable(module_pool[module_pool::dunder_cached], Py_None) < 0) {
        return nullptr;
    }
    return Py_NewRef(module);
}
