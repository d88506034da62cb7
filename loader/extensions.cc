// Extension libraries beside the package: found by name in the directories
// of the package's __path__, then loaded and initialised in the way the
// interpreter's own extension loader does it.
#include "loader/internal.h"

#include <climits>
#include <cstring>
#include <string>

#include "constants/constants.h"
#include "ground/ground.h"
#include "ground/objects.h"
#include "platform/platform.h"

// package_context.c: the interpreter's package context lives in runtime state
// that only C can reach.
extern "C" const char *loader_swap_package_context(const char *context);

namespace {

typedef PyObject *(*extension_init_function)(void);

// Full module name -> library path; made on the first find, never cleared.
PyObject *found_extension_paths;
// os.listdir, and importlib.machinery.EXTENSION_SUFFIXES: the list object
// itself, so that changes to its contents are seen on every use.
PyObject *os_listdir;
PyObject *extension_suffixes;

PyObject *
pool(int index)
{
    return global_pool[index];
}

PyObject *
path_separator()
{
    return pool(PLATFORM_SEP == '/' ? global_pool::slash : global_pool::backslash);
}

PyObject *
cached_listdir()
{
    if (os_listdir == nullptr) {
        os_listdir = PyObject_GetAttr(IMPORT_HARD_OS(), pool(global_pool::listdir));
    }
    return os_listdir;
}

PyObject *
cached_extension_suffixes()
{
    if (extension_suffixes == nullptr) {
        Ref machinery(PyImport_ImportModule("importlib.machinery"));
        if (!machinery) {
            return nullptr;
        }
        extension_suffixes = PyObject_GetAttrString(machinery.get(), "EXTENSION_SUFFIXES");
    }
    return extension_suffixes;
}

// Runs a clean-up step that must neither see nor lose a pending exception;
// its own errors are dropped.
template <typename Step>
void
with_error_kept(Step step)
{
    PyObject *pending = PyErr_GetRaisedException();
    if (step() < 0) {
        PyErr_Clear();
    }
    PyErr_SetRaisedException(pending);
}

// Replaces the pending exception by a new one of `type` caused by it.
void
raise_from_pending(PyObject *type, PyObject *message)
{
    PyObject *cause = PyErr_GetRaisedException();
    PyErr_SetObject(type, message);
    if (cause != nullptr) {
        PyObject *raised = PyErr_GetRaisedException();
        PyException_SetCause(raised, Py_NewRef(cause));
        PyException_SetContext(raised, cause);
        PyErr_SetRaisedException(raised);
    }
}

// --- Search -------------------------------------------------------------------

// The text after the last dot (all of it when there is none). New reference.
PyObject *
short_name_of(PyObject *fullname)
{
    Py_ssize_t length = PyUnicode_GET_LENGTH(fullname);
    Py_ssize_t dot = PyUnicode_FindChar(fullname, '.', 0, length, -1);
    if (dot == -2) {
        return nullptr;
    }
    return PyUnicode_Substring(fullname, dot + 1, length);
}

// Appends (directory, name) to `candidates` for every listed name that is
// exactly a str and starts with the short name and a dot. A directory that
// cannot be listed is skipped.
int
collect_candidates(PyObject *directory, PyObject *short_name, PyObject *candidates)
{
    Ref listing(PyObject_CallOneArg(os_listdir, directory));
    if (!listing) {
        PyErr_Clear();
        return 0;
    }
    if (!PyList_Check(listing.get())) {
        return 0;
    }
    Py_ssize_t short_length = PyUnicode_GET_LENGTH(short_name);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(listing.get()); i++) {
        PyObject *name = PyList_GET_ITEM(listing.get(), i);
        if (!PyUnicode_CheckExact(name) || PyUnicode_GET_LENGTH(name) <= short_length ||
            PyUnicode_READ_CHAR(name, short_length) != '.') {
            continue;
        }
        Py_ssize_t starts = PyUnicode_Tailmatch(name, short_name, 0, short_length, -1);
        if (starts < 0) {
            return -1;
        }
        if (starts == 0) {
            continue;
        }
        Ref pair(PyTuple_Pack(2, directory, name));
        if (!pair || PyList_Append(candidates, pair.get()) < 0) {
            return -1;
        }
    }
    return 0;
}

