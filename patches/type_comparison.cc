// The type comparison patch: == and != between classes treat the runtime's
// callable and generator types as the interpreter's own, so that checks like
// type(f) == types.FunctionType hold for compiled objects.
#include <Python.h>

#include "patches/patches.h"

#include "runtime/runtime.h"

namespace {

// The type type's comparison before ours; null until installed. When another
// compiled module's comparison was there first, it is that one, and each maps
// its own types.
richcmpfunc saved_type_richcompare;

// Every class comparison of the process passes here: pointer tests only.
inline PyObject *
mapped_type(PyObject *type)
{
    auto *t = reinterpret_cast<PyTypeObject *>(type);
    if (t == &compiled_function_type) {
        return reinterpret_cast<PyObject *>(&PyFunction_Type);
    }
    if (t == &compiled_method_type) {
        return reinterpret_cast<PyObject *>(&PyMethod_Type);
    }
    if (t == &compiled_generator_type) {
        return reinterpret_cast<PyObject *>(&PyGen_Type);
    }
    if (t == &compiled_coroutine_type) {
        return reinterpret_cast<PyObject *>(&PyCoro_Type);
    }
    if (t == &compiled_async_generator_type) {
        return reinterpret_cast<PyObject *>(&PyAsyncGen_Type);
    }
    return type;
}

PyObject *
type_compare(PyObject *a, PyObject *b, int op)
{
    if (op == Py_EQ || op == Py_NE) {
        a = mapped_type(a);
        b = mapped_type(b);
    }
    return saved_type_richcompare(a, b, op);
}

} // namespace

void
install_type_comparison_patch(void)
{
    // Never saves itself: a saved slot means this copy installed already.
    if (saved_type_richcompare != nullptr || PyType_Type.tp_richcompare == type_compare) {
        return;
    }
    saved_type_richcompare = PyType_Type.tp_richcompare;
    PyType_Type.tp_richcompare = type_compare;
}
