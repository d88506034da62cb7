/* The interpreter's package context: the full dotted name that a single-phase
   extension module takes while it is created. The runtime state that holds it
   is declared only in internal headers that do not compile as C++.
   Interpreters built with thread-local storage read a thread-local of their
   own instead, which nothing exported reaches; extensions.cc makes up for
   that after the init call. */
#define Py_BUILD_CORE 1
#include <Python.h>

#include "internal/pycore_runtime.h"

const char *loader_swap_package_context(const char *context);

/* Sets the context and returns the previous one. */
const char *
loader_swap_package_context(const char *context)
{
    const char *previous = _PyRuntime.imports.pkgcontext;
    _PyRuntime.imports.pkgcontext = context;
    return previous;
}
