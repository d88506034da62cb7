// The anneal_resource_reader_files type: one file or directory among a
// package's resources, with the traversable interface that importlib.resources
// expects of files(). Every operation goes to os, os.path and open at the
// moment of the call, so the object always sees the file system as it is.
#include "resources/internal.h"

#include "constants/constants.h"
#include "ground/ground.h"
#include "ground/objects.h"
#include "loader/loader.h"
#include "platform/platform.h"

namespace {

// The object layout of files_type: a Python object header, then the entry and the path. Only the
// path reference is owned and released on deallocation.
struct files_object {
    PyObject ob_base;
    loader_entry *entry; // borrowed from the module table
    // Usually a str. When a component was joined onto the empty path, it can be any object, and
    // full_path then rejects it.
    PyObject *path;      // relative to the entry's directory, or absolute
};

// Declared ahead because files_true_divide checks operands against it before the definition below.
extern PyTypeObject files_type;

// False until the first files object of the process is made.
bool type_prepared;

// Borrowed entry of the global pool, indexed by the global_pool constants; callers never release
// it.
PyObject *
pool(int index)
{
    return global_pool[index];
}

// The pooled one-character str of PLATFORM_SEP, chosen at compile time; resource_join and as_posix
// both use it.
PyObject *
separator()
{
    return pool(PLATFORM_SEP == '/' ? global_pool::slash : global_pool::backslash);
}

// No type check: callers hold objects of files_type only.
files_object *
as_files(PyObject *self)
{
    return reinterpret_cast<files_object *>(self);
}

// os.path.<name>(argument), looked up at each call so that changes to
// os.path are seen.
PyObject *
call_os_path(int name, PyObject *argument)
{
    PyObject *os_path = IMPORT_HARD_OS_PATH(); // borrowed
    if (os_path == nullptr) {
        return nullptr;
    }
    // pool(name) is the attribute name as a str; the result is a new reference, or null with the
    // exception of the call.
    return PyObject_CallMethodOneArg(os_path, pool(name), argument);
}

// Takes over `path` (which may be null with an exception set).
PyObject *
files_with_path(loader_entry *entry, PyObject *path)
{
    // Null passes through so that callers can hand over a join result directly, error included.
    if (path == nullptr) {
        return nullptr;
    }
    // make_resource_files takes its own reference to path, so this one is dropped whether or not
    // the object was made.
    PyObject *files = make_resource_files(entry, path);
    Py_DECREF(path);
    return files;
}

// One component onto a stored path: onto the empty path the component
// itself, unchecked.
PyObject *
join_component(PyObject *path, PyObject *component)
{
    // Keeps a join onto "" free of a leading separator: "" and "data.txt" give "data.txt". Unlike
    // resource_join, a non-str component is stored as it is, and the error surfaces only when the
    // path is used.
    if (PyUnicode_Check(path) && PyUnicode_GET_LENGTH(path) == 0) {
        return Py_NewRef(component);
    }
    // Gives head, separator and tail, for example "sub" and "a.txt" give "sub/a.txt" on Linux.
    return resource_join(path, component);
}

// The file system path: the stored path when absolute, else the entry's
// directory joined with it. New reference or null.
PyObject *
full_path(files_object *self)
{
    PyObject *path = self->path;
    if (!PyUnicode_Check(path)) {
        // Stored unchecked by a join onto the empty path; it names no file.
        PyErr_Format(PyExc_TypeError, "resource path must be str, not %.200s",
                     Py_TYPE(path)->tp_name);
        return nullptr;
    }
    // os.path.isabs decides, so an absolute path stored by absolute() or parent is used unchanged
    // and never joined onto the directory again.
    Ref absolute(call_os_path(global_pool::isabs, path));
    if (!absolute) {
        return nullptr;
    }
    // Any result of isabs is accepted; -1 means its truth test raised.
    int is_absolute = PyObject_IsTrue(absolute.get());
    if (is_absolute < 0) {
        return nullptr;
    }
    if (is_absolute) {
        return Py_NewRef(path);
    }
    // An empty relative path names the entry's directory itself, returned without a trailing
    // separator; a null directory passes its exception up.
    PyObject *directory = entry_directory(self->entry);
    if (directory == nullptr || PyUnicode_GET_LENGTH(path) == 0) {
        return directory;
    }
    // Example: directory "/site/pkg" and path "data/x.txt" give "/site/pkg/data/x.txt".
    PyObject *joined = resource_join(directory, path);
    Py_DECREF(directory);
    return joined;
}

// file.read() then file.close(); takes over `file` (null passes through).
PyObject *
read_whole_file(PyObject *file)
{
    if (file == nullptr) {
        return nullptr;
    }
    // The read result, even when null, goes to close_after_read with the file, and its return
    // replaces data.
    PyObject *data = PyObject_CallMethodNoArgs(file, pool(global_pool::read));
    data = close_after_read(file, data);
    // The file reference taken over from resource_open is released only after the close step.
    Py_DECREF(file);
    return data;
}

// The str of os.path.basename(full path). New reference or null.
PyObject *
name_of(files_object *self)
{
    // Built from the full path rather than the stored one, so an empty stored path gives the name
    // of the entry's directory.
    Ref path(full_path(self));
    if (!path) {
        return nullptr;
    }
    PyObject *name = call_os_path(global_pool::basename, path.get());
    // os.path may be replaced; a non-str basename would break the str calls of suffix, stem and
    // suffixes, so it becomes a TypeError.
    if (name != nullptr && !PyUnicode_Check(name)) {
        PyErr_Format(PyExc_TypeError, "os.path.basename returned %.200s, not str",
                     Py_TYPE(name)->tp_name);
        Py_CLEAR(name);
    }
    return name;
}

// Index of the last "." in name, -1 when none, -2 on error.
Py_ssize_t
last_dot(PyObject *name)
{
    // Searches backwards (direction -1) over the whole name; "archive.tar.gz" gives 11.
    return PyUnicode_FindChar(name, '.', 0, PyUnicode_GET_LENGTH(name), -1);
}

// --- Slots ----------------------------------------------------------------------

void
files_dealloc(PyObject *self)
{
    // Untracked before the path is cleared, so the collector never visits a half-destroyed object.
    PyObject_GC_UnTrack(self);
    // The entry is borrowed and left alone.
    Py_CLEAR(as_files(self)->path);
    PyObject_GC_Del(self);
}

int
files_traverse(PyObject *self, visitproc visit, void *arg)
{
    // A path stored unchecked may be any object, a container among them.
    Py_VISIT(as_files(self)->path);
    return 0;
}

PyObject *
files_repr(PyObject *self)
{
    files_object *files = as_files(self);
    // %R calls repr on the stored path, which may be any object.
    return PyUnicode_FromFormat("<anneal_resource_reader_files for package '%s' file %R>",
                                files->entry->name, files->path);
}

PyObject *
files_str(PyObject *self)
{
    // The full path, computed anew at each call; a non-str stored path raises TypeError.
    return full_path(as_files(self));
}

PyObject *
files_richcompare(PyObject *self, PyObject *other, int op)
{
    // Equality and ordering compare the str() of both sides, so a files object equals a plain str
    // of the same full path; either str() raising makes the comparison raise.
    Ref mine(PyObject_Str(self));
    if (!mine) {
        return nullptr;
    }
    Ref theirs(PyObject_Str(other));
    if (!theirs) {
        return nullptr;
    }
    return PyObject_RichCompare(mine.get(), theirs.get(), op);
}

PyObject *
files_true_divide(PyObject *left, PyObject *right)
{
    // The slot is also called when a files object is on the right, as in "x" / f; only a left
    // files operand is handled.
    if (Py_TYPE(left) != &files_type) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    files_object *files = as_files(left);
    // f / "a.txt" makes a new object for the same entry; the join result, null on error, is taken
    // over.
    return files_with_path(files->entry, join_component(files->path, right));
}

// --- Methods ----------------------------------------------------------------------

PyObject *
files_iterdir(PyObject *self, PyObject *)
{
    files_object *files = as_files(self);
    Ref path(full_path(files));
    if (!path) {
        return nullptr;
    }
    // The names come from os.listdir of the full path.
    Ref names(
        PyObject_CallMethodOneArg(IMPORT_HARD_OS(), pool(global_pool::listdir), path.get()));
    if (!names) {
        return nullptr;
    }
    Ref children(PyList_New(0));
    // Both allocations are checked together; Ref releases whichever one was made.
    Ref iterator(PyObject_GetIter(names.get()));
    if (!children || !iterator) {
        return nullptr;
    }
    // PyIter_Next returns null both at the end and on error; the PyErr_Occurred check after the
    // loop tells them apart.
    while (PyObject *name = PyIter_Next(iterator.get())) {
        // Each name joins onto the stored path, not the full one, so children stay relative to the
        // entry's directory when the parent is.
        Ref child(files_with_path(files->entry, join_component(files->path, name)));
        Py_DECREF(name);
        if (!child || PyList_Append(children.get(), child.get()) < 0) {
            return nullptr;
        }
    }
    if (PyErr_Occurred()) {
        return nullptr;
    }
    // The whole listing is built first, so listing and join errors surface at the call, not during
    // iteration.
    return PyObject_GetIter(children.get());
}

PyObject *
files_read_bytes(PyObject *self, PyObject *)
{
    Ref path(full_path(as_files(self)));
    if (!path) {
        return nullptr;
    }
    // The three pooled objects go to open positionally, as path, mode and buffering.
    PyObject *args[] = {path.get(), pool(global_pool::mode_rb), pool(global_pool::int_zero)};
    return read_whole_file(resource_open(args, 3, nullptr));
}

PyObject *
files_read_text(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *keywords[] = {"encoding", nullptr};
    PyObject *encoding = nullptr;
    // encoding is optional; when it is omitted, open applies its own default.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O:read_text", const_cast<char **>(keywords),
                                     &encoding)) {
        return nullptr;
    }
    Ref path(full_path(as_files(self)));
    if (!path) {
        return nullptr;
    }
    Ref open_kwargs;
    if (encoding != nullptr) {
        // By keyword: open's third parameter is buffering.
        open_kwargs.reset(PyDict_New());
        if (!open_kwargs ||
            PyDict_SetItem(open_kwargs.get(), pool(global_pool::encoding), encoding) < 0) {
            return nullptr;
        }
    }
    // Only path and mode go positionally; the encoding rides in the keyword dict, which stays null
    // when none was given.
    PyObject *open_args[] = {path.get(), pool(global_pool::mode_r)};
    return read_whole_file(resource_open(open_args, 2, open_kwargs.get()));
}