// directory + separator + name; no separator after an empty directory.
PyObject *
join_path(PyObject *directory, PyObject *name)
{
    if (PyUnicode_GET_LENGTH(directory) == 0) {
        return Py_NewRef(name);
    }
    Ref head(PyUnicode_Concat(directory, path_separator()));
    if (!head) {
        return nullptr;
    }
    return PyUnicode_Concat(head.get(), name);
}

int
record_found_path(PyObject *fullname, PyObject *path)
{
    if (found_extension_paths == nullptr) {
        found_extension_paths = PyDict_New();
        if (found_extension_paths == nullptr) {
            return -1;
        }
    }
    return PyDict_SetItem(found_extension_paths, fullname, path);
}

// For each suffix in list order, the first candidate named exactly short
// name + suffix is recorded; a later suffix replaces an earlier one.
// 1 when any matched, 0 when none, -1 with an exception.
int
match_suffixes(PyObject *fullname, PyObject *short_name, PyObject *candidates)
{
    PyObject *suffixes_object = cached_extension_suffixes();
    if (suffixes_object == nullptr) {
        return -1;
    }
    Ref suffixes(PySequence_Fast(suffixes_object, "EXTENSION_SUFFIXES must be a sequence"));
    if (!suffixes) {
        return -1;
    }
    int matched = 0;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(suffixes.get()); i++) {
        Ref suffix(Py_NewRef(PySequence_Fast_GET_ITEM(suffixes.get(), i)));
        if (!PyUnicode_Check(suffix.get())) {
            continue;
        }
        Ref wanted(PyUnicode_Concat(short_name, suffix.get()));
        if (!wanted) {
            return -1;
        }
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(candidates); j++) {
            PyObject *pair = PyList_GET_ITEM(candidates, j);
            PyObject *name = PyTuple_GET_ITEM(pair, 1);
            int equal = PyUnicode_Compare(name, wanted.get());
            if (equal == -1 && PyErr_Occurred()) {
                return -1;
            }
            if (equal != 0) {
                continue;
            }
            Ref path(join_path(PyTuple_GET_ITEM(pair, 0), name));
            if (!path || record_found_path(fullname, path.get()) < 0) {
                return -1;
            }
            matched = 1;
            break;
        }
    }
    return matched;
}

// --- Loading ------------------------------------------------------------------

// text.encode(<encoding named by a pool string>). New reference.
PyObject *
encode_with_pool_name(PyObject *text, int encoding_index)
{
    const char *encoding = PyUnicode_AsUTF8(pool(encoding_index));
    if (encoding == nullptr) {
        return nullptr;
    }
    return PyUnicode_AsEncodedString(text, encoding, nullptr);
}

