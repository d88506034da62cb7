// The older finder and loader methods of anneal_module_loader and the queries
// that introspection and packaging tools make: find_module, load_module,
// is_package, iter_modules, get_data, module_repr.
#include <Python.h>

#include <cstring>

#include "constants/constants.h"
#include "ground/ground.h"
#include "ground/objects.h"
#include "loader/internal.h"
#include "loader/loader.h"
#include "loader/methods.h"

namespace {

PyObject *is_frozen_function; // _imp.is_frozen, kept for the process

// Whether the interpreter can load `name` as a frozen module. Without a
// frozen table of the embedder's own, the interpreter's tables decide.
// 1, 0, or -1 with an exception set.
int
has_frozen_module(PyObject *name, const char *name_utf8)
{
    if (PyImport_FrozenModules != nullptr) {
        return in_embedder_frozen_table(name_utf8) ? 1 : 0;
    }
    if (is_frozen_function == nullptr) {
        PyObject *imp = PyImport_ImportModule("_imp");
        if (imp == nullptr) {
            return -1;
        }
        is_frozen_function = PyObject_GetAttrString(imp, "is_frozen");
        Py_DECREF(imp);
        if (is_frozen_function == nullptr) {
            return -1;
        }
    }
    PyObject *answer = PyObject_CallOneArg(is_frozen_function, name);
    if (answer == nullptr) {
        return -1;
    }
    int frozen = PyObject_IsTrue(answer);
    Py_DECREF(answer);
    return frozen;
}

PyObject *
loader_type_object(void)
{
    return Py_NewRef(reinterpret_cast<PyObject *>(&anneal_module_loader_type));
}

// Parses the (fullname, unused) arguments of find_module, load_module and
// module_repr.
bool
parse_fullname_unused(PyObject *args, PyObject *kwds, const char *format, PyObject **fullname)
{
    static const char *keywords[] = {"fullname", "unused", nullptr};
    PyObject *unused = nullptr;
    return PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char **>(keywords),
                                       fullname, &unused) != 0;
}

// Whether the table entry `name` is listed by a loader whose entry has the
// name `prefix` (of `prefix_length` bytes; empty for the loader without an
// entry): a direct child of the prefix, and never __main__.
bool
is_listed_child(const char *name, const char *prefix, size_t prefix_length)
{
    if (strncmp(name, prefix, prefix_length) != 0 || strcmp(name, "__main__") == 0) {
        return false;
    }
    size_t length = strlen(name);
    if (length <= prefix_length) {
        return false;
    }
    // Below an entry, only names continuing with a dot are its children:
    // "tarv_tools-preLoad" or "tarv_toolsx" are not inside "tarv_tools".
    if (prefix_length > 0 && name[prefix_length] != '.') {
        return false;
    }
    return strchr(name + prefix_length + 1, '.') == nullptr;
}

// Appends (name, is_package) to `listed`. 0, or -1 with an exception set.
int
append_listed(PyObject *listed, PyObject *name, bool is_package)
{
    PyObject *pair = PyTuple_Pack(2, name, is_package ? Py_True : Py_False);
    if (pair == nullptr) {
        return -1;
    }
    int result = PyList_Append(listed, pair);
    Py_DECREF(pair);
    return result;
}

// The table entries below `entry` (or the top-level ones without an entry),
// each with `package` in front when it is true.
int
list_table_children(PyObject *listed, const loader_entry *entry, PyObject *package,
                    bool with_package)
{
    const char *prefix = entry != nullptr ? entry->name : "";
    size_t prefix_length = strlen(prefix);
    for (loader_entry *child = module_table; child->name != nullptr; child++) {
        child->flags &= ~ENTRY_UNPREPARED;
        if (!is_listed_child(child->name, prefix, prefix_length)) {
            continue;
        }
        const char *short_name = child->name + (prefix_length > 0 ? prefix_length + 1 : 0);
        PyObject *name = PyUnicode_FromString(short_name);
        if (name != nullptr && with_package) {
            Py_SETREF(name, PyUnicode_Concat(package, name));
        }
        if (name == nullptr) {
            return -1;
        }
        int result = append_listed(listed, name, (child->flags & ENTRY_PACKAGE) != 0);
        Py_DECREF(name);
        if (result < 0) {
            return -1;
        }
    }
    return 0;
}

// Whether `listed` already has a pair named `name`. 1, 0 or -1.
int
already_listed(PyObject *listed, PyObject *name)
{
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(listed); i++) {
        PyObject *pair = PyList_GET_ITEM(listed, i);
        int equal = PyObject_RichCompareBool(PyTuple_GET_ITEM(pair, 0), name, Py_EQ);
        if (equal != 0) {
            return equal;
        }
    }
    return 0;
}

// The modules that the directory finder of a path hook object lists, after
// the table's, as the interpreter's pkgutil lists them for that finder.
int
list_directory_modules(PyObject *listed, PyObject *finder, PyObject *prefix)
{
    PyObject *pkgutil = PyImport_ImportModule("pkgutil");
    if (pkgutil == nullptr) {
        return -1;
    }
    PyObject *found =
        PyObject_CallMethod(pkgutil, "iter_importer_modules", "OO", finder, prefix);
    Py_DECREF(pkgutil);
    if (found == nullptr) {
        return -1;
    }
    PyObject *iterator = PyObject_GetIter(found);
    Py_DECREF(found);
    if (iterator == nullptr) {
        return -1;
    }
    PyObject *item;
    int result = 0;
    while (result == 0 && (item = PyIter_Next(iterator)) != nullptr) {
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
            PyErr_SetString(PyExc_TypeError,
                            "a listed module is not a (name, is_package) pair");
            result = -1;
        }
        else {
            PyObject *name = PyTuple_GET_ITEM(item, 0);
            int listed_before = already_listed(listed, name);
            int package = listed_before == 0 ? PyObject_IsTrue(PyTuple_GET_ITEM(item, 1)) : 0;
            if (listed_before < 0 || package < 0) {
                result = -1;
            }
            else if (listed_before == 0) {
                result = append_listed(listed, name, package != 0);
            }
        }
        Py_DECREF(item);
    }
    Py_DECREF(iterator);
    if (result == 0 && PyErr_Occurred()) {
        result = -1;
    }
    return result;
}

