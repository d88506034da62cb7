// Resources of the package's directories and distribution metadata.
#pragma once

#include <Python.h>

// Builds the installed-metadata table from the global pool. Runs once.
void create_metadata_table(void);

// Readies the resource-reader type; the loader calls it when it readies its
// own type (start-up hands it over with the two below).
// The resource-files type is readied on its first use, together with its
// as_file registrations, so that start-up imports nothing for it.
// Completes or ends the process.
void ready_resource_types(void);

// Bodies of the loader methods get_resource_reader(module) and
// find_distributions(context), after the loader parsed their arguments.
// New reference, or null with an exception set.
PyObject *get_resource_reader(PyObject *module);
PyObject *find_distributions(PyObject *context);
