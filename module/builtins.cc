// The compiled_module type of the builtins module, which keeps the builtins
// cache current.
#include "module/module.h"

namespace {

// Built from the module type at start-up.
PyTypeObject compiled_module_type;
// The assignment slot of another copy's compiled_module type when that copy
// had retyped the builtins module first: its cache follows along.
setattrofunc previous_builtins_setattr;

int
builtins_module_setattr(PyObject *module, PyObject *name, PyObject *value)
{
    // Other instances of the type, and of its subclasses, share this slot;
    // only the builtins module itself speaks for the cache.
    if (module == startup_builtins_module()) {
        if (builtins_cache_update(name, value) < 0) {
            return -1;
        }
        if (previous_builtins_setattr != nullptr) {
            return previous_builtins_setattr(module, name, value);
        }
    }
    return PyObject_GenericSetAttr(module, name, value);
}

} // namespace

void
prepare_builtins(void)
{
    if (compiled_module_type.tp_name != nullptr) {
        return;
    }
    if (keep_builtins_module() < 0) {
        fatal_print_error_and_abort();
    }
    PyTypeObject *t = &compiled_module_type;
    Py_SET_REFCNT(t, 1);
    t->tp_name = "compiled_module";
    t->tp_basicsize = PyModule_Type.tp_basicsize;
    t->tp_flags = Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE;
    t->tp_base = &PyModule_Type;
    t->tp_dealloc = PyModule_Type.tp_dealloc;
    t->tp_repr = PyModule_Type.tp_repr;
    t->tp_getattro = PyModule_Type.tp_getattro;
    t->tp_setattro = builtins_module_setattr;
    t->tp_doc = PyModule_Type.tp_doc;
    t->tp_traverse = PyModule_Type.tp_traverse;
    // With a traverse of its own the type would not inherit clear.
    t->tp_clear = PyModule_Type.tp_clear;
    t->tp_members = PyModule_Type.tp_members;
    t->tp_dictoffset = PyModule_Type.tp_dictoffset;
    t->tp_init = PyModule_Type.tp_init;
    t->tp_alloc = PyModule_Type.tp_alloc;
    t->tp_new = PyModule_Type.tp_new;
    t->tp_free = PyModule_Type.tp_free;
    if (PyType_Ready(t) < 0) {
        fatal_print_error_and_abort();
    }
    PyObject *builtins = startup_builtins_module();
    if (!Py_IS_TYPE(builtins, &PyModule_Type)) {
        previous_builtins_setattr = Py_TYPE(builtins)->tp_setattro;
    }
    Py_SET_TYPE(builtins, t);
}

void
prepare_version_info(void)
{
    keep_version_info();
}
