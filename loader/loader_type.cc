// The anneal_module_loader type: meta path finder, the package's __loader__
// and the loader named by the specs it makes.
#include <cstring>

#include "constants/constants.h"
#include "loader/internal.h"
#include "loader/loader.h"

namespace {

struct LoaderObject {
    PyObject ob_base;
    loader_entry *entry; // borrowed from the module table, or null
};

// Loader objects are made for every package execution and every path hook
// call; a few released ones are kept for reuse.
constexpr int free_list_capacity = 10;
LoaderObject *free_list[free_list_capacity];
int free_list_count;

PyObject *bootstrap_module; // importlib._bootstrap
PyObject *module_spec_type; // importlib._bootstrap.ModuleSpec

void
loader_dealloc(PyObject *self)
{
    PyObject_GC_UnTrack(self);
    if (free_list_count >= free_list_capacity) {
        PyObject_GC_Del(self);
        return;
    }
    free_list[free_list_count++] = reinterpret_cast<LoaderObject *>(self);
}

PyObject *
loader_repr(PyObject *self)
{
    loader_entry *entry = reinterpret_cast<LoaderObject *>(self)->entry;
    if (entry == nullptr) {
        return PyUnicode_FromString("<anneal_module_loader>");
    }
    return PyUnicode_FromFormat("<anneal_module_loader for '%s'>", entry->name);
}

int
loader_traverse(PyObject *, visitproc, void *)
{
    // The object holds no Python references.
    return 0;
}

PyObject *
loader_get_module(PyObject *, void *)
{
    return Py_NewRef(global_pool[global_pool::dunder_anneal]);
}

// The loader in sys.meta_path stands for no entry: it has no name or path.
PyObject *
loader_get_name(PyObject *self, void *)
{
    loader_entry *entry = reinterpret_cast<LoaderObject *>(self)->entry;
    if (entry == nullptr) {
        Py_RETURN_NONE;
    }
    return PyUnicode_FromString(entry->name);
}

PyObject *
loader_get_path(PyObject *self, void *)
{
    loader_entry *entry = reinterpret_cast<LoaderObject *>(self)->entry;
    if (entry == nullptr) {
        Py_RETURN_NONE;
    }
    return entry_file_path(entry);
}

// UTF-8 of a module name, or null with an exception set. *served is false
// for a name with an embedded NUL: no table name can equal it, and its C
// text would stand for a shorter name.
const char *
module_name_utf8(PyObject *name, bool *served)
{
    Py_ssize_t size;
    const char *utf8 = PyUnicode_AsUTF8AndSize(name, &size);
    if (utf8 == nullptr) {
        return nullptr;
    }
    *served = memchr(utf8, '\0', static_cast<size_t>(size)) == nullptr;
    return utf8;
}

PyObject *
spec_for_entry(PyObject *fullname, const loader_entry *entry)
{
    PyObject *origin = entry_file_path(entry);
    if (origin == nullptr) {
        return nullptr;
    }
    PyObject *spec = make_module_spec(fullname, origin, (entry->flags & ENTRY_PACKAGE) != 0);
    Py_DECREF(origin);
    return spec;
}

// Every import in the process that reaches sys.meta_path[2] asks here, so
// the common call (positional arguments only) skips the argument parser.
PyObject *
loader_find_spec(PyObject *, PyObject *args, PyObject *kwds)
{
    PyObject *fullname;
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (kwds == nullptr && nargs >= 1 && nargs <= 3) {
        fullname = PyTuple_GET_ITEM(args, 0);
    }
    else {
        static const char *keywords[] = {"fullname", "is_package", "path", nullptr};
        PyObject *is_package = nullptr;
        PyObject *path = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|OO:find_spec",
                                         const_cast<char **>(keywords), &fullname, &is_package,
                                         &path)) {
            return nullptr;
        }
    }
    bool served;
    const char *name = module_name_utf8(fullname, &served);
    if (name == nullptr) {
        return nullptr;
    }
    if (!served) {
        Py_RETURN_NONE;
    }
    loader_entry *entry = entry_by_name(name);
    if (entry != nullptr) {
        return spec_for_entry(fullname, entry);
    }
    loader_entry *package = package_entry_for(name);
    if (package == nullptr) {
        Py_RETURN_NONE;
    }
    if (search_package_dirs(fullname, package->name)) {
        PyObject *spec = make_module_spec(fullname, nullptr, false);
        if (spec != nullptr) {
            return spec;
        }
    }
    if (PyErr_Occurred()) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *
loader_create_module(PyObject *, PyObject *args, PyObject *kwds)
{
    static const char *keywords[] = {"spec", nullptr};
    PyObject *spec;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:create_module",
                                     const_cast<char **>(keywords), &spec)) {
        return nullptr;
    }
    PyObject *name = PyObject_GetAttr(spec, global_pool[global_pool::name]);
    if (name == nullptr) {
        return nullptr;
    }
    PyObject *module = PyModule_NewObject(name);
    Py_DECREF(name);
    return module;
}

PyObject *
exec_found_extension(PyObject *module, PyObject *name, PyObject *path)
{
    Py_INCREF(path);
    if (PyObject_SetAttr(module, global_pool[global_pool::dunder_file], path) < 0) {
        PyErr_Clear();
    }
    PyObject *result = load_found_extension(name, path);
    Py_DECREF(path);
    return result;
}