PyObject *
files_exists(PyObject *self, PyObject *)
{
    Ref path(full_path(as_files(self)));
    // exists, is_dir and is_file return whatever os.path returns; errors from full_path propagate.
    return path ? call_os_path(global_pool::exists, path.get()) : nullptr;
}

PyObject *
files_is_dir(PyObject *self, PyObject *)
{
    Ref path(full_path(as_files(self)));
    return path ? call_os_path(global_pool::isdir, path.get()) : nullptr;
}

PyObject *
files_is_file(PyObject *self, PyObject *)
{
    Ref path(full_path(as_files(self)));
    return path ? call_os_path(global_pool::isfile, path.get()) : nullptr;
}

PyObject *
files_joinpath(PyObject *self, PyObject *args, PyObject *kwds)
{
    files_object *files = as_files(self);
    // With any keyword, exactly one argument named child is accepted. It goes through
    // resource_join, so a non-str child raises at once, even onto the empty path.
    if (kwds != nullptr && PyDict_GET_SIZE(kwds) > 0) {
        static const char *keywords[] = {"child", nullptr};
        PyObject *child;
        if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:joinpath",
                                         const_cast<char **>(keywords), &child)) {
            return nullptr;
        }
        return files_with_path(files->entry, resource_join(files->path, child));
    }
    // Positional components are folded in order: on stored "", joinpath("a", "b") gives "a", then
    // "a/b". With no arguments, the result is a new object with the same path.
    Ref path(Py_NewRef(files->path));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); i++) {
        PyObject *joined = join_component(path.get(), PyTuple_GET_ITEM(args, i));
        if (joined == nullptr) {
            return nullptr;
        }
        path.reset(joined);
    }
    return make_resource_files(files->entry, path.get());
}

