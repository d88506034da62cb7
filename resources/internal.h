// Shared between the files of resources/ only.
#pragma once

#include <Python.h>

struct loader_entry;

// head, the platform separator, tail; the separator is left out when head is
// the empty string. A tail that is not a str raises the concatenation's
// TypeError. New reference, or null with an exception set.
PyObject *resource_join(PyObject *head, PyObject *tail);

// builtins.open(*args, **kwargs) through the builtins cache; a deleted
// builtin raises NameError, as it would in Python code. New reference or null.
PyObject *resource_open(PyObject *const *args, size_t nargs, PyObject *kwargs);

// A new anneal_resource_reader_files for `path` below the resource directory
// of `entry` (borrowed; the table lives as long as the process). Prepares the
// type on the first call. New reference, or null with an exception set.
PyObject *make_resource_files(loader_entry *entry, PyObject *path);
