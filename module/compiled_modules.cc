// What a compiled module of the module table has before its body runs, as
// a source module has it from the import system and the package from its
// body.
#include "constants/constants.h"
#include "ground/objects.h"
#include "loader/loader.h"
#include "module/internal.h"
#include "module/module.h"

int
compiled_module_prepare(PyObject *module, loader_entry *entry)
{
    PyObject *dict = PyModule_GetDict(module); // borrowed
    Ref file(entry_file_path(entry));
    if (!file || PyDict_SetItemString(dict, "__file__", file.get()) < 0) {
        return -1;
    }
    Ref name(PyObject_GetAttrString(module, "__name__"));
    if (!name) {
        return -1;
    }
    Ref package;
    if (entry->flags & ENTRY_PACKAGE) {
        Ref directory(entry_directory(entry));
        Ref path(directory ? PyList_New(1) : nullptr);
        if (!path) {
            return -1;
        }
        PyList_SET_ITEM(path.get(), 0, directory.release());
        if (PyDict_SetItemString(dict, "__path__", path.get()) < 0) {
            return -1;
        }
        package.reset(Py_NewRef(name.get()));
    }
    else {
        Ref parts(PyUnicode_RPartition(name.get(), global_pool[global_pool::dot]));
        if (!parts) {
            return -1;
        }
        package.reset(Py_NewRef(PyTuple_GET_ITEM(parts.get(), 0)));
    }
    if (PyDict_SetItemString(dict, "__package__", package.get()) < 0) {
        return -1;
    }
    return PyDict_SetItemString(dict, "__compiled__", compiled_info_record());
}
