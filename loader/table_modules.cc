// Loading the modules of the module table (compiled and bytecode) and the
// interpreter's frozen modules, with their load hooks.
#include <Python.h>
#include <marshal.h>

#include <cstdlib>
#include <cstring>

#include "constants/constants.h"
#include "ground/ground.h"
#include "ground/objects.h"
#include "loader/internal.h"
#include "loader/loader.h"
#include "platform/platform.h"

namespace {

constexpr size_t hook_name_size = 2048;
constexpr size_t bytecode_path_size = 257;

// With no frozen table of the embedder's own, the interpreter decides for
// every name (PyImport_ImportFrozenModule answers 0 for unknown ones).
bool
is_frozen_module(const char *name)
{
    return PyImport_FrozenModules == nullptr || in_embedder_frozen_table(name);
}

// New reference to sys.modules[name]; ImportError when the module is gone.
PyObject *
module_from_sys_modules(PyObject *name)
{
    PyObject *module = PyDict_GetItemWithError(PyImport_GetModuleDict(), name);
    if (module == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_ImportError, "loaded module %R not found in sys.modules", name);
        }
        return nullptr;
    }
    return Py_NewRef(module);
}

// The code object of a bytecode entry. Data that does not read back as a
// code object is a broken build: the error is printed and the process ends.
PyObject *
read_entry_code(const loader_entry *entry)
{
    PyObject *code = nullptr;
    // Unsigned: a negative index lies past the pool's end too (and a pool
    // may have no slots at all).
    if (static_cast<unsigned>(entry->bytecode_index) >=
            static_cast<unsigned>(bytecode_pool::slot_count) ||
        entry->bytecode_size < 0) {
        PyErr_Format(PyExc_SystemError, "bytecode of %s lies outside the bytecode pool",
                     entry->name);
    }
    else {
        const char *data = reinterpret_cast<const char *>(bytecode_pool[entry->bytecode_index]);
        code = PyMarshal_ReadObjectFromString(data, entry->bytecode_size);
        if (code != nullptr && !PyCode_Check(code)) {
            PyErr_Format(PyExc_TypeError, "bytecode of %s is not a code object but %s",
                         entry->name, Py_TYPE(code)->tp_name);
            Py_CLEAR(code);
        }
    }
    if (code == nullptr) {
        fatal_print_error_and_abort();
    }
    return code;
}

// Sets __spec__._initializing back to False after a compiled module ran;
// leaves an exception set when __spec__ cannot be read.
void
finish_initializing(PyObject *module)
{
    PyObject *spec = PyObject_GetAttr(module, global_pool[global_pool::dunder_spec]);
    if (spec == nullptr) {
        return;
    }
    if (spec != Py_None &&
        has_attribute(spec, global_pool[global_pool::str_initializing]) > 0) {
        PyObject_SetAttr(spec, global_pool[global_pool::str_initializing], Py_False);
    }
    Py_DECREF(spec);
}

// The interpreter reads __builtins__ from the globals of the calling frame
// for the imports it makes on a caller's behalf (pickle, time.strptime,
// breakpoint); a compiled module's globals hold it as a source module's do.
// An entry that is already there is kept.
int
set_module_builtins(PyObject *module, const loader_entry *entry)
{
    if (!PyModule_Check(module)) {
        PyErr_Format(PyExc_TypeError, "compiled module %s runs in a module, not in %.200s",
                     entry->name, Py_TYPE(module)->tp_name);
        return -1;
    }
    PyObject *dict = PyModule_GetDict(module); // borrowed
    PyObject *builtins = startup_builtins_dict();
    if (builtins == nullptr) {
        builtins = PyEval_GetBuiltins();
    }
    PyObject *kept =
        PyDict_SetDefault(dict, global_pool[global_pool::dunder_builtins], builtins);
    return kept != nullptr ? 0 : -1;
}

