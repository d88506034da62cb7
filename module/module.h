// Module entry and start-up: what the other rooms use of it.
#pragma once

#include <Python.h>

struct loader_entry;

// --- Process-wide objects kept by start-up (borrowed references) ---------

// The builtins module and its dictionary; null until the preparation has
// imported them (prepare_builtins).
PyObject *startup_builtins_module(void);
PyObject *startup_builtins_dict(void);

// sys.version_info as found at start-up; null before it was fetched.
PyObject *startup_version_info(void);

// The preparation steps that the constants decoder relies on: import and keep
// builtins (giving it the compiled_module type), fetch sys.version_info.
// Each runs once; exposed so unit tests can stand up the decoder alone.
void prepare_builtins(void);
void prepare_version_info(void);

// The builtins cache (new references or null), kept current by the
// compiled_module type. Each fills its entry from the builtins dictionary
// when empty.
PyObject *builtins_cache_print(void);
PyObject *builtins_cache_open(void);
PyObject *builtins_cache_import(void);

// --- Report printers -------------------------------------------------------
// Print through builtins.print(text, end="", file=sys.stdout). They swallow
// their own errors, leave a pending exception as it was, and return whether
// print returned a result. When it did not, the text goes to the C runtime's
// stdout instead, so no report is lost. A missing builtins.print ends the
// process.

bool print_object_text(PyObject *text);
bool print_c_string(const char *text);
bool print_formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));

// --- Fatal stops -------------------------------------------------------------
// Every fatal stop ends here, so that what was printed reaches the file
// before the process goes.

// abort(), after flushing sys.stdout, sys.stderr and the C runtime's stdout.
[[noreturn]] void fatal_abort(void);
// print_formatted, then fatal_abort.
[[noreturn]] void fatal_report(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
// A line written by the C runtime to its stdout (no Python involved), then
// fatal_abort.
[[noreturn]] void fatal_c_report(const char *line);
// PyErr_PrintEx(0), then fatal_abort.
[[noreturn]] void fatal_print_error_and_abort(void);
// PyErr_PrintEx(0), then Py_Exit(1).
[[noreturn]] void fatal_print_error_and_exit(void);

// --- Paths ---------------------------------------------------------------------

// Directory of this library file, without trailing separator; "" when the
// file cannot be found. Computed once; borrowed reference.
PyObject *containing_directory(void);

// The containing directory joined with `relative` (no separator after an
// empty directory). New reference or null.
PyObject *path_in_containing_directory(PyObject *relative);

// --- Hard imports ----------------------------------------------------------------
// Cached imports of standard modules (borrowed references). A failed import
// is reported and ends the process; IMPORT_HARD_OS_PATH alone may return
// null with the attribute error pending.

PyObject *IMPORT_HARD_OS(void);
PyObject *IMPORT_HARD_OS_PATH(void);
PyObject *IMPORT_HARD_IMPORTLIB__RESOURCES(void);

// --- The package ---------------------------------------------------------------

// The compiled module function of the package's table entry: the one-time
// preparation when it has not run yet, then the package body. New reference
// to the module, or null with an exception set.
PyObject *run_package_code(PyThreadState *tstate, PyObject *module, loader_entry *entry);
