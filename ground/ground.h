// The ground floor: what every room may use. The report printers and the
// fatal stops, the process-wide objects that start-up keeps (the builtins
// module, sys.version_info, the builtins cache), the containing directory,
// the hard imports and snippet modules. The generic helpers on objects are in
// ground/objects.h. It stands on the platform layer alone.
#pragma once

#include <Python.h>

// --- Process-wide objects kept by start-up (borrowed references) ---------

// Finds and keeps the interpreter's own builtins module, once, whatever
// sys.modules holds under its name. 0, or -1 with ImportError set when no
// module of a plain module type owns its dictionary.
int keep_builtins_module(void);
// The interpreter's module type, or the compiled_module type that another
// copy of this library gave the builtins module: a module of either has the
// layout that start-up's own type relies on.
bool is_plain_module_type(PyTypeObject *type);
// Fetches and keeps sys.version_info, once.
void keep_version_info(void);

// The builtins module and its dictionary; null until keep_builtins_module.
PyObject *startup_builtins_module(void);
PyObject *startup_builtins_dict(void);

// sys.version_info as found at start-up; null before it was fetched.
PyObject *startup_version_info(void);

// The builtins cache (new references or null). Each fills its entry from the
// builtins dictionary when empty.
PyObject *builtins_cache_print(void);
PyObject *builtins_cache_open(void);
PyObject *builtins_cache_import(void);

// Keeps the cache current when the builtins module's attribute `name` is set
// to `value` (null: deleted). 0, or -1 with an exception set when the name
// cannot be compared.
int builtins_cache_update(PyObject *name, PyObject *value);

// --- Interned names ------------------------------------------------------------

// The interned string of `text`, made on first use into `*slot` and kept for
// the process. Borrowed, or null with an exception set.
PyObject *interned_string(PyObject **slot, const char *text);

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
[[noreturn]] void fatal_report(const char *format, ...) __attribute__((format(printf, 1, 2)));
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

// --- Snippet modules ------------------------------------------------------------
// Python source that the library runs as a module of its own: compiled as
// "<exec>" in file-input mode with no flags and the default optimisation
// level, executed in a new module of the given name entered in sys.modules
// (a plain module: __name__, __doc__, __package__, __loader__, __spec__ and
// __builtins__, without the file attributes of an imported one), then taken
// out of sys.modules again.

// Static storage. `code`, when set, is the marshal data of the code object
// that compiling `source` gave when the library was built, by an interpreter
// whose bytecode magic number is `magic`; the running interpreter uses it when
// its own magic number is the same, and compiles `source` otherwise.
struct snippet_module {
    const char *source;
    const unsigned char *code;
    Py_ssize_t code_size;
    long magic;
};

// Runs the snippet in a new module named `module_name`, entered in
// sys.modules while it runs. The module, new reference, or null with an
// exception set. Afterwards sys.modules holds what it held before under that
// name (a module of that name is left as it was), also after a failure; an
// exception pending then is kept, and a failure of the restoring is dropped.
PyObject *run_snippet_module(const char *module_name, const snippet_module *snippet);