PyObject *
load_compiled_module(PyObject *module, PyObject *name, loader_entry *entry)
{
    if (entry->init_function == nullptr) {
        PyErr_Format(PyExc_ImportError, "module %s has no compiled code in this library",
                     entry->name);
        return nullptr;
    }
    if (set_module_builtins(module, entry) < 0 ||
        PyDict_SetItem(PyImport_GetModuleDict(), name, module) < 0) {
        return nullptr;
    }
    PyObject *result = entry->init_function(PyThreadState_Get(), module, entry);
    if (result == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_SystemError,
                         "compiled module %s failed without setting an error", entry->name);
        }
        return nullptr;
    }
    finish_initializing(result);
    Py_DECREF(result);
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return module_from_sys_modules(name);
}

// New reference, None when the interpreter has no frozen module of the name,
// or null with an exception set.
PyObject *
load_frozen_module(PyObject *name, const char *name_utf8)
{
    int found = PyImport_ImportFrozenModule(name_utf8);
    if (found < 0) {
        return nullptr;
    }
    if (found == 0) {
        Py_RETURN_NONE;
    }
    return module_from_sys_modules(name);
}

// Appends `tail` to the text in `buffer` of `length` bytes; aborts when the
// result would not fit.
size_t
append_or_abort(char *buffer, size_t length, size_t size, const char *tail)
{
    size_t tail_length = strlen(tail);
    if (length + tail_length >= size) {
        abort();
    }
    memcpy(buffer + length, tail, tail_length + 1);
    return length + tail_length;
}

// Sets __path__ and __package__ before the package's code runs, so that its
// relative imports work.
int
set_package_attributes(PyObject *module, PyObject *package_dir)
{
    PyObject *path = PyList_New(1);
    if (path == nullptr) {
        return -1;
    }
    PyList_SET_ITEM(path, 0, Py_NewRef(package_dir));
    int result = PyObject_SetAttr(module, global_pool[global_pool::dunder_path], path);
    Py_DECREF(path);
    if (result < 0) {
        return -1;
    }
    PyObject *name = PyObject_GetAttr(module, global_pool[global_pool::dunder_name]);
    if (name == nullptr) {
        return -1;
    }
    result = PyObject_SetAttr(module, global_pool[global_pool::dunder_package], name);
    Py_DECREF(name);
    return result;
}

// `path_name` is the name below the library's own location (the name
// without a parent package's prefix), from which the file paths come.
PyObject *
exec_marshalled_module(PyObject *module, PyObject *code, const char *name,
                       const char *path_name, bool is_package)
{
    if (PyDict_SetItemString(PyImport_GetModuleDict(), name, module) < 0) {
        return nullptr;
    }
    char relative[bytecode_path_size] = {};
    size_t length = strlen(path_name);
    if (length > bytecode_path_size - 1) {
        abort();
    }
    for (size_t i = 0; i < length; i++) {
        relative[i] = path_name[i] == '.' ? PLATFORM_SEP : path_name[i];
    }

    PyObject *package_dir = nullptr;
    if (is_package) {
        PyObject *text = PyUnicode_FromStringAndSize(relative, static_cast<Py_ssize_t>(length));
        if (text == nullptr) {
            return nullptr;
        }
        package_dir = path_in_containing_directory(text);
        Py_DECREF(text);
        if (package_dir == nullptr) {
            return nullptr;
        }
        const char separator[] = {PLATFORM_SEP, '\0'};
        length = append_or_abort(relative, length, bytecode_path_size, separator);
        length = append_or_abort(relative, length, bytecode_path_size, "__init__.py");
    }
    else {
        length = append_or_abort(relative, length, bytecode_path_size, ".py");
    }

    PyObject *text = PyUnicode_FromStringAndSize(relative, static_cast<Py_ssize_t>(length));
    PyObject *module_path = text != nullptr ? path_in_containing_directory(text) : nullptr;
    Py_XDECREF(text);
    if (module_path == nullptr) {
        Py_XDECREF(package_dir);
        return nullptr;
    }
    if (package_dir != nullptr) {
        int result = set_package_attributes(module, package_dir);
        Py_DECREF(package_dir);
        if (result < 0) {
            Py_DECREF(module_path);
            return nullptr;
        }
    }
    const char *path_utf8 = PyUnicode_AsUTF8(module_path);
    PyObject *result =
        path_utf8 != nullptr ? PyImport_ExecCodeModuleEx(name, code, path_utf8) : nullptr;
    Py_DECREF(module_path);
    return result;
}

