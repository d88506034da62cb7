// Interned strings made on first use and kept for the process.
#include "ground/ground.h"

PyObject *
interned_string(PyObject **slot, const char *text)
{
    if (*slot == nullptr) {
        *slot = PyUnicode_InternFromString(text);
    }
    return *slot;
}
