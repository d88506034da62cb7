// Preparation of the interpreter for compiled code: what the runtime's
// allocation, string and copy routines rely on, captured once.
#include "constants/constants.h"
#include "ground/objects.h"
#include "module/internal.h"
#include "module/module.h"
#include "runtime/runtime.h"

namespace {

PyMemAllocatorEx object_allocator;
PyMemAllocatorEx memory_allocator;

struct method_descriptor {
    PyTypeObject *type;
    const char *name;
    PyObject *cached;
};

method_descriptor method_cache[] = {
    {&PyBytes_Type, "decode", nullptr},     {&PyUnicode_Type, "encode", nullptr},
    {&PyUnicode_Type, "endswith", nullptr}, {&PyUnicode_Type, "lstrip", nullptr},
    {&PyUnicode_Type, "replace", nullptr},  {&PyUnicode_Type, "rfind", nullptr},
    {&PyUnicode_Type, "split", nullptr},    {&PyUnicode_Type, "startswith", nullptr},
};

PyObject *deep_copy_dispatch;

// getattr(type, name) for a name that the metatype does not define, as the
// captured methods are: the type's own attribute, bound to no instance,
// without the lookup in the metatype first. New reference or null.
PyObject *
type_attribute(PyTypeObject *type, const char *name)
{
    PyObject *key = PyUnicode_FromString(name);
    if (key == nullptr) {
        return nullptr;
    }
    PyObject *found = _PyType_Lookup(type, key); // borrowed
    Py_DECREF(key);
    if (found == nullptr) {
        // Not there after all: the interpreter's own lookup and its error.
        return PyObject_GetAttrString(reinterpret_cast<PyObject *>(type), name);
    }
    descrgetfunc get = Py_TYPE(found)->tp_descr_get;
    return get != nullptr ? get(found, nullptr, reinterpret_cast<PyObject *>(type))
                          : Py_NewRef(found);
}

void
add_copy_routine(PyObject *type, copy_function routine)
{
    PyObject *capsule =
        PyCapsule_New(reinterpret_cast<void *>(routine), "tarv_tools.copy", nullptr);
    if (capsule == nullptr || PyDict_SetItem(deep_copy_dispatch, type, capsule) < 0) {
        fatal_print_error_and_abort();
    }
    Py_DECREF(capsule);
}

void
build_deep_copy_dispatch(void)
{
    // Room for all its entries from the start.
    deep_copy_dispatch = _PyDict_NewPresized(20);
    if (deep_copy_dispatch == nullptr) {
        fatal_print_error_and_abort();
    }
    add_copy_routine(reinterpret_cast<PyObject *>(&PyDict_Type), copy_dict);
    add_copy_routine(reinterpret_cast<PyObject *>(&PyList_Type), copy_list);
    add_copy_routine(reinterpret_cast<PyObject *>(&PyTuple_Type), copy_tuple);
    add_copy_routine(reinterpret_cast<PyObject *>(&PySet_Type), copy_set);
    add_copy_routine(reinterpret_cast<PyObject *>(&PyByteArray_Type), copy_bytearray);

    // The generic-alias and union types are not exported; take them from
    // objects of their kind.
    PyObject *alias = Py_GenericAlias(reinterpret_cast<PyObject *>(&PyList_Type),
                                      reinterpret_cast<PyObject *>(&PyLong_Type));
    PyObject *union_value = PyNumber_Or(reinterpret_cast<PyObject *>(&PyFloat_Type),
                                        reinterpret_cast<PyObject *>(&PyTuple_Type));
    if (alias == nullptr || union_value == nullptr) {
        fatal_print_error_and_abort();
    }
    add_copy_routine(reinterpret_cast<PyObject *>(Py_TYPE(alias)), copy_generic_alias);

    PyObject *shared[] = {
        reinterpret_cast<PyObject *>(Py_TYPE(union_value)),
        reinterpret_cast<PyObject *>(&PyBytes_Type),
        reinterpret_cast<PyObject *>(&PyUnicode_Type),
        reinterpret_cast<PyObject *>(&PyLong_Type),
        reinterpret_cast<PyObject *>(Py_TYPE(Py_None)),
        reinterpret_cast<PyObject *>(&PyBool_Type),
        reinterpret_cast<PyObject *>(&PyFloat_Type),
        reinterpret_cast<PyObject *>(&PyRange_Type),
        reinterpret_cast<PyObject *>(&PyType_Type),
        reinterpret_cast<PyObject *>(&PySlice_Type),
        reinterpret_cast<PyObject *>(&PyComplex_Type),
        reinterpret_cast<PyObject *>(&PyCFunction_Type),
        reinterpret_cast<PyObject *>(Py_TYPE(Py_Ellipsis)),
        reinterpret_cast<PyObject *>(Py_TYPE(Py_NotImplemented)),
        reinterpret_cast<PyObject *>(&PyFrozenSet_Type),
    };
    for (PyObject *type : shared) {
        if (PyDict_SetItem(deep_copy_dispatch, type, Py_None) < 0) {
            fatal_print_error_and_abort();
        }
    }
    Py_DECREF(alias);
    Py_DECREF(union_value);
}

// A class made by type(name, (base,), {key: value}). New reference.
PyObject *
make_class(PyObject *name, PyTypeObject *base, PyObject *key, PyObject *value)
{
    PyObject *bases = PyTuple_Pack(1, reinterpret_cast<PyObject *>(base));
    if (bases == nullptr) {
        fatal_print_error_and_abort();
    }
    PyObject *dict = PyDict_New();
    if (dict == nullptr || PyDict_SetItem(dict, key, value) < 0) {
        fatal_print_error_and_abort();
    }
    PyObject *cls = PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&PyType_Type),
                                                 name, bases, dict, nullptr);
    Py_DECREF(bases);
    Py_DECREF(dict);
    if (cls == nullptr) {
        fatal_print_error_and_abort();
    }
    return cls;
}