// "PyInit_<name>" for an ASCII short name, "PyInitU_<punycode>" otherwise.
int
init_symbol_name(const char *short_name, std::string *symbol)
{
    Ref text(
        PyUnicode_DecodeUTF8(short_name, static_cast<Py_ssize_t>(strlen(short_name)), nullptr));
    if (!text) {
        return -1;
    }
    Ref encoded(encode_with_pool_name(text.get(), global_pool::ascii));
    if (encoded) {
        *symbol = std::string("PyInit_") + short_name;
        return 0;
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
        return -1;
    }
    PyErr_Clear();
    encoded.reset(encode_with_pool_name(text.get(), global_pool::punycode));
    if (!encoded) {
        return -1;
    }
    *symbol = "PyInitU_";
    symbol->append(PyBytes_AS_STRING(encoded.get()),
                   static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
    return 0;
}

// The init function of a loaded library. Besides the name as formed, the
// form with "-" written as "_" is accepted: a C function cannot carry a "-",
// so that is how libraries built for the interpreter name it.
extension_init_function
find_init_function(void *library, const std::string &symbol)
{
    void *address = platform_find_symbol(library, symbol.c_str());
    if (address == nullptr && symbol.find('-') != std::string::npos) {
        std::string identifier = symbol;
        for (char &c : identifier) {
            if (c == '-') {
                c = '_';
            }
        }
        address = platform_find_symbol(library, identifier.c_str());
    }
    return reinterpret_cast<extension_init_function>(address);
}

int
interpreter_dlopen_flags(int *flags)
{
    PyObject *getter = PySys_GetObject("getdlopenflags"); // borrowed
    if (getter == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "lost sys.getdlopenflags");
        return -1;
    }
    Ref value(PyObject_CallNoArgs(getter));
    if (!value) {
        return -1;
    }
    long number = PyLong_AsLong(value.get());
    if (number == -1 && PyErr_Occurred()) {
        return -1;
    }
    if (number < INT_MIN || number > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "dlopen flags out of range");
        return -1;
    }
    *flags = static_cast<int>(number);
    return 0;
}

// Other threads run while the library loads and its constructors run.
void *
load_library_unlocked(const char *file, int flags, std::string *error_text, int *error_code)
{
    PyThreadState *state = PyEval_SaveThread();
    void *library = platform_load_library(file, flags, error_text, error_code);
    PyEval_RestoreThread(state);
    return library;
}

void
raise_load_failure(PyObject *fullname, PyObject *path, std::string text, int error_code)
{
    Ref message;
    if (text.empty()) {
        message.reset(PyUnicode_FromFormat("LoadLibraryExW '%U' failed with error code %d",
                                           path, error_code));
    }
    else {
        // The system text may end in a line break; the message does not.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        message.reset(
            PyUnicode_FromFormat("LoadLibraryExW '%U' failed: %s", path, text.c_str()));
    }
    if (message) {
        PyErr_SetImportError(message.get(), fullname, path);
    }
}

int
set_module_file(PyObject *module, PyObject *path)
{
    if (PyModule_Check(module)) {
        return PyDict_SetItem(PyModule_GetDict(module), pool(global_pool::dunder_file), path);
    }
    return PyObject_SetAttr(module, pool(global_pool::dunder_file), path);
}

// What one load knows about the names involved.
struct load_names {
    const char *fullname; // UTF-8
    const char *dot;      // last dot in fullname, or null
    PyObject *fullname_object;
    PyObject *path;
    PyObject *modules; // sys.modules, borrowed
    Ref short_name;    // dotted names only
    Ref prefix;        // fullname up to and including the last dot
    Ref remembered;    // sys.modules[short name] before the init call
};

PyObject *
load_multi_phase(PyModuleDef *def, load_names &names)
{
    Ref spec(make_module_spec(names.fullname_object, names.path, false));
    if (!spec) {
        return nullptr;
    }
    Ref module(PyModule_FromDefAndSpec2(def, spec.get(), PYTHON_API_VERSION));
    if (!module) {
        Ref message(PyUnicode_FromFormat(
            "dynamic module '%s' not initialized properly from def", names.fullname));
        if (message) {
            raise_from_pending(PyExc_SystemError, message.get());
        }
        return nullptr;
    }
    if (PyObject_SetAttr(module.get(), pool(global_pool::dunder_spec), spec.get()) < 0 ||
        set_module_file(module.get(), names.path) < 0) {
        return nullptr;
    }
    Ref path_list(PyList_New(1));
    if (!path_list) {
        return nullptr;
    }
    PyList_SET_ITEM(path_list.get(), 0, Py_NewRef(names.path));
    if (PyObject_SetAttr(module.get(), pool(global_pool::dunder_path), path_list.get()) < 0) {
        return nullptr;
    }
    PyObject *initializing = pool(global_pool::str_initializing);
    if (PyObject_SetAttr(spec.get(), initializing, Py_True) < 0 ||
        PyDict_SetItem(names.modules, names.fullname_object, module.get()) < 0) {
        return nullptr;
    }
    // A creation slot may hand back an object that is not a module; like the
    // interpreter, execute only real modules.
    int executed = PyModule_Check(module.get()) ? PyModule_ExecDef(module.get(), def) : 0;
    if (executed < 0) {
        with_error_kept([&] { return PyObject_SetAttr(spec.get(), initializing, Py_False); });
        return nullptr;
    }
    if (PyObject_SetAttr(spec.get(), initializing, Py_False) < 0) {
        return nullptr;
    }
    return module.release();
}

