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

} // namespace

PyObject *
runtime_run_snippet_module(const char *module_name, const runtime_snippet *snippet)
{
    PyObject *code = snippet_code(snippet);
    if (code == nullptr) {
        return nullptr;
    }
    PyObject *module = PyImport_ExecCodeModule(module_name, code);
    Py_DECREF(code);
    // Also after a failure: the import machinery can leave the module behind.
    forget_module(module_name);
    return module;
}
