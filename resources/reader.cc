// The anneal_resource_reader type: what the loader's get_resource_reader
// hands out. Resources are plain files below the directory of the module's
// table entry; the reader never looks inside the library.
#include "resources/resources.h"

#include <cstring>

#include "constants/constants.h"
#include "ground/ground.h"
#include "ground/objects.h"
#include "loader/loader.h"
#include "resources/internal.h"

namespace {

struct reader_object {
    PyObject ob_base;
    loader_entry *entry; // borrowed from the module table
};

extern PyTypeObject reader_type;

loader_entry *
entry_of(PyObject *self)
{
    return reinterpret_cast<reader_object *>(self)->entry;
}

// The entry's directory, the separator and filename. New reference or null.
PyObject *
resource_path_of(PyObject *self, PyObject *filename)
{
    Ref directory(entry_directory(entry_of(self)));
    if (!directory) {
        return nullptr;
    }
    return resource_join(directory.get(), filename);
}

// --- Slots ----------------------------------------------------------------------

void
reader_dealloc(PyObject *self)
{
    PyObject_GC_UnTrack(self);
    PyObject_GC_Del(self);
}

int
reader_traverse(PyObject *, visitproc, void *)
{
    // The object holds no Python references.
    return 0;
}

PyObject *
reader_repr(PyObject *self)
{
    return PyUnicode_FromFormat("<anneal_resource_reader for '%s'>", entry_of(self)->name);
}

// --- Methods ----------------------------------------------------------------------

PyObject *
reader_resource_path(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *keywords[] = {"filename", nullptr};
    PyObject *filename;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:resource_path",
                                     const_cast<char **>(keywords), &filename)) {
        return nullptr;
    }
    return resource_path_of(self, filename);
}

PyObject *
reader_open_resource(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *keywords[] = {"filename", nullptr};
    PyObject *filename;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:open_resource",
                                     const_cast<char **>(keywords), &filename)) {
        return nullptr;
    }
    Ref path(resource_path_of(self, filename));
    if (!path) {
        return nullptr;
    }
    // Unbuffered: the caller gets the raw file object.
    PyObject *open_args[] = {path.get(), global_pool[global_pool::mode_rb],
                             global_pool[global_pool::int_zero]};
    return resource_open(open_args, 3, nullptr);
}

PyObject *
reader_files(PyObject *self, PyObject *)
{
    return make_resource_files(entry_of(self), global_pool[global_pool::empty_str]);
}

PyCFunction
with_keywords(PyCFunctionWithKeywords function)
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function));
}

PyMethodDef reader_methods[] = {
    {"resource_path", with_keywords(reader_resource_path), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"open_resource", with_keywords(reader_open_resource), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"files", reader_files, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject reader_type = {
    .ob_base = {PyObject_HEAD_INIT(nullptr) 0},
    .tp_name = "anneal_resource_reader",
    .tp_basicsize = sizeof(reader_object),
    .tp_dealloc = reader_dealloc,
    .tp_repr = reader_repr,
    .tp_getattro = nullptr, // given when readied
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = reader_traverse,
    .tp_methods = reader_methods,
    .tp_new = nullptr, // made only by get_resource_reader
};

} // namespace

void
ready_resource_types(void)
{
    // The files type is readied on its first use, together with its as_file
    // registrations, so that start-up imports nothing for it.
    if (ready_static_type(&reader_type, nullptr) < 0) {
        fatal_print_error_and_abort();
    }
}

PyObject *
get_resource_reader(PyObject *module)
{
    Py_ssize_t size;
    const char *name = PyUnicode_AsUTF8AndSize(module, &size);
    if (name == nullptr) {
        return nullptr;
    }
    // With an embedded NUL the C text would name a shorter module.
    bool plain = memchr(name, '\0', static_cast<size_t>(size)) == nullptr;
    loader_entry *entry = plain ? entry_by_name(name) : nullptr;
    if (entry == nullptr) {
        PyErr_Format(PyExc_RuntimeError, "Requested resource reader for unhandled module %U",
                     module);
        return nullptr;
    }
    reader_object *reader = PyObject_GC_New(reader_object, &reader_type);
    if (reader == nullptr) {
        return nullptr;
    }
    reader->entry = entry;
    PyObject_GC_Track(reader);
    return reinterpret_cast<PyObject *>(reader);
}
