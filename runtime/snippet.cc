// Snippet modules: Python source that the library runs as a module of its
// own, from code compiled when the library was built when the interpreter can
// read it.
#include "runtime/runtime.h"

#include <marshal.h>

namespace {

// New reference, or null with an exception set.
PyObject *
snippet_code(const runtime_snippet *snippet)
{
    if (snippet->code != nullptr) {
        long magic = PyImport_GetMagicNumber();
        if (magic == snippet->magic) {
            return PyMarshal_ReadObjectFromString(reinterpret_cast<const char *>(snippet->code),
                                                  snippet->code_size);
        }
        // Another bytecode, or no answer: the source serves all the same.
        if (magic == -1) {
            PyErr_Clear();
        }
    }
    return Py_CompileStringExFlags(snippet->source, "<exec>", Py_file_input, nullptr, -1);
}

// Drops `name` from sys.modules. An exception pending before stays pending;
// a failure of the removal itself (the name already gone) is dropped.
void
forget_module(const char *name)
{
    PyObject *pending = PyErr_GetRaisedException();
    if (PyMapping_DelItemString(PyImport_GetModuleDict(), name) < 0) {
        PyErr_Clear();
    }
    PyErr_SetRaisedException(pending);
}

// Executes `code` in the module `name`, made and entered in sys.modules as
// the interpreter's PyImport_ExecCodeModule does, without the import
// system's file attributes (__spec__, __loader__, __file__, __cached__) that
// it would compute for a module that has no file: computing them costs the
// library's import about as much as running the snippet itself. New
// reference, or null.
PyObject *
exec_in_new_module(const char *name, PyObject *code)
{
    PyObject *module = PyImport_AddModule(name); // borrowed
    if (module == nullptr) {
        return nullptr;
    }
    Py_INCREF(module);
    PyObject *globals = PyModule_GetDict(module); // borrowed
    static PyObject *builtins_name;               // interned, kept
    if (builtins_name == nullptr) {
        builtins_name = PyUnicode_InternFromString("__builtins__");
        if (builtins_name == nullptr) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    if (PyDict_SetDefault(globals, builtins_name, PyEval_GetBuiltins()) == nullptr) {
        Py_DECREF(module);
        return nullptr;
    }
    PyObject *result = PyEval_EvalCode(code, globals, globals);
    if (result == nullptr) {
        Py_DECREF(module);
        return nullptr;
    }
    Py_DECREF(result);
    return module;
}

} // namespace

PyObject *
runtime_run_snippet_module(const char *module_name, const runtime_snippet *snippet)
{
    PyObject *code = snippet_code(snippet);
    if (code == nullptr) {
        return nullptr;
    }
    PyObject *module = exec_in_new_module(module_name, code);
    Py_DECREF(code);
    // Also after a failure: the module was entered before its code ran.
    forget_module(module_name);
    return module;
}