// The interpreter's tp_init of classes that define __init__ (not exported):
// taken from a class that exists already and defines it in Python, the
// import system's ModuleSpec; from a class made for it when that one has
// been changed.
initproc
capture_generic_init(void)
{
    static PyObject *bootstrap_name;
    static PyObject *spec_class_name;
    PyObject *name = interned_string(&bootstrap_name, "_frozen_importlib");
    PyObject *bootstrap = name != nullptr ? PyImport_GetModule(name) : nullptr;
    PyObject *spec_class = nullptr;
    if (bootstrap != nullptr) {
        name = interned_string(&spec_class_name, "ModuleSpec");
        spec_class = name != nullptr ? PyObject_GetAttr(bootstrap, name) : nullptr;
        Py_DECREF(bootstrap);
    }
    PyErr_Clear();
    if (spec_class != nullptr && PyType_Check(spec_class) &&
        (reinterpret_cast<PyTypeObject *>(spec_class)->tp_flags & Py_TPFLAGS_HEAPTYPE)) {
        PyObject *own =
            PyDict_GetItemWithError(reinterpret_cast<PyTypeObject *>(spec_class)->tp_dict,
                                    global_pool[global_pool::dunder_init]);
        if (own != nullptr && PyFunction_Check(own)) {
            initproc init = reinterpret_cast<PyTypeObject *>(spec_class)->tp_init;
            Py_DECREF(spec_class);
            return init;
        }
        PyErr_Clear();
    }
    Py_XDECREF(spec_class);
    PyObject *cls = make_class(global_pool[global_pool::dunder_cmp], &PyLong_Type,
                               global_pool[global_pool::dunder_init],
                               reinterpret_cast<PyObject *>(Py_TYPE(Py_None)));
    initproc init = reinterpret_cast<PyTypeObject *>(cls)->tp_init;
    Py_DECREF(cls);
    return init;
}

} // namespace

void
prepare_compiled_code_early(void)
{
    if (deep_copy_dispatch != nullptr) {
        return;
    }
    PyMem_GetAllocator(PYMEM_DOMAIN_OBJ, &object_allocator);
    PyMem_GetAllocator(PYMEM_DOMAIN_MEM, &memory_allocator);
    for (method_descriptor &method : method_cache) {
        method.cached = type_attribute(method.type, method.name);
        if (method.cached == nullptr) {
            fatal_print_error_and_abort();
        }
    }
    build_deep_copy_dispatch();
}

void
prepare_compiled_code_types(void)
{
    if (runtime_ready_types() < 0) {
        fatal_print_error_and_abort();
    }
    // A class that defines __iter__ without __next__ gets the interpreter's
    // exported not-an-iterator slot.
    runtime_keep_default_slots(capture_generic_init(), _PyObject_NextNotImplemented);
}
