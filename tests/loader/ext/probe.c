/* Extension libraries for the loader tests, one kind per build.
   PROBE_KIND: 1 single-phase, 2 multi-phase, 3 no init function, 4 init
   raises, 5 init returns NULL without an exception, 6 a plain shared library
   for others to depend on.
   PROBE_NAME: the short module name (UTF-8); PROBE_SYMBOL: the name the init
   function is exported under, given as is so that it may hold any byte. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if PROBE_KIND == 1 || PROBE_KIND == 2 || PROBE_KIND == 4 || PROBE_KIND == 5
PyMODINIT_FUNC probe_init(void) __asm__(PROBE_SYMBOL);
#endif

#if PROBE_KIND == 1

static PyObject *
probe_name(PyObject *module, PyObject *unused)
{
    (void)unused;
    return PyModule_GetNameObject(module);
}

static PyMethodDef probe_methods[] = {
    {"name", probe_name, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL},
};

static PyModuleDef single_def = {
    PyModuleDef_HEAD_INIT,
    .m_name = PROBE_NAME,
    .m_size = -1,
    .m_methods = probe_methods,
};

/* Registers itself under its short name and a sub-module under
   "<short name>.c", as old-style packages of extension modules do. */
PyMODINIT_FUNC
probe_init(void)
{
    PyObject *modules = PyImport_GetModuleDict();
    PyObject *module = PyModule_Create(&single_def);
    if (module == NULL) {
        return NULL;
    }
    PyObject *sub = PyModule_New(PROBE_NAME ".c");
    if (sub == NULL || PyDict_SetItemString(modules, PROBE_NAME ".c", sub) < 0 ||
        PyModule_AddObjectRef(module, "sub", sub) < 0 ||
        PyDict_SetItemString(modules, PROBE_NAME, module) < 0 ||
        PyModule_AddStringConstant(module, "kind", "single") < 0) {
        Py_XDECREF(sub);
        Py_DECREF(module);
        return NULL;
    }
    Py_DECREF(sub);
    return module;
}

#elif PROBE_KIND == 2

/* Records what the module saw while it was executed. */
static int
probe_exec(PyObject *module)
{
    PyObject *spec = PyObject_GetAttrString(module, "__spec__");
    if (spec == NULL) {
        return -1;
    }
    PyObject *initializing = PyObject_GetAttrString(spec, "_initializing");
    PyObject *name = PyObject_GetAttrString(spec, "name");
    Py_DECREF(spec);
    if (initializing == NULL || name == NULL) {
        Py_XDECREF(initializing);
        Py_XDECREF(name);
        return -1;
    }
    PyObject *registered = PyDict_GetItemWithError(PyImport_GetModuleDict(), name);
    Py_DECREF(name);
    int rc = registered == NULL && PyErr_Occurred() ? -1 : 0;
    if (rc == 0) {
        rc = PyModule_AddObjectRef(module, "initializing_during_exec", initializing);
    }
    Py_DECREF(initializing);
    if (rc == 0) {
        rc = PyModule_AddObjectRef(module, "registered_during_exec",
                                   registered == module ? Py_True : Py_False);
    }
    if (rc == 0) {
        rc = PyModule_AddStringConstant(module, "kind", "multi");
    }
    return rc;
}

static PyModuleDef_Slot probe_slots[] = {
    {Py_mod_exec, probe_exec},
    {0, NULL},
};

static PyModuleDef multi_def = {
    PyModuleDef_HEAD_INIT,
    .m_name = PROBE_NAME,
    .m_size = 0,
    .m_slots = probe_slots,
};

PyMODINIT_FUNC
probe_init(void)
{
    return PyModuleDef_Init(&multi_def);
}

#elif PROBE_KIND == 3 || PROBE_KIND == 6

Py_EXPORTED_SYMBOL int
probe_not_an_init_function(void)
{
    return 0;
}

#elif PROBE_KIND == 4

PyMODINIT_FUNC
probe_init(void)
{
    PyErr_SetString(PyExc_RuntimeError, "probe init failed");
    return NULL;
}

#elif PROBE_KIND == 5

PyMODINIT_FUNC
probe_init(void)
{
    return NULL;
}

#else
#error "unknown PROBE_KIND"
#endif