// Reads the whole file through the builtin open, closing it on every path.
PyObject *
read_file_bytes(PyObject *filename)
{
    PyObject *open = builtins_cache_open();
    if (open == nullptr) {
        raise_name_error(global_pool[global_pool::open]);
        return nullptr;
    }
    PyObject *file =
        PyObject_CallFunction(open, "OOi", filename, global_pool[global_pool::mode_rb], 0);
    Py_DECREF(open);
    if (file == nullptr) {
        return nullptr;
    }
    PyObject *data = PyObject_CallMethodNoArgs(file, global_pool[global_pool::read]);
    data = close_after_read(file, data);
    Py_DECREF(file);
    return data;
}

} // namespace

PyObject *
loader_find_module(PyObject *, PyObject *args, PyObject *kwds)
{
    PyObject *fullname;
    if (!parse_fullname_unused(args, kwds, "O|O:find_module", &fullname)) {
        return nullptr;
    }
    bool served;
    const char *name = module_name_utf8(fullname, &served);
    if (name == nullptr) {
        return nullptr;
    }
    if (!served) {
        Py_RETURN_NONE;
    }
    if (entry_by_name(name) != nullptr) {
        return loader_type_object();
    }
    int frozen = has_frozen_module(fullname, name);
    if (frozen < 0) {
        return nullptr;
    }
    if (frozen) {
        return loader_type_object();
    }
    loader_entry *package = package_entry_for(name);
    int found = package != nullptr ? search_package_dirs(fullname, package->name) : 0;
    if (found < 0) {
        return nullptr;
    }
    if (found == 0) {
        Py_RETURN_NONE;
    }
    return loader_type_object();
}

PyObject *
loader_load_module(PyObject *, PyObject *args, PyObject *kwds)
{
    PyObject *fullname;
    if (!parse_fullname_unused(args, kwds, "O|O:load_module", &fullname)) {
        return nullptr;
    }
    bool served;
    const char *name = module_name_utf8(fullname, &served);
    if (name == nullptr) {
        return nullptr;
    }
    if (!served) {
        Py_RETURN_NONE;
    }
    PyObject *path = found_extension_path(fullname); // borrowed
    if (path != nullptr) {
        Py_INCREF(path);
        PyObject *module = load_found_extension(fullname, path);
        Py_DECREF(path);
        return module;
    }
    if (PyErr_Occurred()) {
        return nullptr;
    }
    return import_table_module(name);
}

PyObject *
loader_is_package(PyObject *, PyObject *args, PyObject *kwds)
{
    static const char *keywords[] = {"fullname", nullptr};
    PyObject *fullname;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:is_package", const_cast<char **>(keywords),
                                     &fullname)) {
        return nullptr;
    }
    bool served;
    const char *name = module_name_utf8(fullname, &served);
    if (name == nullptr) {
        return nullptr;
    }
    loader_entry *entry = served ? entry_by_name(name) : nullptr;
    if (entry == nullptr) {
        Py_RETURN_NONE;
    }
    return PyBool_FromLong((entry->flags & ENTRY_PACKAGE) != 0);
}

PyObject *
loader_iter_modules(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *keywords[] = {"package", nullptr};
    PyObject *package;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:iter_modules",
                                     const_cast<char **>(keywords), &package)) {
        return nullptr;
    }
    int with_package = PyObject_IsTrue(package);
    if (with_package < 0) {
        return nullptr;
    }
    PyObject *listed = PyList_New(0);
    if (listed == nullptr) {
        return nullptr;
    }
    if (list_table_children(listed, loader_object_entry(self), package, with_package != 0) <
        0) {
        Py_DECREF(listed);
        return nullptr;
    }
    PyObject *finder = loader_directory_finder(self); // borrowed
    if (finder != nullptr) {
        PyObject *prefix = with_package ? package : global_pool[global_pool::empty_str];
        if (list_directory_modules(listed, finder, prefix) < 0) {
            Py_DECREF(listed);
            return nullptr;
        }
    }
    return listed;
}

PyObject *
loader_get_data(PyObject *, PyObject *args, PyObject *kwds)
{
    static const char *keywords[] = {"filename", nullptr};
    PyObject *filename;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:get_data", const_cast<char **>(keywords),
                                     &filename)) {
        return nullptr;
    }
    return read_file_bytes(filename);
}

PyObject *
loader_module_repr(PyObject *, PyObject *args, PyObject *kwds)
{
    PyObject *module;
    if (!parse_fullname_unused(args, kwds, "O|O:module_repr", &module)) {
        return nullptr;
    }
    PyObject *file = PyModule_GetFilenameObject(module);
    if (file == nullptr) {
        PyErr_Clear();
        file = PyUnicode_FromString("unknown location");
        if (file == nullptr) {
            return nullptr;
        }
    }
    const char *name = PyModule_GetName(module);
    PyObject *text =
        name != nullptr ? PyUnicode_FromFormat("<module '%s' from %R>", name, file) : nullptr;
    Py_DECREF(file);
    return text;
}
