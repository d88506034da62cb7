// The package body: the attributes that make the module a package whose
// sub-packages live beside the library, or where the environment says.
#include "constants/constants.h"
#include "ground/objects.h"
#include "loader/loader.h"
#include "module/internal.h"
#include "module/module.h"
#include "runtime/runtime.h"

namespace {

PyObject *bootstrap_module; // importlib._bootstrap, imported once

// Module variables live in the dictionary of the module being executed, which
// an execution started from inside the body does not change.
int
set_module_variable(PyObject *dict, PyObject *name, PyObject *value)
{
    return PyDict_SetItem(dict, name, value);
}

// Borrowed reference: the module's dictionary first, then the builtins.
PyObject *
get_module_variable(PyObject *dict, PyObject *name)
{
    PyObject *value = PyDict_GetItemWithError(dict, name);
    if (value == nullptr && !PyErr_Occurred()) {
        value = PyDict_GetItemWithError(startup_builtins_dict(), name);
    }
    return value;
}

// __spec__ as the interpreter made it for this import. A module that has a
// spec gets it back from _spec_from_module; answered here without the call,
// which would cost more than the rest of the body.
PyObject *
spec_from_module(PyObject *module, PyObject *dict)
{
    PyObject *existing = PyDict_GetItemWithError(dict, global_pool[global_pool::dunder_spec]);
    if (existing != nullptr && existing != Py_None) {
        return Py_NewRef(existing);
    }
    PyErr_Clear();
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
    PyObject *spec = call1(factory, module);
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
    PyObject *os_path = get_attribute(IMPORT_HARD_OS(), module_pool[module_pool::str_path]);
    if (os_path == nullptr) {
        return nullptr;
    }
    PyObject *dirname = get_attribute(os_path, module_pool[module_pool::dirname]);
    Py_DECREF(os_path);
    if (dirname == nullptr) {
        return nullptr;
    }
    PyObject *first = call1(dirname, module_file_path);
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

    PyObject *environ = get_attribute(IMPORT_HARD_OS(), module_pool[module_pool::environ]);
    if (environ == nullptr) {
        Py_DECREF(path);
        return nullptr;
    }
    PyObject *get = get_attribute(environ, module_pool[module_pool::get]);
    Py_DECREF(environ);
    if (get == nullptr) {
        Py_DECREF(path);
        return nullptr;
    }
    PyObject *second = call_args(get, module_pool[module_pool::package_path_constants]);
    Py_DECREF(get);
    if (second == nullptr) {
        Py_DECREF(path);
        return nullptr;
    }
    PyList_SET_ITEM(path, 1, second);
    return path;
}

int
set_spec_attribute(PyObject *dict, PyObject *name, PyObject *value)
{
    PyObject *spec = get_module_variable(dict, module_pool[module_pool::dunder_spec]);
    if (spec == nullptr) {
        if (!PyErr_Occurred()) {
            raise_name_error(module_pool[module_pool::dunder_spec]);
        }
        return -1;
    }
    Py_INCREF(spec);
    int result = set_attribute(spec, name, value);
    Py_DECREF(spec);
    return result;
}

// The part of the body that can fail: __path__ and the spec's locations.
int
set_package_locations(PyObject *dict)
{
    PyObject *path = make_package_path();
    if (path == nullptr) {
        return -1;
    }
    int result = set_module_variable(dict, module_pool[module_pool::dunder_path], path);
    Py_DECREF(path);
    if (result < 0) {
        return -1;
    }
    if (set_spec_attribute(dict, module_pool[module_pool::origin], module_file_path) < 0 ||
        set_spec_attribute(dict, module_pool[module_pool::has_location], Py_True) < 0) {
        return -1;
    }
    PyObject *locations = get_module_variable(dict, module_pool[module_pool::dunder_path]);
    if (locations == nullptr) {
        if (!PyErr_Occurred()) {
            raise_name_error(module_pool[module_pool::dunder_path]);
        }
        return -1;
    }
    Py_INCREF(locations);
    result = set_spec_attribute(dict, module_pool[module_pool::submodule_search_locations],
                                locations);
    Py_DECREF(locations);
    return result;
}

// The error path of the part run inside the module frame: the failure gets
// an entry for the module frame at line 1, and no half-made package stays
// in sys.modules.
void
fail_in_module_frame(PyThreadState *tstate, PyObject *frame, PyObject *dict)
{
    PyObject *failure = PyErr_GetRaisedException();
    PyObject *traceback = PyException_GetTraceback(failure); // new or null
    bool own_entry = traceback != nullptr &&
                     reinterpret_cast<PyObject *>(
                         reinterpret_cast<PyTracebackObject *>(traceback)->tb_frame) == frame;
    if (!own_entry) {
        PyObject *extended = runtime_add_traceback(traceback, frame, 1);
        if (extended == nullptr) {
            PyErr_Clear();
        }
        else {
            PyException_SetTraceback(failure, extended);
            Py_DECREF(extended);
        }
    }
    Py_XDECREF(traceback);
    runtime_pop_frame(tstate, frame);

    PyObject *name = PyDict_GetItemWithError(dict, global_pool[global_pool::dunder_name]);
    PyObject *modules = PyImport_GetModuleDict(); // borrowed
    if (name != nullptr && PyDict_DelItem(modules, name) < 0) {
        PyErr_Clear();
    }
    PyErr_Clear();
    PyErr_SetRaisedException(failure);
}

// A load hook module of the package; false with an exception set when it failed.
bool
run_package_hook(const char *name)
{
    PyObject *hook = import_table_module(name);
    if (hook == nullptr) {
        return false;
    }
    Py_DECREF(hook);
    return true;
}

} // namespace

