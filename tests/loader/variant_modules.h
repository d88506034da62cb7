// Compiled modules of the loader_table test variant.
#pragma once

#include "loader/loader.h"

// Records whether sys.modules held the module when it ran, sets VALUE and
// marks its spec as initializing, as the package body does.
PyObject *variant_compiled_module(PyThreadState *tstate, PyObject *module, loader_entry *entry);
// Raises ValueError.
PyObject *variant_failing_module(PyThreadState *tstate, PyObject *module, loader_entry *entry);
// Returns null without setting an exception.
PyObject *variant_silent_failure(PyThreadState *tstate, PyObject *module, loader_entry *entry);
