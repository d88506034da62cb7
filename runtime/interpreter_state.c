/* What the runtime reads of the interpreter state: declared only by internal
 * headers that compile as C, not as C++. */
#define Py_BUILD_CORE 1
#include <Python.h>
#include <internal/pycore_interp.h>

#include "runtime/interpreter_state.h"

const uint8_t *
runtime_interpreter_monitors(PyInterpreterState *interp)
{
    return interp->monitors.tools;
}

PyObject *
runtime_interpreter_monitor(PyInterpreterState *interp, int tool, int event)
{
    return interp->monitoring_callables[tool][event];
}
