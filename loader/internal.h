// Shared between the files of loader/ only.
#pragma once

#include <Python.h>

#include "loader/loader.h"

// The anneal_module_loader type object.
extern PyTypeObject anneal_module_loader_type;

// The resource operations install_loader was given.
extern const loader_resource_operations *loader_resources;

// A ModuleSpec(name, anneal_module_loader, is_package=..., origin=...); no
// origin keyword when `origin` is null. New reference or null.
PyObject *make_module_spec(PyObject *name, PyObject *origin, bool is_package);

// Loads a table or frozen module into `module`: the module sys.modules holds
// afterwards, None when the name is neither, or null with an exception.
PyObject *load_table_module(PyObject *module, PyObject *name, const char *name_utf8);

// Extension libraries beside the package.
// Looks for `fullname` in the __path__ directories of the package entry
// named `package_name`; records a match in found_extension_paths.
// 1 on a match, 0 when there is none, -1 with an exception set.
int search_package_dirs(PyObject *fullname, const char *package_name);
// The path recorded for `fullname` (borrowed), or null without an exception.
PyObject *found_extension_path(PyObject *fullname);
// Loads and initialises the extension library at `path` as `fullname`.
// New reference or null with an exception set.
PyObject *load_found_extension(PyObject *fullname, PyObject *path);

// Whether the embedder's own frozen table (PyImport_FrozenModules) names
// `name`; false when there is no such table.
bool in_embedder_frozen_table(const char *name);