PyObject *
files_open(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *keywords[] = {"mode",   "buffering", "encoding",
                                     "errors", "newline",   nullptr};
    constexpr int count = 5;
    // Arguments left unset stay null and are kept out of the dict, so open applies its own
    // defaults for them.
    PyObject *given[count] = {};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OOOOO:open", const_cast<char **>(keywords),
                                     &given[0], &given[1], &given[2], &given[3], &given[4])) {
        return nullptr;
    }
    Ref path(full_path(as_files(self)));
    Ref open_kwargs(PyDict_New());
    // Both are checked together, and Ref releases whichever was made.
    if (!path || !open_kwargs) {
        return nullptr;
    }
    // Each given argument goes by its name, so that any subset of them
    // reaches open's parameter of that name.
    for (int i = 0; i < count; i++) {
        if (given[i] != nullptr &&
            PyDict_SetItemString(open_kwargs.get(), keywords[i], given[i]) < 0) {
            return nullptr;
        }
    }
    // Only the path goes positionally.
    PyObject *open_args[] = {path.get()};
    return resource_open(open_args, 1, open_kwargs.get());
}

PyObject *
files_self(PyObject *self, PyObject *)
{
    // Serves both __enter__ and as_file: the object is already a real path, so it stands for
    // itself.
    return Py_NewRef(self);
}