PyObject *
package_body(PyThreadState *tstate, PyObject *module, loader_entry *entry)
{
    PyObject *dict = PyModule_GetDict(module); // borrowed
    if (!run_package_hook("tarv_tools-preLoad")) {
        return nullptr;
    }
    if (set_module_variable(dict, global_pool[global_pool::dunder_compiled],
                            compiled_info_record()) < 0) {
        return nullptr;
    }
    PyObject *name = PyDict_GetItemWithError(dict, global_pool[global_pool::dunder_name]);
    if (name == nullptr) {
        if (!PyErr_Occurred()) {
            raise_name_error(global_pool[global_pool::dunder_name]);
        }
        return nullptr;
    }
    if (set_module_variable(dict, global_pool[global_pool::dunder_package], name) < 0) {
        return nullptr;
    }
    int has_builtins = PyDict_Contains(dict, global_pool[global_pool::dunder_builtins]);
    if (has_builtins < 0 ||
        (has_builtins == 0 &&
         set_module_variable(dict, global_pool[global_pool::dunder_builtins],
                             startup_builtins_dict()) < 0)) {
        return nullptr;
    }

    PyObject *loader = new_loader_object(entry);
    if (loader == nullptr) {
        return nullptr;
    }
    if (set_module_variable(dict, global_pool[global_pool::dunder_loader], loader) < 0) {
        Py_DECREF(loader);
        return nullptr;
    }

    PyObject *spec = spec_from_module(module, dict);
    // Not examined: a spec that refuses these still describes the package.
    if (set_attribute(spec, global_pool[global_pool::str_initializing], Py_True) < 0) {
        PyErr_Clear();
    }
    if (set_attribute(spec, global_pool[global_pool::loader], loader) < 0) {
        PyErr_Clear();
    }
    Py_DECREF(loader);
    int result = set_module_variable(dict, module_pool[module_pool::dunder_spec], spec);
    Py_DECREF(spec);
    if (result < 0 ||
        set_module_variable(dict, module_pool[module_pool::dunder_doc],
                            module_pool[module_pool::docstring]) < 0 ||
        set_module_variable(dict, module_pool[module_pool::dunder_file], module_file_path) <
            0) {
        return nullptr;
    }

    PyObject *frame = runtime_make_module_frame(module_pool[module_pool::code_object], dict,
                                                startup_builtins_dict());
    if (frame == nullptr) {
        return nullptr;
    }
    runtime_push_frame(tstate, frame);
    if (set_package_locations(dict) < 0) {
        fail_in_module_frame(tstate, frame, dict);
        Py_DECREF(frame);
        return nullptr;
    }
    runtime_pop_frame(tstate, frame);
    Py_DECREF(frame);

    if (set_module_variable(dict, module_pool[module_pool::dunder_cached], Py_None) < 0 ||
        !run_package_hook("tarv_tools-postLoad")) {
        return nullptr;
    }
    return Py_NewRef(module);
}
