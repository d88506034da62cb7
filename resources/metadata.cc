// Distribution metadata carried in the build: the installed-metadata table,
// the loader's find_distributions and the anneal_distribution class.
#include "constants/constants.h"
#include "ground/ground.h"
#include "loader/loader.h"
#include "resources/resources.h"

namespace {

// Distribution name -> (package name, METADATA text, entry_points.txt text).
// Filled once at start-up, then only read.
PyObject *metadata_table;

// The anneal_distribution class, made by the snippet on first use.
PyObject *distribution_class;

constexpr char distribution_module_name[] = "anneal_distribution_patch";
constexpr char distribution_class_name[] = "anneal_distribution";

// The class answers the two files a Distribution derives everything else
// from; the base initialiser is not called since the base has no state.
constexpr char distribution_source[] = R"(import os,sys
if sys.version_info >= (3, 8):
    from importlib.metadata import Distribution, distribution
else:
    from importlib_metadata import Distribution, distribution
class anneal_distribution(Distribution):
    def __init__(self, path, metadata, entry_points):
        self._path = path
        self.metadata_data = metadata
        self.entry_points_data = entry_points
    def read_text(self, filename):
        if filename == 'METADATA':
            return self.metadata_data
        elif filename == 'entry_points.txt':
            return self.entry_points_data
    def locate_file(self, path):
        return os.path.join(self._path, path)
)";

// The global-pool slot of the metadata pairs: a build that carries
// distributions names it installed_metadata; otherwise the empty tuple.
template <typename Pool>
constexpr int
metadata_pairs_slot()
{
    if constexpr (requires { Pool::installed_metadata; }) {
        return Pool::installed_metadata;
    }
    else {
        return Pool::empty_tuple;
    }
}

// Compiled on first use only, so from source.
constexpr snippet_module distribution_snippet = {distribution_source, nullptr, 0, 0};

// Runs the snippet and takes the class from its module, which is gone from
// sys.modules afterwards. New reference, or null with an exception set.
PyObject *
make_distribution_class(void)
{
    PyObject *module = run_snippet_module(distribution_module_name, &distribution_snippet);
    if (module == nullptr) {
        return nullptr;
    }
    PyObject *cls = PyObject_GetAttrString(module, distribution_class_name);
    Py_DECREF(module);
    return cls;
}

// Borrowed reference to the cached class, made on first use.
PyObject *
get_distribution_class(void)
{
    if (distribution_class == nullptr) {
        // Importing importlib.metadata may switch threads; another thread may
        // store a class of its own meanwhile. Both behave alike.
        PyObject *made = make_distribution_class();
        if (made == nullptr) {
            return nullptr;
        }
        Py_XSETREF(distribution_class, made);
    }
    return distribution_class;
}

// A new anneal_distribution for one key of the table, or null.
PyObject *
make_distribution(PyObject *distribution_name)
{
    PyObject *cls = get_distribution_class();
    if (cls == nullptr) {
        return nullptr;
    }
    PyObject *value = PyDict_GetItemWithError(metadata_table, distribution_name); // borrowed
    if (value == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetObject(PyExc_KeyError, distribution_name);
        }
        return nullptr;
    }
    // Build data, but a malformed value must not be read past its end.
    if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 3 ||
        !PyUnicode_Check(PyTuple_GET_ITEM(value, 0))) {
        PyErr_Format(PyExc_TypeError,
                     "installed metadata of %R is not a (package, metadata, entry points) "
                     "tuple",
                     distribution_name);
        return nullptr;
    }
    PyObject *package = PyTuple_GET_ITEM(value, 0);
    PyObject *metadata = PyTuple_GET_ITEM(value, 1);
    PyObject *entry_points = PyTuple_GET_ITEM(value, 2);
    const char *package_utf8 = PyUnicode_AsUTF8(package);
    if (package_utf8 == nullptr) {
        return nullptr;
    }
    const loader_entry *entry = entry_by_name(package_utf8);
    if (entry == nullptr) {
        PyErr_Format(PyExc_RuntimeError, "cannot locate package '%s' associated with metadata",
                     package_utf8);
        return nullptr;
    }
    PyObject *directory = entry_directory(entry);
    if (directory == nullptr) {
        return nullptr;
    }
    PyObject *result =
        PyObject_CallFunctionObjArgs(cls, directory, metadata, entry_points, nullptr);
    Py_DECREF(directory);
    return result;
}

// Appends the distribution of `key` to `result` when `requested` (a name, or
// None for all) equals it. 0, or -1 with an exception set.
int
add_matching_distribution(PyObject *result, PyObject *requested, PyObject *key)
{
    if (requested != Py_None) {
        int equal = PyObject_RichCompareBool(requested, key, Py_EQ);
        if (equal <= 0) {
            return equal;
        }
    }
    PyObject *distribution = make_distribution(key);
    if (distribution == nullptr) {
        return -1;
    }
    int status = PyList_Append(result, distribution);
    Py_DECREF(distribution);
    return status;
}

} // namespace

void
create_metadata_table(void)
{
    if (metadata_table != nullptr) {
        return;
    }
    PyObject *pairs = global_pool[metadata_pairs_slot<struct global_pool>()];
    PyObject *table = PyDict_New();
    // Later pairs override earlier ones of the same name.
    if (table == nullptr || PyDict_MergeFromSeq2(table, pairs, 1) < 0) {
        fatal_print_error_and_abort();
    }
    metadata_table = table;
}

PyObject *
find_distributions(PyObject *context)
{
    PyObject *requested = PyObject_GetAttr(context, global_pool[global_pool::name]);
    if (requested == nullptr) {
        return nullptr;
    }
    PyObject *result = PyList_New(0);
    if (result == nullptr) {
        Py_DECREF(requested);
        return nullptr;
    }
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(metadata_table, &position, &key, &value)) {
        // The comparison runs Python code; hold the key across it.
        Py_INCREF(key);
        int status = add_matching_distribution(result, requested, key);
        Py_DECREF(key);
        if (status < 0) {
            Py_DECREF(result);
            Py_DECREF(requested);
            return nullptr;
        }
    }
    Py_DECREF(requested);
    PyObject *iterator = PyObject_GetIter(result);
    Py_DECREF(result);
    return iterator;
}
