// Methods of the anneal_module_loader type that live outside loader_type.cc
// (legacy.cc, path_hook.cc), and what they need of loader objects.
#pragma once

#include <Python.h>

#include "loader/loader.h"

// Legacy finder and loader methods and introspection (legacy.cc). All take
// (args, kwds); iter_modules alone needs the instance.
PyObject *loader_iter_modules(PyObject *self, PyObject *args, PyObject *kwds);
PyObject *loader_get_data(PyObject *, PyObject *args, PyObject *kwds);
PyObject *loader_find_module(PyObject *, PyObject *args, PyObject *kwds);
PyObject *loader_load_module(PyObject *, PyObject *args, PyObject *kwds);
PyObject *loader_is_package(PyObject *, PyObject *args, PyObject *kwds);
PyObject *loader_module_repr(PyObject *, PyObject *args, PyObject *kwds);

// The path hook (path_hook.cc).
PyObject *loader_sys_path_hook(PyObject *, PyObject *args, PyObject *kwds);
// Puts the sys_path_hook of `meta_path_loader` at sys.path_hooks[0].
// Completes or ends the process.
void install_path_hook(PyObject *meta_path_loader);
// The attribute `name` of a loader object made by the path hook when it is
// one of the path entry finder's own (new reference); null without an
// exception for every other name.
PyObject *path_entry_method(PyObject *loader, PyObject *name);

// Loader objects (loader_type.cc).
loader_entry *loader_object_entry(PyObject *loader);
// The finder of the other path hooks for the object's directory (borrowed),
// or null.
PyObject *loader_directory_finder(PyObject *loader);
void loader_set_directory_finder(PyObject *loader, PyObject *finder);

// UTF-8 of a module name, or null with an exception set; *served is false
// when the name holds a NUL, which no table name can match.
const char *module_name_utf8(PyObject *name, bool *served);

// What find_spec answers for `fullname`: a spec for a table entry or an
// extension library beside its package, None, or null with an exception.
PyObject *find_table_spec(PyObject *fullname);
