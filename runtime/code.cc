// Code objects of compiled functions: real code objects carrying the names
// and counts that introspection reads, with placeholder instructions.
#include "runtime/runtime.h"

#include "constants/constants.h"

namespace {

// Parts of the placeholder, taken once from a compiled template function.
struct placeholder_parts {
    PyObject *code;
    PyObject *consts;
    PyObject *names;
    PyObject *linetable;
    PyObject *exceptiontable;
    int stacksize;
};

placeholder_parts placeholder;

int
load_placeholder(void)
{
    if (placeholder.code != nullptr) {
        return 0;
    }
    // LOAD_GLOBAL reaches RuntimeError from module frames and function
    // frames alike; all on one line, so the line is the first line.
    PyObject *module_code = Py_CompileString(
        "def placeholder(): raise RuntimeError('Compiled function bytecode used')\n",
        "<placeholder>", Py_file_input);
    if (module_code == nullptr) {
        return -1;
    }
    PyObject *function_code = nullptr;
    PyObject *consts = PyObject_GetAttrString(module_code, "co_consts");
    if (consts != nullptr) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(consts); i++) {
            if (PyCode_Check(PyTuple_GET_ITEM(consts, i))) {
                function_code = Py_NewRef(PyTuple_GET_ITEM(consts, i));
                break;
            }
        }
        Py_DECREF(consts);
    }
    Py_DECREF(module_code);
    if (function_code == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "placeholder code not compiled");
        }
        return -1;
    }
    placeholder_parts parts{};
    parts.code = PyObject_GetAttrString(function_code, "co_code");
    parts.consts = PyObject_GetAttrString(function_code, "co_consts");
    parts.names = PyObject_GetAttrString(function_code, "co_names");
    parts.linetable = PyObject_GetAttrString(function_code, "co_linetable");
    parts.exceptiontable = PyObject_GetAttrString(function_code, "co_exceptiontable");
    parts.stacksize = reinterpret_cast<PyCodeObject *>(function_code)->co_stacksize;
    Py_DECREF(function_code);
    if (parts.code == nullptr || parts.consts == nullptr || parts.names == nullptr ||
        parts.linetable == nullptr || parts.exceptiontable == nullptr) {
        Py_XDECREF(parts.code);
        Py_XDECREF(parts.consts);
        Py_XDECREF(parts.names);
        Py_XDECREF(parts.linetable);
        Py_XDECREF(parts.exceptiontable);
        return -1;
    }
    placeholder = parts;
    return 0;
}

// A str the maker falls back to when the pool has not been decoded.
PyObject *
empty_string(void)
{
    PyObject *pooled = global_pool[global_pool::empty_str];
    return pooled != nullptr ? Py_NewRef(pooled) : PyUnicode_FromString("");
}

}  // namespace

PyObject *
runtime_make_code_object(PyObject *filename, int firstline, int flags, PyObject *name,
                         PyObject *qualname, PyObject *varnames, PyObject *freevars,
                         int argcount, int kwonlyargcount, int posonlyargcount)
{
    if (load_placeholder() < 0) {
        return nullptr;
    }
    PyObject *file = filename != nullptr ? Py_NewRef(filename) : empty_string();
    if (file == nullptr) {
        return nullptr;
    }
    PyObject *empty_tuple = PyTuple_New(0);
    if (empty_tuple == nullptr) {
        Py_DECREF(file);
        return nullptr;
    }
    PyObject *free_names = freevars != nullptr ? freevars : empty_tuple;
    int nlocals = static_cast<int>(PyTuple_GET_SIZE(varnames));
    PyCodeObject *code = PyUnstable_Code_NewWithPosOnlyArgs(
        argcount, posonlyargcount, kwonlyargcount, nlocals, placeholder.stacksize, flags,
        placeholder.code, placeholder.consts, placeholder.names, varnames, free_names,
        empty_tuple, file, name, qualname != nullptr ? qualname : name, firstline,
        placeholder.linetable, placeholder.exceptiontable);
    Py_DECREF(empty_tuple);
    Py_DECREF(file);
    return reinterpret_cast<PyObject *>(code);
}
