// The anneal_module_loader type: meta path finder, the package's __loader__
// and the loader named by the specs it makes.
#include <cstring>

#include "constants/constants.h"
#include "loader/internal.h"
#include "loader/loader.h"
#include "loader/methods.h"

namespace {

// ob_base comes first, so each PyObject pointer to an anneal_module_loader can be cast to
// loader_object and back. entry is null for the loader that install_loader puts in sys.meta_path.
// directory_finder is set only through loader_set_directory_finder.
struct loader_object {
    PyObject ob_base;
    loader_entry *entry; // borrowed from the module table, or null
    // Objects made by the path hook: the finder the interpreter's other path
    // hooks give for the same directory (owned), or null.
    PyObject *directory_finder;
};

// Loader objects are made for every package execution and every path hook
// call; a few released ones are kept for reuse.
constexpr int free_list_capacity = 10;
// Holds released objects that are still allocated for the collector. new_loader_object pops from
// the top, and loader_dealloc pushes while the count is below 10. The eleventh release in a row is
// freed instead.
loader_object *free_list[free_list_capacity];
int free_list_count;

// Both are fetched on the first make_module_spec call and kept for the process. A failed fetch
// leaves the pointer null, so a later call tries again.
PyObject *bootstrap_module; // importlib._bootstrap
PyObject *module_spec_type; // importlib._bootstrap.ModuleSpec

void
loader_dealloc(PyObject *self)
{
    // Untracking comes before anything is cleared, so the collector never visits an object that is
    // being torn down.
    PyObject_GC_UnTrack(self);
    // Dropping the finder before pooling means a pooled object holds no references. It also means
    // new_loader_object starts from an empty finder.
    Py_CLEAR(reinterpret_cast<loader_object *>(self)->directory_finder);
    if (free_list_count >= free_list_capacity) {
        PyObject_GC_Del(self);
        return;
    }
    free_list[free_list_count++] = reinterpret_cast<loader_object *>(self);
}

PyObject *
loader_repr(PyObject *self)
{
    // entry->name may already carry the parent prefix that qualify_entry_names added.
    loader_entry *entry = reinterpret_cast<loader_object *>(self)->entry;
    if (entry == nullptr) {
        return PyUnicode_FromString("<anneal_module_loader>");
    }
    return PyUnicode_FromFormat("<anneal_module_loader for '%s'>", entry->name);
}

int
loader_traverse(PyObject *self, visitproc visit, void *arg)
{
    // Only directory_finder is visited: entry points into the static module table and is not a
    // Python object.
    Py_VISIT(reinterpret_cast<loader_object *>(self)->directory_finder);
    return 0;
}

int
loader_clear(PyObject *self)
{
    Py_CLEAR(reinterpret_cast<loader_object *>(self)->directory_finder);
    return 0;
}

// Objects made by the path hook answer find_spec and invalidate_caches as
// path entry finders of their directory; every other lookup is generic.
PyObject *
loader_getattro(PyObject *self, PyObject *name)
{
    loader_object *loader = reinterpret_cast<loader_object *>(self);
    // Only objects made by the path hook have a finder. path_entry_method returns null without an
    // exception for names that are not its own, so those fall through to the generic lookup. A
    // null with an exception is passed back as it is.
    if (loader->directory_finder != nullptr) {
        PyObject *method = path_entry_method(self, name);
        if (method != nullptr || PyErr_Occurred()) {
            return method;
        }
    }
    return PyObject_GenericGetAttr(self, name);
}

PyObject *
loader_get_module(PyObject *, void *)
{
    // Every instance reports the same pooled string as its __module__.
    return Py_NewRef(global_pool[global_pool::dunder_anneal]);
}

// The loader in sys.meta_path stands for no entry: it has no name or path.
PyObject *
loader_get_name(PyObject *self, void *)
{
    loader_entry *entry = reinterpret_cast<loader_object *>(self)->entry;
    if (entry == nullptr) {
        Py_RETURN_NONE;
    }
    return PyUnicode_FromString(entry->name);
}

PyObject *
loader_get_path(PyObject *self, void *)
{
    loader_entry *entry = reinterpret_cast<loader_object *>(self)->entry;
    if (entry == nullptr) {
        Py_RETURN_NONE;
    }
    // This is a new reference from entry_file_path, or null with the error it raised.
    return entry_file_path(entry);
}

PyObject *
spec_for_entry(PyObject *fullname, const loader_entry *entry)
{
    // The origin is the entry's file path, and ENTRY_PACKAGE decides is_package. The spec keeps
    // its own reference, so the local one is released.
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
    // Keywords, no arguments or more than three positional ones go through the parser, which
    // raises TypeError for a bad call. is_package and path are read by neither branch. For
    // example, find_spec("a", None, None) takes the fast branch.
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
    return find_table_spec(fullname);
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
    // Only spec.name is read. The module is a plain, empty module object that exec_module fills.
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
    // path is borrowed from the record of found extensions, so this holds a reference of its own
    // while the library is loaded.
    Py_INCREF(path);
    if (PyObject_SetAttr(module, global_pool[global_pool::dunder_file], path) < 0) {
        // A module that refuses __file__ is still loaded; that error is dropped.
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
    // The path is recorded by search_package_dirs during find_spec. A null without an exception
    // just means the name was not found beside a package, so the table is tried next.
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
    // name is released at the single exit, after every branch has finished with it.
    Py_DECREF(name);
    return result;
}

PyObject *
loader_get_resource_reader(PyObject *, PyObject *args, PyObject *kwds)
{
    static const char *keywords[] = {"module", nullptr};
    PyObject *module;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:get_resource_reader",
                                     const_cast<char **>(keywords), &module)) {
        return nullptr;
    }
    // loader_resources is set by install_loader, which must run before this method can be called.
    return loader_resources->get_resource_reader(module);
}

