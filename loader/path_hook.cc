// The path hook: claims the directories of the package entries of the module
// table, so that path-based lookups there reach the loader (its find_spec and
// iter_modules).
//
// The object handed out keeps the finder that the interpreter's other path
// hooks give for the same directory and falls back to it for what the table
// does not serve: plain modules and sub-packages installed in the package's
// directory stay importable and listed.
#include <Python.h>

#include "constants/constants.h"
#include "ground/ground.h"
#include "ground/objects.h"
#include "loader/internal.h"
#include "loader/loader.h"
#include "loader/methods.h"

namespace {

// os.path.abspath(path), looked up anew on every use. New reference or null.
PyObject *
absolute_path(PyObject *os_path, PyObject *path)
{
    PyObject *abspath = PyObject_GetAttr(os_path, global_pool[global_pool::abspath]);
    if (abspath == nullptr) {
        return nullptr;
    }
    PyObject *result = PyObject_CallOneArg(abspath, path);
    Py_DECREF(abspath);
    return result;
}

// Whether `path` names the directory of `entry`: both sides through
// os.path.abspath, then ==. 1, 0, or -1 with an exception set; *absolute
// receives the absolute form of `path` on a match (new reference).
int
names_entry_directory(PyObject *os_path, PyObject *path, const loader_entry *entry,
                      PyObject **absolute)
{
    PyObject *directory = entry_directory(entry);
    if (directory == nullptr) {
        return -1;
    }
    PyObject *entry_absolute = absolute_path(os_path, directory);
    Py_DECREF(directory);
    if (entry_absolute == nullptr) {
        return -1;
    }
    PyObject *path_absolute = absolute_path(os_path, path);
    if (path_absolute == nullptr) {
        Py_DECREF(entry_absolute);
        return -1;
    }
    int equal = PyObject_RichCompareBool(entry_absolute, path_absolute, Py_EQ);
    Py_DECREF(entry_absolute);
    if (equal == 1) {
        *absolute = path_absolute;
    }
    else {
        Py_DECREF(path_absolute);
    }
    return equal;
}

bool
is_this_hook(PyObject *hook)
{
    return PyCFunction_Check(hook) &&
           PyCFunction_GET_FUNCTION(hook) ==
               reinterpret_cast<PyCFunction>(
                   reinterpret_cast<void (*)(void)>(loader_sys_path_hook));
}

// The finder that the other hooks of sys.path_hooks give for `directory`,
// tried in order as the interpreter tries them: new reference, null without
// an exception when every hook refuses, or null with the error of a hook
// that failed otherwise.
PyObject *
other_hooks_finder(PyObject *directory)
{
    PyObject *hooks = PySys_GetObject("path_hooks"); // borrowed
    if (hooks == nullptr || !PyList_Check(hooks)) {
        return nullptr;
    }
    // A hook may change the list while it runs.
    PyObject *snapshot = PyList_GetSlice(hooks, 0, PyList_GET_SIZE(hooks));
    if (snapshot == nullptr) {
        return nullptr;
    }
    PyObject *finder = nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(snapshot); i++) {
        PyObject *hook = PyList_GET_ITEM(snapshot, i);
        if (is_this_hook(hook)) {
            continue;
        }
        finder = PyObject_CallOneArg(hook, directory);
        if (finder != nullptr || !PyErr_ExceptionMatches(PyExc_ImportError)) {
            break;
        }
        PyErr_Clear();
    }
    Py_DECREF(snapshot);
    if (finder == Py_None) {
        Py_CLEAR(finder);
    }
    return finder;
}

// A new loader object for the matching package entry, with the finder of the
// other hooks for its directory when there is one.
PyObject *
path_entry_finder(loader_entry *entry, PyObject *directory)
{
    PyObject *finder = other_hooks_finder(directory);
    if (finder == nullptr && PyErr_Occurred()) {
        return nullptr;
    }
    PyObject *loader = new_loader_object(entry);
    if (loader != nullptr) {
        loader_set_directory_finder(loader, finder);
    }
    Py_XDECREF(finder);
    return loader;
}

