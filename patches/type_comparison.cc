// The type comparison patch: == and != between classes treat the runtime's
// callable and generator types as the interpreter's own, so that checks like
// type(f) == types.FunctionType hold for compiled objects.
#include <Python.h>

#include "patches/patches.h"

#include <cstdint>

#include "runtime/runtime.h"

namespace {

// The type type's comparison before ours; null until installed. When another
// compiled module's comparison was there first, it is that one, and each maps
// its own types.
richcmpfunc saved_type_richcompare;

struct type_mapping {
    PyTypeObject *compiled;
    PyTypeObject *counterpart;
};

constexpr int mapping_count = 5;

// Filled at installation. Every class comparison of the process passes
// here, so the table is scanned only when an operand's address lies between
// the first and the last of our types: any other pair costs two subtractions
// and one comparison.
type_mapping mappings[mapping_count];
uintptr_t mapped_low;
uintptr_t mapped_span;

inline PyObject *
mapped_type(PyObject *type)
{
    for (const type_mapping &mapping : mappings) {
        if (reinterpret_cast<PyTypeObject *>(type) == mapping.compiled) {
            return reinterpret_cast<PyObject *>(mapping.counterpart);
        }
    }
    return type;
}

void
fill_mappings(void)
{
    const type_mapping table[mapping_count] = {
        {&compiled_function_type, &PyFunction_Type},
        {&compiled_method_type, &PyMethod_Type},
        {&compiled_generator_type, &PyGen_Type},
        {&compiled_coroutine_type, &PyCoro_Type},
        {&compiled_async_generator_type, &PyAsyncGen_Type},
    };
    uintptr_t low = UINTPTR_MAX;
    uintptr_t high = 0;
    for (int i = 0; i < mapping_count; i++) {
        mappings[i] = table[i];
        auto address = reinterpret_cast<uintptr_t>(table[i].compiled);
        low = address < low ? address : low;
        high = address > high ? address : high;
    }
    mapped_low = low;
    mapped_span = high - low;
}

inline bool
maybe_mapped(PyObject *type)
{
    return reinterpret_cast<uintptr_t>(type) - mapped_low <= mapped_span;
}

PyObject *
type_compare(PyObject *a, PyObject *b, int op)
{
    // Neither operand ours: nothing to map, whatever the operator.
    if ((maybe_mapped(a) | maybe_mapped(b)) && (op == Py_EQ || op == Py_NE)) {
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
    fill_mappings();
    saved_type_richcompare = PyType_Type.tp_richcompare;
    PyType_Type.tp_richcompare = type_compare;
}
