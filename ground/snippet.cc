// Snippet modules: Python source that the library runs as a module of its
// own, from code compiled when the library was built when the interpreter can
// read it.
#include "ground/ground.h"

#include <marshal.h>

namespace {

// New reference, or null with an exception set.
PyObject *
snippet_code(const snippet_module *snippet)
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

// Puts back what sys.modules held under `name` before the snippet ran
// (`previous`, or nothing). An exception pending before stays pending; a
// failure of the restoring itself is dropped.
void
restore_module_entry(PyObject *name, PyObject *previous)
{
    PyObject *pending = PyErr_GetRaisedException();
    PyObject *modules = PyImport_GetModuleDict(); // borrowed
    int result = previous != nullptr ? PyObject_SetItem(modules, name, previous)
                                     : PyObject_DelItem(modules, name);
    if (result < 0) {
        PyErr_Clear();
    }
    PyErr_SetRaisedException(pending);
}

// Executes `code` in a new module `name`, entered in sys.modules while it
// runs, without the import system's file attributes (__spec__, __loader__,
// __file__, __cached__) that PyImport_ExecCodeModule would compute for a
// module that has no file: computing them costs the library's import about
// as much as running the snippet itself. New reference, or null.
PyObject *
exec_in_new_module(PyObject *name, PyObject *code)
{
    PyObject *module = PyModule_NewObject(name);
    if (module == nullptr) {
        return nullptr;
    }
    if (PyObject_SetItem(PyImport_GetModuleDict(), name, module) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    PyObject *globals = PyModule_GetDict(module); // borrowed
    static PyObject *builtins_name;
    PyObject *key = interned_string(&builtins_name, "__builtins__");
    if (key == nullptr || PyDict_SetDefault(globals, key, PyEval_GetBuiltins()) == nullptr) {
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
run_snippet_module(const char *module_name, const snippet_module *snippet)
{
    PyObject *code = snippet_code(snippet);
    if (code == nullptr) {
        return nullptr;
    }
    PyObject *name = PyUnicode_FromString(module_name);
    if (name == nullptr) {
        Py_DECREF(code);
        return nullptr;
    }
    // A module of that name that sys.modules already holds is left as it was.
    PyObject *previous = PyImport_GetModule(name); // new reference or null
    PyObject *module = nullptr;
    if (previous != nullptr || !PyErr_Occurred()) {
        module = exec_in_new_module(name, code);
        // Also after a failure: the module was entered before its code ran.
        restore_module_entry(name, previous);
    }
    Py_XDECREF(previous);
    Py_DECREF(name);
    Py_DECREF(code);
    return module;
}