PyObject *
load_bytecode_module(PyObject *module, const loader_entry *entry)
{
    PyObject *code = read_entry_code(entry);
    PyObject *result =
        exec_marshalled_module(module, code, entry->name, entry_relative_name(entry),
                               (entry->flags & ENTRY_PACKAGE) != 0);
    Py_DECREF(code);
    return result;
}

void
run_load_hook(const char *name, const char *suffix)
{
    char hook_name[hook_name_size];
    size_t length = strlen(name);
    // The table's names are shorter than the buffer; a longer name, which
    // only a caller can bring, has no hook.
    if (length + strlen(suffix) >= hook_name_size) {
        return;
    }
    memcpy(hook_name, name, length + 1);
    append_or_abort(hook_name, length, hook_name_size, suffix);

    loader_entry *hook = entry_by_name(hook_name);
    if (hook == nullptr) {
        return;
    }
    PyObject *result = import_table_module(hook_name);
    Py_XDECREF(result);
    if (!PyErr_Occurred()) {
        return;
    }
    if (hook->flags & ENTRY_ABORT_ON_FAILURE) {
        fatal_report("Critical error loading %s.\n", hook_name);
    }
    PyObject *failure = PyErr_GetRaisedException();
    PyObject *where = PyUnicode_FromString(hook_name);
    PyErr_Clear();
    PyErr_SetRaisedException(failure);
    PyErr_WriteUnraisable(where);
    Py_XDECREF(where);
}

} // namespace

PyObject *
load_table_module(PyObject *module, PyObject *name, const char *name_utf8)
{
    loader_entry *entry = entry_by_name(name_utf8);
    if (entry == nullptr && !is_frozen_module(name_utf8)) {
        Py_RETURN_NONE;
    }
    run_load_hook(name_utf8, "-preLoad");

    PyObject *result;
    if (entry == nullptr) {
        result = load_frozen_module(name, name_utf8);
    }
    else if (entry->flags & ENTRY_BYTECODE) {
        result = load_bytecode_module(module, entry);
    }
    else {
        result = load_compiled_module(module, name, entry);
    }
    if (result == nullptr || result == Py_None) {
        return result;
    }
    run_load_hook(name_utf8, "-postLoad");
    return result;
}

PyObject *
import_table_module(const char *name)
{
    PyObject *name_object = PyUnicode_FromString(name);
    if (name_object == nullptr) {
        return nullptr;
    }
    PyObject *module = PyDict_GetItemWithError(PyImport_GetModuleDict(), name_object);
    if (module != nullptr) {
        Py_DECREF(name_object);
        return Py_NewRef(module);
    }
    if (PyErr_Occurred()) {
        Py_DECREF(name_object);
        return nullptr;
    }
    // Most lookups are of load hooks that the table does not have: no module
    // object is made for them.
    if (entry_by_name(name) == nullptr && !is_frozen_module(name)) {
        Py_DECREF(name_object);
        Py_RETURN_NONE;
    }
    module = PyModule_NewObject(name_object);
    PyObject *result =
        module != nullptr ? load_table_module(module, name_object, name) : nullptr;
    Py_XDECREF(module);
    Py_DECREF(name_object);
    return result;
}

bool
in_embedder_frozen_table(const char *name)
{
    if (PyImport_FrozenModules == nullptr) {
        return false;
    }
    for (const _frozen *record = PyImport_FrozenModules; record->name != nullptr; record++) {
        if (strcmp(record->name, name) == 0) {
            return true;
        }
    }
    return false;
}
