// BaseExceptionGroup.split and .subgroup take a predicate only when it is
// exactly a Python function (the interpreter tests the exact type), and
// refuse a compiled one. They are replaced by methods that hand the
// interpreter's a plain function forwarding each call to the compiled one;
// the forwarder makes no frame of its own, so tracebacks read as they do
// for a Python predicate.
#include <Python.h>

#include "patches/internal.h"

#include "ground/ground.h"
#include "ground/objects.h"
#include "runtime/runtime.h"

namespace {

PyObject *original_split; // the interpreter's method descriptors
PyObject *original_subgroup;
PyObject *forwarder_code; // the code of every forwarder (it never runs)

// The compiled function sits in the forwarder's closure.
PyObject *
forward_call(PyObject *forwarder, PyObject *const *args, size_t nargsf, PyObject *kwnames)
{
    PyObject *target =
        PyTuple_GET_ITEM(reinterpret_cast<PyFunctionObject *>(forwarder)->func_closure, 0);
    return PyObject_Vectorcall(target, args, nargsf, kwnames);
}

// A plain function that calls `function`. New reference, or null with an
// exception set.
PyObject *
make_forwarder(PyObject *function)
{
    PyObject *globals = reinterpret_cast<PyFunctionObject *>(function)->func_globals;
    Ref forwarder(PyFunction_New(forwarder_code, globals));
    if (!forwarder) {
        return nullptr;
    }
    Ref closure(PyTuple_Pack(1, function));
    if (!closure || PyFunction_SetClosure(forwarder.get(), closure.get()) < 0) {
        return nullptr;
    }
    PyFunction_SetVectorcall(reinterpret_cast<PyFunctionObject *>(forwarder.get()),
                             forward_call);
    return forwarder.release();
}

PyObject *
call_original(PyObject *original, PyObject *self, PyObject *matcher)
{
    if (!Py_IS_TYPE(matcher, &compiled_function_type)) {
        return PyObject_CallFunctionObjArgs(original, self, matcher, nullptr);
    }
    Ref forwarder(make_forwarder(matcher));
    if (!forwarder) {
        return nullptr;
    }
    return PyObject_CallFunctionObjArgs(original, self, forwarder.get(), nullptr);
}

PyObject *
split(PyObject *self, PyObject *matcher)
{
    return call_original(original_split, self, matcher);
}

PyObject *
subgroup(PyObject *self, PyObject *matcher)
{
    return call_original(original_subgroup, self, matcher);
}

PyMethodDef split_def = {"split", split, METH_O, nullptr};
PyMethodDef subgroup_def = {"subgroup", subgroup, METH_O, nullptr};

// Saves the interpreter's method and puts ours in its place. 0, or -1 with
// an exception set.
int
replace_method(PyObject *type_dict, PyMethodDef *def, PyObject **original)
{
    auto *type = reinterpret_cast<PyTypeObject *>(PyExc_BaseExceptionGroup);
    Ref name(PyUnicode_InternFromString(def->ml_name));
    if (!name) {
        return -1;
    }
    PyObject *found = PyDict_GetItemWithError(type_dict, name.get());
    if (found == nullptr || !PyObject_TypeCheck(found, &PyMethodDescr_Type)) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_TypeError, "BaseExceptionGroup.%s is not the interpreter's",
                         def->ml_name);
        }
        return -1;
    }
    Ref replacement(PyDescr_NewMethod(type, def));
    if (!replacement) {
        return -1;
    }
    *original = Py_NewRef(found);
    return PyDict_SetItem(type_dict, name.get(), replacement.get());
}

} // namespace

void
install_exception_group_patch(void)
{
    auto *type = reinterpret_cast<PyTypeObject *>(PyExc_BaseExceptionGroup);
    forwarder_code =
        reinterpret_cast<PyObject *>(PyCode_NewEmpty("<compiled>", "predicate", 0));
    Ref type_dict(PyType_GetDict(type));
    if (forwarder_code == nullptr || !type_dict ||
        replace_method(type_dict.get(), &split_def, &original_split) < 0 ||
        replace_method(type_dict.get(), &subgroup_def, &original_subgroup) < 0) {
        fatal_print_error_and_exit();
    }
    PyType_Modified(type);
}