// Sub-modules that a single-phase init registered as "short.x" move to
// "prefix.short.x".
int
move_submodules(load_names &names)
{
    Ref head(PyUnicode_Concat(names.short_name.get(), pool(global_pool::dot)));
    Ref keys(PyList_New(0));
    if (!head || !keys) {
        return -1;
    }
    Py_ssize_t position = 0;
    PyObject *key;
    PyObject *value;
    while (PyDict_Next(names.modules, &position, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            continue;
        }
        Py_ssize_t starts = PyUnicode_Tailmatch(key, head.get(), 0, PY_SSIZE_T_MAX, -1);
        if (starts < 0 || (starts == 1 && PyList_Append(keys.get(), key) < 0)) {
            return -1;
        }
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); i++) {
        PyObject *old_key = PyList_GET_ITEM(keys.get(), i);
        PyObject *found = PyDict_GetItemWithError(names.modules, old_key);
        if (found == nullptr) {
            if (PyErr_Occurred()) {
                return -1;
            }
            continue;
        }
        Ref submodule(Py_NewRef(found));
        Ref new_key(PyUnicode_Concat(names.prefix.get(), old_key));
        if (!new_key || PyDict_SetItem(names.modules, new_key.get(), submodule.get()) < 0) {
            return -1;
        }
        with_error_kept([&] { return PyDict_DelItem(names.modules, old_key); });
    }
    return 0;
}

// An interpreter built with thread-local storage reads the package context
// from a thread-local that nothing exported reaches. When the context was not
// taken, give the module what it would have given: the full name, also as
// __module__ of the functions made for the module.
int
apply_package_context(PyObject *module, const PyModuleDef *def, load_names &names)
{
    if (names.dot == nullptr || def->m_name == nullptr ||
        strcmp(def->m_name, names.dot + 1) != 0) {
        return 0;
    }
    PyObject *dict = PyModule_GetDict(module); // borrowed
    PyObject *name = PyDict_GetItemWithError(dict, pool(global_pool::dunder_name));
    if (name == nullptr) {
        return PyErr_Occurred() ? -1 : 0;
    }
    if (!PyUnicode_Check(name) || PyUnicode_Compare(name, names.short_name.get()) != 0) {
        return 0;
    }
    if (PyDict_SetItem(dict, pool(global_pool::dunder_name), names.fullname_object) < 0) {
        return -1;
    }
    Py_ssize_t position = 0;
    PyObject *key;
    PyObject *value;
    while (PyDict_Next(dict, &position, &key, &value)) {
        if (!PyCFunction_Check(value)) {
            continue;
        }
        PyCFunctionObject *function = reinterpret_cast<PyCFunctionObject *>(value);
        if (function->m_self == module && function->m_module != nullptr &&
            PyUnicode_Check(function->m_module) &&
            PyUnicode_Compare(function->m_module, names.short_name.get()) == 0) {
            Py_SETREF(function->m_module, Py_NewRef(names.fullname_object));
        }
    }
    return 0;
}

