// Module entry and start-up: the init function, the module definition, the
// execution slot and the one-time preparation of the interpreter.
#include <cstring>

#include "constants/constants.h"
#include "loader/loader.h"
#include "module/internal.h"
#include "module/module.h"
#include "patches/patches.h"
#include "resources/resources.h"
#include "runtime/runtime.h"

PyObject *package_module;
PyObject *package_dict;
PyObject *module_file_path;

namespace {

const char *package_full_name = "tarv_tools";
bool runtime_prepared;
PyObject *runtime_sentinel;
bool bytecode_pool_loaded;
bool module_pool_loaded;
bool loader_installed;

// The loader serves resources through these; resources/ builds on the
// loader's table, so the loader does not call into it directly.
const loader_resource_operations resource_operations = {
    ready_resource_types,
    get_resource_reader,
    find_distributions,
};
bool package_executing; // a run_package_code call is under way
bool preparing;         // the one-time preparation is under way

// The one-shot hook's state. The dictionary is held so that the hook never
// writes into the dictionary of a module that has gone away.
setattrofunc saved_module_setattr;
PyObject *saved_file_value;
PyObject *saved_file_dict;

int module_exec_slot(PyObject *module);

// Written by PyInit_tarv_tools: the execution slot, and the declaration
// that the library's process-wide state (decoded constants, type objects,
// patches) serves the main interpreter alone.
PyModuleDef_Slot module_slots[] = {
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    nullptr, /* m_name, written by PyInit_tarv_tools */
    nullptr, /* m_doc: the body sets __doc__ */
    0,       /* m_size */
    nullptr, /* m_methods */
    nullptr, /* m_slots, written by PyInit_tarv_tools */
    nullptr, /* m_traverse */
    nullptr, /* m_clear */
    nullptr, /* m_free */
};

// A name the preparation cannot take (its parent package's name too long)
// is an ImportError, before anything is prepared.
int
check_module_name(PyObject *module)
{
    PyObject *name = PyModule_GetNameObject(module);
    if (name == nullptr) {
        return -1;
    }
    const char *utf8 = PyUnicode_AsUTF8(name);
    int result = utf8 != nullptr ? check_parent_package(utf8) : -1;
    Py_DECREF(name);
    return result;
}

void
capture_package_name(PyObject *module, PyObject **name)
{
    *name = PyObject_GetAttrString(module, "__name__");
    const char *utf8 = *name != nullptr ? PyUnicode_AsUTF8(*name) : nullptr;
    if (utf8 == nullptr) {
        fatal_print_error_and_abort();
    }
    // Kept for the life of the process: the definition's name points at it.
    package_full_name = strdup(utf8);
    if (package_full_name == nullptr) {
        fatal_abort();
    }
}

void
load_global_constants(PyThreadState *tstate, PyObject *name)
{
    if (runtime_sentinel != nullptr) {
        return;
    }
    runtime_sentinel = PyCapsule_New(reinterpret_cast<void *>(27), "sentinel", nullptr);
    if (runtime_sentinel == nullptr) {
        fatal_print_error_and_abort();
    }
    finish_constant(runtime_sentinel);
    prepare_version_info();
    load_constant_pool(tstate, global_pool, global_pool::section_name);
    create_compiled_info(name);
    create_metadata_table();
}

void
install_module_loader(PyThreadState *tstate)
{
    if (loader_installed) {
        return;
    }
    if (!bytecode_pool_loaded) {
        load_constant_pool(tstate, bytecode_pool, bytecode_pool::section_name);
        bytecode_pool_loaded = true;
    }
    install_loader(&resource_operations);
    loader_installed = true;
}

void
make_package_code(PyThreadState *tstate)
{
    if (!module_pool_loaded) {
        load_constant_pool(tstate, module_pool, module_pool::section_name);
        module_pool_loaded = true;
    }
    module_file_path =
        path_in_containing_directory(module_pool[module_pool::module_file_relative]);
    if (module_file_path == nullptr) {
        fatal_print_error_and_abort();
    }
    PyObject *name = module_pool[module_pool::code_name];
    PyObject *code =
        runtime_make_code_object(module_file_path, 1, 0, name, name,
                                 global_pool[global_pool::empty_tuple], nullptr, 0, 0, 0);
    if (code == nullptr) {
        fatal_print_error_and_abort();
    }
    finish_constant(code);
    module_pool[module_pool::code_object] = code;
}

// Runs once per process, before the first package body.
void
prepare_interpreter(PyThreadState *tstate, PyObject *module)
{
    prepare_compiled_code_early();
    prepare_builtins();
    PyObject *name;
    capture_package_name(module, &name);
    load_global_constants(tstate, name);
    Py_DECREF(name);
    prepare_compiled_code_types();
    install_type_comparison_patch();
    install_module_loader(tstate);
    qualify_entry_names(package_full_name);
    install_interpreter_patches();
    make_package_code(tstate);
    runtime_prepared = true;
}

int
module_setattr_hook(PyObject *module, PyObject *name, PyObject *value)
{
    setattrofunc saved = saved_module_setattr;
    // The module type is shared by every interpreter, the saved state is the
    // main interpreter's: another interpreter's assignments pass unchanged
    // and leave the hook in place.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        return saved(module, name, value);
    }
    PyModule_Type.tp_setattro = saved;

