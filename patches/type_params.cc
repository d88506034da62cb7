// TypeVar, ParamSpec, TypeVarTuple and TypeAliasType take their __module__
// from the frame that makes them, which the interpreter reads only from a
// frame running a plain function: made by compiled code they would get None,
// and a TypeVar could not be pickled. Their creation is wrapped so that a
// compiled function's frame gives its module's name as a Python one does.
#include <Python.h>

#include <cstring>

#include "patches/internal.h"

#define Py_BUILD_CORE 1
#include <internal/pycore_frame.h>
#undef Py_BUILD_CORE

#include "ground/ground.h"
#include "ground/objects.h"
#include "runtime/runtime.h"

namespace {

enum wrapped_kind { TYPE_VAR, PARAM_SPEC, TYPE_VAR_TUPLE, TYPE_ALIAS, WRAPPED_COUNT };

struct wrapped_type {
    const char *name; // the type's tp_name
    newfunc original;
};

wrapped_type wrapped[WRAPPED_COUNT] = {
    {"typing.TypeVar", nullptr},
    {"typing.ParamSpec", nullptr},
    {"typing.TypeVarTuple", nullptr},
    {"typing.TypeAliasType", nullptr},
};

PyObject *module_name;

// A type alias keeps its module in a field of its own, with no setter; the
// layout is the interpreter's, checked on a probe before it is written.
struct type_alias_object {
    PyObject ob_base;
    const char *name;
    PyObject *type_params;
    PyObject *compute_value;
    PyObject *value;
    PyObject *module;
};

// The compiled function running in the thread's current frame, the frame
// the interpreter asks for the module. Borrowed, or null.
PyObject *
compiled_caller(void)
{
    _PyInterpreterFrame *frame = PyThreadState_Get()->cframe->current_frame;
    if (frame == nullptr || frame->f_funcobj == nullptr ||
        !Py_IS_TYPE(frame->f_funcobj, &compiled_function_type)) {
        return nullptr;
    }
    return frame->f_funcobj;
}

// Gives `made` the function's module where the interpreter found none.
// 0, or -1 with an exception set.
int
name_module(wrapped_kind kind, PyObject *made, PyObject *function)
{
    PyObject *module = runtime_function_module(function); // borrowed
    if (module == nullptr || module == Py_None) {
        return 0;
    }
    if (kind == TYPE_ALIAS) {
        auto *alias = reinterpret_cast<type_alias_object *>(made);
        if (alias->module == Py_None) {
            Py_SETREF(alias->module, Py_NewRef(module));
        }
        return 0;
    }
    PyObject *name = interned_string(&module_name, "__module__");
    if (name == nullptr) {
        return -1;
    }
    PyObject *current = PyObject_GetAttr(made, name);
    if (current == nullptr) {
        return -1;
    }
    Py_DECREF(current);
    if (current != Py_None) {
        return 0;
    }
    return PyObject_SetAttr(made, name, module);
}

template <wrapped_kind kind>
PyObject *
new_naming_module(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    PyObject *made = wrapped[kind].original(type, args, kwargs);
    if (made == nullptr) {
        return nullptr;
    }
    // Read after the call: making the object may run Python code.
    PyObject *function = compiled_caller();
    if (function != nullptr && name_module(kind, made, function) < 0) {
        Py_DECREF(made);
        return nullptr;
    }
    return made;
}

const newfunc wrappers[WRAPPED_COUNT] = {
    new_naming_module<TYPE_VAR>,
    new_naming_module<PARAM_SPEC>,
    new_naming_module<TYPE_VAR_TUPLE>,
    new_naming_module<TYPE_ALIAS>,
};

// Whether a type alias made here has the layout the wrapper writes: its value
// and its module where they are expected. 1, 0, or -1 with an exception set.
int
type_alias_layout_holds(PyTypeObject *type)
{
    if (type->tp_basicsize != sizeof(type_alias_object)) {
        return 0;
    }
    Ref value(PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type)));
    if (!value) {
        return -1;
    }
    Ref args(Py_BuildValue("(sO)", "probe", value.get()));
    if (!args) {
        return -1;
    }
    Ref probe(type->tp_new(type, args.get(), nullptr));
    if (!probe || !Py_IS_TYPE(probe.get(), type)) {
        return probe ? 0 : -1;
    }
    PyObject *name = interned_string(&module_name, "__module__");
    if (name == nullptr) {
        return -1;
    }
    Ref module(PyObject_GetAttr(probe.get(), name));
    if (!module) {
        return -1;
    }
    auto *alias = reinterpret_cast<type_alias_object *>(probe.get());
    return alias->value == value.get() && alias->compute_value == nullptr &&
           alias->module == module.get();
}

// Wraps what it can; anything it cannot check stays as the interpreter made
// it. 0, or -1 with an exception set.
int
wrap_type_params(void)
{
    // The interpreter makes the four types at its start; they are found
    // among object's subclasses, without importing _typing (a tenth of the
    // library's start-up).
    Ref subclasses(PyObject_CallMethod(reinterpret_cast<PyObject *>(&PyBaseObject_Type),
                                       "__subclasses__", nullptr));
    if (!subclasses) {
        return -1;
    }
    if (!PyList_Check(subclasses.get())) {
        PyErr_SetString(PyExc_TypeError, "object.__subclasses__() is not a list");
        return -1;
    }
    PyTypeObject *types[WRAPPED_COUNT] = {};
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(subclasses.get()); i++) {
        PyObject *item = PyList_GET_ITEM(subclasses.get(), i);
        if (!PyType_Check(item)) {
            continue;
        }
        auto *type = reinterpret_cast<PyTypeObject *>(item);
        for (int kind = 0; kind < WRAPPED_COUNT; kind++) {
            if (types[kind] == nullptr && strcmp(type->tp_name, wrapped[kind].name) == 0) {
                types[kind] = type;
            }
        }
    }
    for (int kind = 0; kind < WRAPPED_COUNT; kind++) {
        // The interpreter holds the types for the life of the process.
        if (types[kind] == nullptr || types[kind]->tp_new == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s cannot be made", wrapped[kind].name);
            return -1;
        }
    }
    int alias_holds = type_alias_layout_holds(types[TYPE_ALIAS]);
    if (alias_holds < 0) {
        return -1;
    }
    for (int kind = 0; kind < WRAPPED_COUNT; kind++) {
        if (kind == TYPE_ALIAS && !alias_holds) {
            continue;
        }
        wrapped[kind].original = types[kind]->tp_new;
        types[kind]->tp_new = wrappers[kind];
    }
    return 0;
}

} // namespace

void
install_type_params_patch(void)
{
    if (wrap_type_params() < 0) {
        // The other patches stand; the failure is reported, not raised.
        PyErr_WriteUnraisable(nullptr);
    }
}
