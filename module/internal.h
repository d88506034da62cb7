// Shared between the files of module/ only.
#pragma once

#include <Python.h>

struct loader_entry;

// The module object of the current execution and its dictionary (borrowed);
// set at the start of every run_package_code call, and set back to the outer
// execution's when one started from inside a body returns. The body itself
// works on the module it was given.
extern PyObject *package_module;
extern PyObject *package_dict;

// The package's __file__ text, computed once in the preparation.
extern PyObject *module_file_path;

// The __compiled__ record, made once in the preparation (borrowed).
PyObject *compiled_info_record(void);
void create_compiled_info(PyObject *main_name);

// Preparation for compiled code: the group run first in the preparation,
// and the one run after the global constants.
void prepare_compiled_code_early(void);
void prepare_compiled_code_types(void);

// The package body, run on every execution. New reference or null.
PyObject *package_body(PyThreadState *tstate, PyObject *module, loader_entry *entry);
