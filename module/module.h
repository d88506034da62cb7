// Module entry and start-up, the top floor: what its tests and tools use of
// it. The rooms below use the ground floor (ground/ground.h) alone.
#pragma once

#include <Python.h>

struct loader_entry;

#include "ground/ground.h"

// The preparation steps that the constants decoder relies on: keep builtins
// (giving it the compiled_module type) and sys.version_info. Each runs once;
// exposed so unit tests can stand up the decoder alone.
void prepare_builtins(void);
void prepare_version_info(void);

// --- The package ---------------------------------------------------------------

// The compiled module function of the package's table entry: the one-time
// preparation when it has not run yet, then the package body. New reference
// to the module, or null with an exception set.
PyObject *run_package_code(PyThreadState *tstate, PyObject *module, loader_entry *entry);

// --- Compiled modules ----------------------------------------------------------

// Sets up a compiled module of the module table before its body runs:
// __file__ (where its source would lie beside the library), __package__,
// __compiled__, and __path__ for a package. 0, or -1 with an exception set.
int compiled_module_prepare(PyObject *module, loader_entry *entry);
