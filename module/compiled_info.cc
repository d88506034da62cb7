// The __compiled__ record: which build tool made the package, how, and
// where its library lies.
#include "module/internal.h"
#include "module/module.h"

namespace {

// Fourteen fields and a null terminator; their order is the order in which create_compiled_info
// fills the values, and the 14 in the description must match this count.
PyStructSequence_Field compiled_info_fields[] = {
    {"major", "Major release number"},
    {"minor", "Minor release number"},
    {"micro", "Micro release number"},
    {"releaselevel", "'alpha', 'beta', 'candidate', or 'release'"},
    {"containing_dir", "directory of the containing binary"},
    {"standalone", "boolean indicating standalone mode usage"},
    {"onefile", "boolean indicating onefile mode usage"},
    {"macos_bundle_mode", "boolean indicating macOS app bundle mode usage"},
    {"no_asserts", "boolean indicating --python-flag=no_asserts usage"},
    {"no_docstrings", "boolean indicating --python-flag=no_docstrings usage"},
    {"no_annotations", "boolean indicating --python-flag=no_annotations usage"},
    {"module", "boolean indicating --module usage"},
    {"main", "name of main module at runtime"},
    {"original_argv0", "original argv[0] as received by the onefile binary, None otherwise"},
    {nullptr, nullptr},
};

// The doc is one line: its "\n" are backslash and n.
PyStructSequence_Desc compiled_info_desc = {
    "__anneal_version__",
    "__compiled__\\n\\nVersion information as a named tuple.",
    compiled_info_fields,
    14,
};

// Filled in by PyStructSequence_InitType2 from the description, so its tp_name is the
// description's name.
PyTypeObject compiled_info_type;
// The one instance of the type, owned here. It stays null until create_compiled_info has finished.
PyObject *record;

// Ignores every argument it gets, so any call fails with the TypeError.
PyObject *
refuse_new(PyObject *, PyObject *, PyObject *)
{
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", compiled_info_type.tp_name);
    return nullptr;
}

// The flags match refuse_new's three-argument signature; the cast through a no-argument function
// pointer only adapts it to the PyCFunction type.
PyMethodDef refuse_new_def = {
    "__new__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(refuse_new)),
    METH_VARARGS | METH_KEYWORDS, nullptr};

// The type's __new__ entry, made when it was readied, would call the cleared
// slot: it gets one that refuses as calling the type does.
void
refuse_instances(void)
{
    // With both slots cleared, calling the type fails.
    compiled_info_type.tp_init = nullptr;
    compiled_info_type.tp_new = nullptr;
    PyObject *refuse = PyCFunction_New(&refuse_new_def, nullptr);
    if (refuse == nullptr ||
        PyDict_SetItemString(compiled_info_type.tp_dict, "__new__", refuse) < 0) {
        fatal_print_error_and_abort();
    }
    Py_DECREF(refuse);
    // Drops the type's attribute caches so that lookups of __new__ find the new entry.
    PyType_Modified(&compiled_info_type);
}

} // namespace

PyObject *
compiled_info_record(void)
{
    // Borrowed; null before create_compiled_info runs.
    return record;
}

void
create_compiled_info(PyObject *main_name)
{
    // Any failure here ends the process instead of raising.
    if (PyStructSequence_InitType2(&compiled_info_type, &compiled_info_desc) < 0) {
        fatal_print_error_and_abort();
    }
    PyObject *info = PyStructSequence_New(&compiled_info_type);
    if (info == nullptr) {
        fatal_print_error_and_abort();
    }
    // The values follow the field order: version 2.6.9 "release", the containing directory, six
    // False flags, module True, the main name, and None for original_argv0.
    PyObject *values[] = {
        PyLong_FromLong(2),
        PyLong_FromLong(6),
        PyLong_FromLong(9),
        PyUnicode_FromString("release"),
        Py_XNewRef(containing_directory()),
        Py_NewRef(Py_False),
        Py_NewRef(Py_False),
        Py_NewRef(Py_False),
        Py_NewRef(Py_False),
        Py_NewRef(Py_False),
        Py_NewRef(Py_False),
        Py_NewRef(Py_True),
        Py_NewRef(main_name),
        Py_NewRef(Py_None),
    };
    // A null value, such as a failed conversion or a missing directory, aborts. Each SET_ITEM
    // takes over that value's reference.
    for (Py_ssize_t i = 0; i < 14; i++) {
        if (values[i] == nullptr) {
            fatal_print_error_and_abort();
        }
        PyStructSequence_SET_ITEM(info, i, values[i]);
    }
    // Calling the type raises "cannot create '__anneal_version__' instances".
    refuse_instances();
    // The record is published only once all fourteen items are set.
    record = info;
}