PyObject *
loader_find_distributions(PyObject *, PyObject *args, PyObject *kwds)
{
    static const char *keywords[] = {"context", nullptr};
    PyObject *context;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:find_distributions",
                                     const_cast<char **>(keywords), &context)) {
        return nullptr;
    }
    return loader_resources->find_distributions(context);
}

// The methods take (args, kwds); the table stores them as PyCFunction.
template <typename Function>
PyCFunction
as_cfunction(Function function)
{
    // The detour through a plain function pointer lets a three-parameter function sit in ml_meth.
    // The METH_KEYWORDS flag makes the interpreter call it with (self, args, kwds).
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function));
}

// With METH_STATIC the first parameter is null, which is why these handlers ignore it.
// iter_modules alone is listed without it, because it reads the object's entry and finder.
constexpr int static_method = METH_STATIC | METH_VARARGS | METH_KEYWORDS;

PyMethodDef loader_methods[] = {
    {"iter_modules", as_cfunction(loader_iter_modules), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"get_data", as_cfunction(loader_get_data), static_method, nullptr},
    {"find_module", as_cfunction(loader_find_module), static_method, nullptr},
    {"load_module", as_cfunction(loader_load_module), static_method, nullptr},
    {"is_package", as_cfunction(loader_is_package), static_method, nullptr},
    {"module_repr", as_cfunction(loader_module_repr), static_method, nullptr},
    {"find_spec", as_cfunction(loader_find_spec), static_method, nullptr},
    {"create_module", as_cfunction(loader_create_module), static_method, nullptr},
    {"exec_module", as_cfunction(loader_exec_module), static_method, nullptr},
    {"get_resource_reader", as_cfunction(loader_get_resource_reader), static_method, nullptr},
    {"find_distributions", as_cfunction(loader_find_distributions), static_method, nullptr},
    {"sys_path_hook", as_cfunction(loader_sys_path_hook), static_method, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Every getter has no setter, so assigning name, path or __module__ raises AttributeError.
PyGetSetDef loader_getset[] = {
    {"__module__", loader_get_module, nullptr, nullptr, nullptr},
    {"name", loader_get_name, nullptr, nullptr, nullptr},
    {"path", loader_get_path, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// UTF-8 of a module name, or null with an exception set. *served is false
// for a name with an embedded NUL: no table name can equal it, and its C
// text would stand for a shorter name.
const char *
module_name_utf8(PyObject *name, bool *served)
{
    Py_ssize_t size;
    // The UTF-8 buffer belongs to the str object and lives as long as name does.
    const char *utf8 = PyUnicode_AsUTF8AndSize(name, &size);
    if (utf8 == nullptr) {
        return nullptr;
    }
    *served = memchr(utf8, '\0', static_cast<size_t>(size)) == nullptr;
    return utf8;
}

PyObject *
find_table_spec(PyObject *fullname)
{
    bool served;
    const char *name = module_name_utf8(fullname, &served);
    if (name == nullptr) {
        return nullptr;
    }
    if (!served) {
        Py_RETURN_NONE;
    }
    // An exact table entry wins over an extension beside a package.
    loader_entry *entry = entry_by_name(name);
    if (entry != nullptr) {
        return spec_for_entry(fullname, entry);
    }
    loader_entry *package = package_entry_for(name);
    if (package == nullptr) {
        Py_RETURN_NONE;
    }
    int found = search_package_dirs(fullname, package->name);
    if (found < 0) {
        return nullptr;
    }
    if (found == 0) {
        Py_RETURN_NONE;
    }
    // An extension spec gets no origin keyword, so ModuleSpec keeps its default. exec_module later
    // finds the library through the recorded path.
    return make_module_spec(fullname, nullptr, false);
}

// Without tp_new the type cannot be instantiated from Python. GC support exists for the owned
// directory_finder. install_loader readies the type before the first object is made.
PyTypeObject anneal_module_loader_type = {
    .ob_base = {PyObject_HEAD_INIT(nullptr) 0},
    .tp_name = "anneal_module_loader",
    .tp_basicsize = sizeof(loader_object),
    .tp_dealloc = loader_dealloc,
    .tp_repr = loader_repr,
    .tp_getattro = loader_getattro,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = loader_traverse,
    .tp_clear = loader_clear,
    .tp_methods = loader_methods,
    .tp_getset = loader_getset,
    .tp_new = nullptr, // made only by the library
};

PyObject *
new_loader_object(loader_entry *entry)
{
    loader_object *loader;
    if (free_list_count > 0) {
        loader = free_list[--free_list_count];
        // The pooled object's memory is reused as it is. _Py_NewReference gives it a fresh count
        // of one, and both fields are overwritten below because they still hold stale values.
        _Py_NewReference(reinterpret_cast<PyObject *>(loader));
    }
    else {
        loader = PyObject_GC_New(loader_object, &anneal_module_loader_type);
        if (loader == nullptr) {
            return nullptr;
        }
    }
    loader->entry = entry;
    loader->directory_finder = nullptr;
    // Tracking starts only after both fields are set, so loader_traverse never reads an
    // uninitialised finder.
    PyObject_GC_Track(loader);
    return reinterpret_cast<PyObject *>(loader);
}

loader_entry *
loader_object_entry(PyObject *loader)
{
    return reinterpret_cast<loader_object *>(loader)->entry;
}

PyObject *
loader_directory_finder(PyObject *loader)
{
    return reinterpret_cast<loader_object *>(loader)->directory_finder;
}

void
loader_set_directory_finder(PyObject *loader, PyObject *finder)
{
    // Passing null clears the finder. The old one is released only after the new reference is
    // stored.
    Py_XSETREF(reinterpret_cast<loader_object *>(loader)->directory_finder, Py_XNewRef(finder));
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
    // args and kwargs are released on every path after the call, whether or not ModuleSpec
    // succeeded.
    PyObject *spec = PyObject_Call(module_spec_type, args, kwargs);
    Py_DECREF(args);
    Py_DECREF(kwargs);
    return spec;
}