    PyObject *file = saved_file_value;
    PyObject *dict = saved_file_dict;
    saved_file_value = nullptr;
    saved_file_dict = nullptr;
    if (file != nullptr && dict != nullptr) {
        if (PyDict_SetItemString(dict, "__file__", file) < 0) {
            PyErr_Clear();
        }
    }
    Py_XDECREF(file);
    Py_XDECREF(dict);

    if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "__spec__") == 0) {
        return 0;
    }
    return saved(module, name, value);
}

int
module_exec_slot(PyObject *module)
{
    PyThreadState *tstate = PyThreadState_Get();
    // The slot's declaration is enforced only for interpreters that check
    // it; one that shares the main interpreter's lock loads the library
    // all the same, and must be refused here.
    if (tstate->interp != PyInterpreterState_Main()) {
        PyErr_Format(PyExc_ImportError, "module %s does not support loading in subinterpreters",
                     package_full_name);
        return -1;
    }
    loader_entry *entry = entry_by_name("tarv_tools");
    PyObject *result = run_package_code(tstate, module, entry);
    if (result == nullptr) {
        return 1;
    }
    Py_DECREF(result);

    // A second execution while the first hook is still in place must not
    // save the hook as the slot it replaces.
    if (PyModule_Type.tp_setattro != module_setattr_hook) {
        saved_module_setattr = PyModule_Type.tp_setattro;
        PyModule_Type.tp_setattro = module_setattr_hook;
    }
    // Borrowed; read with the pooled (interned) name from this execution's
    // module. A failed lookup counts as a missing __file__.
    PyObject *dict = PyModule_GetDict(module);
    PyObject *file = PyDict_GetItemWithError(dict, global_pool[global_pool::dunder_file]);
    if (file == nullptr) {
        PyErr_Clear();
    }
    Py_XSETREF(saved_file_value, Py_XNewRef(file));
    Py_XSETREF(saved_file_dict, file != nullptr ? Py_NewRef(dict) : nullptr);
    return 0;
}

} // namespace

PyObject *
run_package_code(PyThreadState *tstate, PyObject *module, loader_entry *entry)
{
    // An execution started from inside the body (code that the body calls
    // imports the package again) runs on its own module; once it returns,
    // the outer execution's module is the current one again.
    PyObject *outer_module = package_module;
    PyObject *outer_dict = package_dict;
    bool nested = package_executing;
    package_module = module;
    package_dict = PyModule_GetDict(module);
    package_executing = true;

    PyObject *result = nullptr;
    // An execution started by what the preparation imports (an import hook
    // loading the library under another name, another thread) would run
    // the preparation again over its half-made state: it is refused, as a
    // circular import is.
    if (!runtime_prepared && preparing) {
        PyErr_Format(PyExc_ImportError,
                     "cannot import %s while its first import is preparing the interpreter "
                     "(most likely due to a circular import)",
                     package_full_name);
    }
    // What the preparation cannot do without is checked before it starts,
    // so that a refused import leaves nothing half prepared.
    else if (runtime_prepared ||
             (check_module_name(module) == 0 && keep_builtins_module() == 0)) {
        if (!runtime_prepared) {
            preparing = true;
            prepare_interpreter(tstate, module);
            preparing = false;
        }
        result = package_body(tstate, module, entry);
    }
    if (nested) {
        package_module = outer_module;
        package_dict = outer_dict;
    }
    package_executing = nested;
    return result;
}

PyMODINIT_FUNC
PyInit_tarv_tools(void)
{
    module_definition.m_name = package_full_name;
    module_slots[0] = {Py_mod_exec, reinterpret_cast<void *>(module_exec_slot)};
    module_slots[1] = {Py_mod_multiple_interpreters,
                       Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED};
    module_definition.m_slots = module_slots;
    return PyModuleDef_Init(&module_definition);
}