PyObject *
files_exit(PyObject *, PyObject *)
{
    // Returning None means exceptions raised in a with block propagate.
    Py_RETURN_NONE;
}

PyObject *
files_fspath(PyObject *self, PyObject *)
{
    // Lets os.fspath and open take the object as the full path.
    return full_path(as_files(self));
}

PyObject *
files_absolute(PyObject *self, PyObject *)
{
    files_object *files = as_files(self);
    Ref path(full_path(files));
    if (!path) {
        return nullptr;
    }
    // abspath of the full path becomes the stored path; full_path later finds it absolute and uses
    // it unchanged.
    return files_with_path(files->entry, call_os_path(global_pool::abspath, path.get()));
}

PyObject *
files_as_posix(PyObject *self, PyObject *)
{
    PyObject *path = full_path(as_files(self));
    // On '/' systems the full path, or its null, is returned as it is.
    if constexpr (PLATFORM_SEP == '/') {
        return path;
    }
    else {
        if (path == nullptr) {
            return nullptr;
        }
        // Every separator is replaced (count -1), so "C:\pkg\a.txt" becomes "C:/pkg/a.txt".
        PyObject *posix = PyUnicode_Replace(path, separator(), pool(global_pool::slash), -1);
        Py_DECREF(path);
        return posix;
    }
}

// --- Properties ---------------------------------------------------------------------

PyObject *
files_get_name(PyObject *self, void *)
{
    return name_of(as_files(self));
}

PyObject *
files_get_parent(PyObject *self, void *)
{
    files_object *files = as_files(self);
    Ref path(full_path(files));
    if (!path) {
        return nullptr;
    }
    // dirname of the absolute path, so even an empty or relative stored path has a real parent:
    // "/site/pkg/data" gives "/site/pkg".
    Ref absolute(call_os_path(global_pool::abspath, path.get()));
    if (!absolute) {
        return nullptr;
    }
    return files_with_path(files->entry, call_os_path(global_pool::dirname, absolute.get()));
}

PyObject *
files_get_suffix(PyObject *self, void *)
{
    Ref name(name_of(as_files(self)));
    if (!name) {
        return nullptr;
    }
    // -2 is the error result of PyUnicode_FindChar.
    Py_ssize_t dot = last_dot(name.get());
    if (dot == -2) {
        return nullptr;
    }
    if (dot == -1) {
        return Py_NewRef(pool(global_pool::empty_str));
    }
    // From the last dot to the end, dot included: "a.tar.gz" gives ".gz". A leading or trailing
    // dot counts, so ".bashrc" gives ".bashrc" and "name." gives ".".
    return PyUnicode_Substring(name.get(), dot, PyUnicode_GET_LENGTH(name.get()));
}