PyObject *
load_single_phase(PyObject *result, extension_init_function init, load_names &names)
{
    Ref module(result);
    PyModuleDef *def = PyModule_Check(result) ? PyModule_GetDef(result) : nullptr;
    if (def == nullptr) {
        PyErr_Format(PyExc_SystemError,
                     "initialization of %s did not return an extension module", names.fullname);
        return nullptr;
    }
    def->m_base.m_init = init;
    if (apply_package_context(result, def, names) < 0) {
        return nullptr;
    }
    PyObject *dict = PyModule_GetDict(result); // borrowed
    if (PyDict_SetItem(dict, pool(global_pool::dunder_file), names.path) < 0) {
        return nullptr;
    }
    Ref spec(make_module_spec(names.fullname_object, names.path, false));
    if (!spec || PyObject_SetAttr(result, pool(global_pool::dunder_spec), spec.get()) < 0) {
        return nullptr;
    }
    if (names.dot != nullptr) {
        PyObject *package = PyDict_GetItemWithError(dict, pool(global_pool::dunder_package));
        if (package == nullptr && PyErr_Occurred()) {
            return nullptr;
        }
        if (package == Py_None) {
            Ref package_name(
                PyUnicode_FromStringAndSize(names.fullname, names.dot - names.fullname));
            if (!package_name || PyDict_SetItem(dict, pool(global_pool::dunder_package),
                                                package_name.get()) < 0) {
                return nullptr;
            }
        }
        if (names.remembered &&
            PyDict_SetItem(names.modules, names.short_name.get(), names.remembered.get()) < 0) {
            return nullptr;
        }
        if (move_submodules(names) < 0) {
            return nullptr;
        }
    }
    if (_PyImport_FixupExtensionObject(result, names.fullname_object, names.path,
                                       names.modules) < 0) {
        return nullptr;
    }
    return module.release();
}

// Loads the library at `library_file` (the platform's form of `path`) and
// initialises it as `fullname`. New reference or null with an exception.
PyObject *
load_extension_library(const char *fullname, PyObject *path, const char *library_file)
{
    load_names names;
    names.fullname = fullname;
    names.dot = strrchr(fullname, '.');
    names.path = path;
    names.modules = PyImport_GetModuleDict();
    const char *short_name = names.dot != nullptr ? names.dot + 1 : fullname;
    Ref fullname_object(PyUnicode_FromString(fullname));
    if (!fullname_object) {
        return nullptr;
    }
    names.fullname_object = fullname_object.get();

    std::string symbol;
    int flags;
    if (init_symbol_name(short_name, &symbol) < 0 || interpreter_dlopen_flags(&flags) < 0) {
        return nullptr;
    }

    std::string error_text;
    int error_code;
    void *library = load_library_unlocked(library_file, flags, &error_text, &error_code);
    if (library == nullptr) {
        raise_load_failure(names.fullname_object, path, error_text, error_code);
        return nullptr;
    }
    extension_init_function init = find_init_function(library, symbol);
    if (init == nullptr) {
        Ref message(PyUnicode_FromFormat(
            "dynamic module does not define module export function (%s)", symbol.c_str()));
        if (message) {
            PyErr_SetImportError(message.get(), names.fullname_object, path);
        }
        return nullptr;
    }

    if (names.dot != nullptr) {
        names.short_name.reset(PyUnicode_FromString(short_name));
        if (!names.short_name) {
            return nullptr;
        }
        PyObject *remembered = PyDict_GetItemWithError(names.modules, names.short_name.get());
        if (remembered == nullptr && PyErr_Occurred()) {
            return nullptr;
        }
        names.remembered.reset(Py_XNewRef(remembered));
        names.prefix.reset(PyUnicode_FromStringAndSize(fullname, names.dot - fullname + 1));
        if (!names.prefix) {
            return nullptr;
        }
    }
    with_error_kept([&] { return PyDict_DelItem(names.modules, names.fullname_object); });

    // A single-phase module learns its dotted name from the package context.
    const char *previous_context =
        loader_swap_package_context(names.dot != nullptr ? fullname : nullptr);
    PyObject *result = init();
    loader_swap_package_context(previous_context);

    if (result == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_SystemError, "dynamic module '%s' not initialized properly",
                         fullname);
        }
        return nullptr;
    }
    // A definition not passed through PyModuleDef_Init has no type yet.
    if (Py_TYPE(result) == nullptr) {
        PyErr_Format(PyExc_SystemError, "init function of %s returned uninitialized object",
                     fullname);
        return nullptr;
    }
    bool is_definition = Py_IS_TYPE(result, &PyModuleDef_Type);
    if (PyErr_Occurred()) {
        if (!is_definition) {
            Py_DECREF(result);
        }
        Ref message(
            PyUnicode_FromFormat("initialization of %s raised unreported exception", fullname));
        if (message) {
            raise_from_pending(PyExc_SystemError, message.get());
        }
        return nullptr;
    }
    if (is_definition) {
        // The definition is static data of the library: no reference to drop.
        return load_multi_phase(reinterpret_cast<PyModuleDef *>(result), names);
    }
    return load_single_phase(result, init, names);
}

} // namespace