PyObject *
loader_exec_module(PyObject *, PyObject *args, PyObject *kwds)
{
    static const char *keywords[] = {"module", nullptr};
    PyObject *module;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:exec_module", const_cast<char **>(keywords),
                                     &module)) {
        return nullptr;
    }
    PyObject *name = PyObject_GetAttr(module, global_pool[global_pool::dunder_name]);
    if (name == nullptr) {
        return nullptr;
    }
    PyObject *result;
    PyObject *path = found_extension_path(name); // borrowed
    if (path != nullptr) {
        result = exec_found_extension(module, name, path);
    }
    else if (PyErr_Occurred()) {
        result = nullptr;
    }
    else {
        bool served;
        const char *name_utf8 = module_name_utf8(name, &served);
        if (name_utf8 == nullptr) {
            result = nullptr;
        }
        else if (!served) {
            result = Py_NewRef(Py_None);
        }
        else {
            result = load_table_module(module, name, name_utf8);
        }
    }
    Py_DECREF(name);
    return result;
}

PyMethodDef loader_methods[] = {
    {"find_spec",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(loader_find_spec)),
     METH_STATIC | METH_VARARGS | METH_KEYWORDS, nullptr},
    {"create_module",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(loader_create_module)),
     METH_STATIC | METH_VARARGS | METH_KEYWORDS, nullptr},
    {"exec_module",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(loader_exec_module)),
     METH_STATIC | METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef loader_getset[] = {
    {"__module__", loader_get_module, nullptr, nullptr, nullptr},
    {"name", loader_get_name, nullptr, nullptr, nullptr},
    {"path", loader_get_path, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// clang-format off
PyTypeObject anneal_module_loader_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "anneal_module_loader",                     /* tp_name */
    sizeof(LoaderObject),                       /* tp_basicsize */
    0,                                          /* tp_itemsize */
    loader_dealloc,                             /* tp_dealloc */
    0,                                          /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    loader_repr,                                /* tp_repr */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    nullptr,                                    /* tp_call */
    nullptr,                                    /* tp_str */
    PyObject_GenericGetAttr,                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,    /* tp_flags */
    nullptr,                                    /* tp_doc */
    loader_traverse,                            /* tp_traverse */
    nullptr,                                    /* tp_clear */
    nullptr,                                    /* tp_richcompare */
    0,                                          /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    loader_methods,                             /* tp_methods */
    nullptr,                                    /* tp_members */
    loader_getset,                              /* tp_getset */
    nullptr,                                    /* tp_base */
    nullptr,                                    /* tp_dict */
    nullptr,                                    /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    0,                                          /* tp_dictoffset */
    nullptr,                                    /* tp_init */
    nullptr,                                    /* tp_alloc */
    nullptr,                                    /* tp_new: made only by the library */
    nullptr,                                    /* tp_free */
    nullptr,                                    /* tp_is_gc */
    nullptr,                                    /* tp_bases */
    nullptr,                                    /* tp_mro */
    nullptr,                                    /* tp_cache */
    nullptr,                                    /* tp_subclasses */
    nullptr,                                    /* tp_weaklist */
    nullptr,                                    /* tp_del */
    0,                                          /* tp_version_tag */
    nullptr,                                    /* tp_finalize */
    nullptr,                                    /* tp_vectorcall */
    0,                                          /* tp_watched */
};
// clang-format on

PyObject *
new_loader_object(loader_entry *entry)
{
    LoaderObject *loader;
    if (free_list_count > 0) {
        loader = free_list[--free_list_count];
        _Py_NewReference(reinterpret_cast<PyObject *>(loader));
    }
    else {
        loader = PyObject_GC_New(LoaderObject, &anneal_module_loader_type);
        if (loader == nullptr) {
            return nullptr;
        }
    }
    loader->entry = entry;
    PyObject_GC_Track(loader);
    return reinterpret_cast<PyObject *>(loader);
}

PyObject *
make_module_spec(PyObject *name, PyObject *origin, bool is_package)
{
    if (bootstrap_module == nullptr) {
        bootstrap_module = PyImport_ImportModule("importlib._bootstrap");
        if (bootstrap_module == nullptr) {
            return nullptr;
        }
    }
    if (module_spec_type == nullptr) {
        module_spec_type = PyObject_GetAttrString(bootstrap_module, "ModuleSpec");
        if (module_spec_type == nullptr) {
            return nullptr;
        }
    }
    PyObject *args =
        PyTuple_Pack(2, name, reinterpret_cast<PyObject *>(&anneal_module_loader_type));
    if (args == nullptr) {
        return nullptr;
    }
    PyObject *kwargs = PyDict_New();
    if (kwargs == nullptr ||
        PyDict_SetItemString(kwargs, "is_package", is_package ? Py_True : Py_False) < 0 ||
        (origin != nullptr && PyDict_SetItemString(kwargs, "origin", origin) < 0)) {
        Py_DECREF(args);
        Py_XDECREF(kwargs);
        return nullptr;
    }
    PyObject *spec = PyObject_Call(module_spec_type, args, kwargs);
    Py_DECREF(args);
    Py_DECREF(kwargs);
    return spec;
}