PyObject *
files_get_stem(PyObject *self, void *)
{
    Ref name(name_of(as_files(self)));
    if (!name) {
        return nullptr;
    }
    Py_ssize_t dot = last_dot(name.get());
    if (dot == -2) {
        return nullptr;
    }
    // Cut before the last dot only when that dot is neither first nor last: "a.tar.gz" gives
    // "a.tar", while ".bashrc" and "name." come back whole.
    if (dot > 0 && dot < PyUnicode_GET_LENGTH(name.get()) - 1) {
        return PyUnicode_Substring(name.get(), 0, dot);
    }
    // Hands the name's reference to the caller.
    return name.release();
}

PyObject *
files_get_suffixes(PyObject *self, void *)
{
    Ref name(name_of(as_files(self)));
    if (!name) {
        return nullptr;
    }
    Py_ssize_t length = PyUnicode_GET_LENGTH(name.get());
    Ref suffixes(PyList_New(0));
    // A name ending in '.' has no suffixes: "name." gives []. An empty name goes on and also ends
    // with [].
    if (!suffixes || (length > 0 && PyUnicode_READ_CHAR(name.get(), length - 1) == '.')) {
        return suffixes.release();
    }
    Py_ssize_t start = 0;
    // Leading dots are skipped, so ".config.json" is read as "config.json" and gives [".json"].
    while (start < length && PyUnicode_READ_CHAR(name.get(), start) == '.') {
        start++;
    }
    Ref rest(PyUnicode_Substring(name.get(), start, length));
    if (!rest) {
        return nullptr;
    }
    PyObject *dot = pool(global_pool::dot);
    Ref pieces(PyUnicode_Split(rest.get(), dot, -1));
    if (!pieces) {
        return nullptr;
    }
    // Every piece after the first gets its dot back: "a.tar.gz" gives [".tar", ".gz"], and "a..b"
    // gives [".", ".b"].
    for (Py_ssize_t i = 1; i < PyList_GET_SIZE(pieces.get()); i++) {
        Ref suffix(PyUnicode_Concat(dot, PyList_GET_ITEM(pieces.get(), i)));
        if (!suffix || PyList_Append(suffixes.get(), suffix.get()) < 0) {
            return nullptr;
        }
    }
    return suffixes.release();
}

// Shared setter of all five properties: any assignment or deletion raises AttributeError.
int
files_set_readonly(PyObject *, PyObject *, void *)
{
    PyErr_SetString(PyExc_AttributeError, "readonly attribute");
    return -1;
}

// --- Type object ----------------------------------------------------------------

PyCFunction
with_keywords(PyCFunctionWithKeywords function)
{
    // Keyword functions take three parameters. Casting through void (*)(void) lets them sit in
    // PyMethodDef's two-parameter slot without an incompatible-function-type warning.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function));
}