int
search_package_dirs(PyObject *fullname, const char *package_name)
{
    if (!PyUnicode_Check(fullname)) {
        PyErr_Format(PyExc_TypeError, "module name must be str, not %.200s",
                     Py_TYPE(fullname)->tp_name);
        return -1;
    }
    Ref package_key(PyUnicode_FromString(package_name));
    if (!package_key) {
        return -1;
    }
    PyObject *package = PyDict_GetItemWithError(PyImport_GetModuleDict(), package_key.get());
    if (package == nullptr) {
        return PyErr_Occurred() ? -1 : 0;
    }
    Ref package_ref(Py_NewRef(package));
    Ref directories(PyObject_GetAttr(package, pool(global_pool::dunder_path)));
    if (!directories) {
        return -1;
    }
    if (!PyList_Check(directories.get())) {
        return 0;
    }
    Ref short_name(short_name_of(fullname));
    if (!short_name) {
        return -1;
    }
    if (PyUnicode_GET_LENGTH(short_name.get()) == 0) {
        return 0;
    }
    if (cached_listdir() == nullptr) {
        return -1;
    }
    Ref candidates(PyList_New(0));
    if (!candidates) {
        return -1;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(directories.get()); i++) {
        Ref directory(Py_NewRef(PyList_GET_ITEM(directories.get(), i)));
        // Paths are built by str concatenation.
        if (!PyUnicode_Check(directory.get())) {
            continue;
        }
        if (collect_candidates(directory.get(), short_name.get(), candidates.get()) < 0) {
            return -1;
        }
    }
    if (PyList_GET_SIZE(candidates.get()) == 0) {
        return 0;
    }
    return match_suffixes(fullname, short_name.get(), candidates.get());
}

PyObject *
found_extension_path(PyObject *fullname)
{
    if (found_extension_paths == nullptr || !PyUnicode_Check(fullname)) {
        return nullptr;
    }
    return PyDict_GetItemWithError(found_extension_paths, fullname);
}

PyObject *
load_found_extension(PyObject *fullname, PyObject *path)
{
    Py_ssize_t size;
    const char *name = PyUnicode_AsUTF8AndSize(fullname, &size);
    if (name == nullptr) {
        return nullptr;
    }
    // A NUL would cut the name short and pick a different init function.
    if (strlen(name) != static_cast<std::size_t>(size)) {
        PyErr_SetString(PyExc_ValueError, "embedded null character in module name");
        return nullptr;
    }
    if (!PyUnicode_Check(path)) {
        PyErr_Format(PyExc_TypeError, "extension path must be str, not %.200s",
                     Py_TYPE(path)->tp_name);
        return nullptr;
    }
    PyObject *file = nullptr;
    // Refuses a path with a NUL rather than opening a shorter one.
    if (!PyUnicode_FSConverter(path, &file)) {
        return nullptr;
    }
    Ref file_ref(file);
    return load_extension_library(name, path, PyBytes_AS_STRING(file));
}