// find_spec of a path hook object: the table's answer, else the directory
// finder's.
PyObject *
path_entry_find_spec(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *keywords[] = {"fullname", "is_package", "path", nullptr};
    PyObject *fullname;
    PyObject *is_package = nullptr;
    PyObject *path = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|OO:find_spec",
                                     const_cast<char **>(keywords), &fullname, &is_package,
                                     &path)) {
        return nullptr;
    }
    PyObject *spec = find_table_spec(fullname);
    PyObject *finder = loader_directory_finder(self); // borrowed
    if (spec != Py_None || finder == nullptr) {
        return spec;
    }
    Py_DECREF(spec);
    Py_INCREF(finder);
    spec = PyObject_CallMethod(finder, "find_spec", "O", fullname);
    Py_DECREF(finder);
    return spec;
}

// invalidate_caches of a path hook object: passed on to the directory finder,
// whose listing of the directory would otherwise stay stale.
PyObject *
path_entry_invalidate_caches(PyObject *self, PyObject *)
{
    PyObject *finder = loader_directory_finder(self); // borrowed
    if (finder == nullptr) {
        Py_RETURN_NONE;
    }
    Py_INCREF(finder);
    int has_method = PyObject_HasAttrString(finder, "invalidate_caches");
    PyObject *result = has_method ? PyObject_CallMethod(finder, "invalidate_caches", nullptr)
                                  : Py_NewRef(Py_None);
    Py_DECREF(finder);
    if (result == nullptr) {
        return nullptr;
    }
    Py_DECREF(result);
    Py_RETURN_NONE;
}

PyMethodDef path_entry_find_spec_def = {
    "find_spec",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(path_entry_find_spec)),
    METH_VARARGS | METH_KEYWORDS, nullptr};

PyMethodDef path_entry_invalidate_caches_def = {
    "invalidate_caches", path_entry_invalidate_caches, METH_NOARGS, nullptr};

} // namespace

PyObject *
loader_sys_path_hook(PyObject *, PyObject *args, PyObject *kwds)
{
    static const char *keywords[] = {"path", nullptr};
    PyObject *path;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:sys_path_hook",
                                     const_cast<char **>(keywords), &path)) {
        return nullptr;
    }
    PyObject *os_path = IMPORT_HARD_OS_PATH(); // borrowed
    if (os_path == nullptr) {
        return nullptr;
    }
    for (loader_entry *entry = module_table; entry->name != nullptr; entry++) {
        entry->flags &= ~ENTRY_UNPREPARED;
        if (!(entry->flags & ENTRY_PACKAGE)) {
            continue;
        }
        PyObject *absolute;
        int match = names_entry_directory(os_path, path, entry, &absolute);
        if (match < 0) {
            return nullptr;
        }
        if (match > 0) {
            PyObject *loader = path_entry_finder(entry, absolute);
            Py_DECREF(absolute);
            return loader;
        }
    }
    // Refused without a message: the interpreter goes on to the next hook.
    PyErr_SetNone(PyExc_ImportError);
    return nullptr;
}

void
install_path_hook(PyObject *meta_path_loader)
{
    if (IMPORT_HARD_OS_PATH() == nullptr) {
        fatal_print_error_and_abort();
    }
    PyObject *hook = PyObject_GetAttrString(meta_path_loader, "sys_path_hook");
    if (hook == nullptr) {
        fatal_print_error_and_abort();
    }
    PyObject *hooks = PySys_GetObject("path_hooks"); // borrowed
    if (hooks == nullptr) {
        fatal_abort();
    }
    list_insert_clamped(hooks, 0, hook);
    Py_DECREF(hook);
}

PyObject *
path_entry_method(PyObject *loader, PyObject *name)
{
    if (!PyUnicode_Check(name)) {
        return nullptr;
    }
    if (PyUnicode_CompareWithASCIIString(name, "find_spec") == 0) {
        return PyCFunction_NewEx(&path_entry_find_spec_def, loader, nullptr);
    }
    if (PyUnicode_CompareWithASCIIString(name, "invalidate_caches") == 0) {
        return PyCFunction_NewEx(&path_entry_invalidate_caches_def, loader, nullptr);
    }
    return nullptr;
}
