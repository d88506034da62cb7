/* The interpreter's own builtins dictionary. A frame may run with builtins
   of its own, so PyEval_GetBuiltins() can answer something else; the
   interpreter state is declared only in internal headers that do not
   compile as C++. */
#define Py_BUILD_CORE 1
#include <Python.h>

#include "internal/pycore_interp.h"

PyObject *ground_interpreter_builtins(void);

/* Borrowed. */
PyObject *
ground_interpreter_builtins(void)
{
    return PyInterpreterState_Get()->builtins;
}