// read_text, joinpath and open take keywords and need the cast. __exit__ takes positional
// arguments and ignores them.
PyMethodDef files_methods[] = {
    {"iterdir", files_iterdir, METH_NOARGS, nullptr},
    {"read_bytes", files_read_bytes, METH_NOARGS, nullptr},
    {"read_text", with_keywords(files_read_text), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"exists", files_exists, METH_NOARGS, nullptr},
    {"is_dir", files_is_dir, METH_NOARGS, nullptr},
    {"is_file", files_is_file, METH_NOARGS, nullptr},
    {"joinpath", with_keywords(files_joinpath), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"open", with_keywords(files_open), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"__enter__", files_self, METH_NOARGS, nullptr},
    {"__exit__", files_exit, METH_VARARGS, nullptr},
    {"__fspath__", files_fspath, METH_NOARGS, nullptr},
    {"absolute", files_absolute, METH_NOARGS, nullptr},
    {"as_posix", files_as_posix, METH_NOARGS, nullptr},
    {"as_file", files_self, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Each property is derived from the full path at every access.
PyGetSetDef files_getset[] = {
    {"name", files_get_name, files_set_readonly, nullptr, nullptr},
    {"parent", files_get_parent, files_set_readonly, nullptr, nullptr},
    {"suffix", files_get_suffix, files_set_readonly, nullptr, nullptr},
    {"stem", files_get_stem, files_set_readonly, nullptr, nullptr},
    {"suffixes", files_get_suffixes, files_set_readonly, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Only `/`, installed when the type is prepared.
PyNumberMethods files_as_number;

// Hashing is disabled because equality follows str(). With tp_new null, Python code cannot create
// instances; only make_resource_files does.
PyTypeObject files_type = {
    .ob_base = {PyObject_HEAD_INIT(nullptr) 0},
    .tp_name = "anneal_resource_reader_files",
    .tp_basicsize = sizeof(files_object),
    .tp_dealloc = files_dealloc,
    .tp_repr = files_repr,
    .tp_as_number = &files_as_number,
    .tp_hash = PyObject_HashNotImplemented,
    .tp_str = files_str,
    .tp_getattro = nullptr, // given when readied
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = files_traverse,
    .tp_richcompare = files_richcompare,
    .tp_methods = files_methods,
    .tp_getset = files_getset,
    .tp_new = nullptr, // made only by the library
};

// --- Type preparation ---------------------------------------------------------

// as_file(f) of a files object yields f itself: it is a real path already.
void
register_as_file(PyObject *resources_module)
{
    // Every failure is cleared and ignored: a module without as_file, or with one that cannot
    // register, just leaves files objects to the generic as_file.
    Ref dispatcher(PyObject_GetAttr(resources_module, pool(global_pool::as_file)));
    if (!dispatcher) {
        PyErr_Clear();
        return;
    }
    PyObject *type = reinterpret_cast<PyObject *>(&files_type);
    // The type's own as_file method (files_self), looked up as an attribute so that the registered
    // object is callable from Python.
    Ref implementation(PyObject_GetAttr(type, pool(global_pool::as_file)));
    if (!implementation) {
        PyErr_Clear();
        return;
    }
    // dispatcher.register(type, implementation), as a single-dispatch function registers a type;
    // the result is dropped.
    Ref registered(PyObject_CallMethodObjArgs(dispatcher.get(), pool(global_pool::str_register),
                                              type, implementation.get(), nullptr));
    if (!registered) {
        PyErr_Clear();
    }
}

int
prepare_files_type()
{
    // Set before the type is readied, so readying sees the slot.
    files_as_number.nb_true_divide = files_true_divide;
    if (ready_static_type(&files_type, nullptr) < 0) {
        return -1;
    }
    // The hard-imported importlib.resources always gets the registration; the importlib_resources
    // backport gets it only if it imports, its error being cleared.
    register_as_file(IMPORT_HARD_IMPORTLIB__RESOURCES());
    PyObject *backport = PyImport_ImportModule("importlib_resources");
    if (backport == nullptr) {
        PyErr_Clear();
    }
    else {
        register_as_file(backport);
        Py_DECREF(backport);
    }
    // Set only after success, so a failed preparation is tried again by the next
    // make_resource_files.
    type_prepared = true;
    return 0;
}

} // namespace

PyObject *
resource_join(PyObject *head, PyObject *tail)
{
    // A non-str head skips this case and fails in the concatenation.
    if (PyUnicode_Check(head) && PyUnicode_GET_LENGTH(head) == 0) {
        return PyUnicode_Concat(head, tail);
    }
    Ref with_separator(PyUnicode_Concat(head, separator()));
    if (!with_separator) {
        return nullptr;
    }
    return PyUnicode_Concat(with_separator.get(), tail);
}

PyObject *
resource_open(PyObject *const *args, size_t nargs, PyObject *kwargs)
{
    Ref open(builtins_cache_open());
    if (!open) {
        raise_name_error(pool(global_pool::open));
        return nullptr;
    }
    // A null kwargs means no keywords.
    return PyObject_VectorcallDict(open.get(), args, nargs, kwargs);
}

PyObject *
make_resource_files(loader_entry *entry, PyObject *path)
{
    // The first object of the process prepares the type, registering as_file at that point.
    if (!type_prepared && prepare_files_type() < 0) {
        return nullptr;
    }
    // Allocated with GC support because path may hold any object, containers included. It is
    // tracked only once both fields are set, so traversal never sees uninitialised fields.
    files_object *files = PyObject_GC_New(files_object, &files_type);
    if (files == nullptr) {
        return nullptr;
    }
    // Stored borrowed; the table outlives every object.
    files->entry = entry;
    files->path = Py_NewRef(path);
    PyObject_GC_Track(files);
    return reinterpret_cast<PyObject *>(files);
}
