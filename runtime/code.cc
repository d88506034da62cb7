// Code objects of compiled functions: real code objects carrying the names
// and counts that introspection reads, with placeholder instructions.
#include "runtime/runtime.h"

#include "constants/constants.h"

namespace {

// The placeholder instructions of 3.12:
//   RESUME 0; LOAD_GLOBAL (NULL + RuntimeError); LOAD_CONST 1; CALL 1;
//   RAISE_VARARGS 1
// with the inline caches zeroed. Written out rather than compiled: compiling
// a template would cost a third of start-up.
constexpr unsigned char placeholder_code[] = {
    151, 0,                                  // RESUME
    116, 1, 0, 0, 0, 0, 0, 0, 0, 0,          // LOAD_GLOBAL + 4 caches
    100, 1,                                  // LOAD_CONST
    171, 1, 0, 0, 0, 0, 0, 0,                // CALL + 3 caches
    130, 1,                                  // RAISE_VARARGS
};
constexpr int placeholder_stacksize = 3;
// Two "no columns" location entries (8 and 4 code units), both on the first
// line: 0x80 | (13 << 3) | (units - 1), then a line delta of 0.
constexpr unsigned char placeholder_linetable[] = {0xEF, 0x00, 0xEB, 0x00};

struct placeholder_parts {
    PyObject *code;
    PyObject *consts;
    PyObject *names;
    PyObject *linetable;
    PyObject *exceptiontable;
};

placeholder_parts placeholder;

int
load_placeholder(void)
{
    if (placeholder.code != nullptr) {
        return 0;
    }
    placeholder_parts parts{};
    parts.code = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(placeholder_code),
                                           sizeof(placeholder_code));
    PyObject *message = PyUnicode_FromString("Compiled function bytecode used");
    if (message != nullptr) {
        parts.consts = PyTuple_Pack(2, Py_None, message);
        Py_DECREF(message);
    }
    PyObject *runtime_error = PyUnicode_InternFromString("RuntimeError");
    if (runtime_error != nullptr) {
        parts.names = PyTuple_Pack(1, runtime_error);
        Py_DECREF(runtime_error);
    }
    parts.linetable = PyBytes_FromStringAndSize(
        reinterpret_cast<const char *>(placeholder_linetable), sizeof(placeholder_linetable));
    parts.exceptiontable = PyBytes_FromStringAndSize(nullptr, 0);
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
        argcount, posonlyargcount, kwonlyargcount, nlocals, placeholder_stacksize, flags,
        placeholder.code, placeholder.consts, placeholder.names, varnames, free_names,
        empty_tuple, file, name, qualname != nullptr ? qualname : name, firstline,
        placeholder.linetable, placeholder.exceptiontable);
    Py_DECREF(empty_tuple);
    Py_DECREF(file);
    return reinterpret_cast<PyObject *>(code);
}
