// The operations that the compiler's generated code calls beyond the
// interpreter's API (declared in runtime/compiled.h). Each mirrors what the
// interpreter's own instruction does, with its messages.
#include "runtime/internal.h"

#include "ground/objects.h"

// Looks the name up first in the frame's globals, then in the builtins of the frame's function. A
// miss in both raises NameError through raise_name_error. An error raised during either lookup,
// for example by a key's __eq__, is returned as it is. The result is a new reference, or null with
// an exception set.
PyObject *
runtime_load_global(PyObject *frame, PyObject *name)
{
    // The reference is borrowed. Null with no error set means the key is absent, and only then is
    // the next dictionary tried.
    PyObject *value = PyDict_GetItemWithError(runtime_compiled_frame_globals(frame), name);
    // A lookup that raised leaves value null with the error set, so it skips the builtins and goes
    // straight to the return.
    if (value == nullptr && !PyErr_Occurred()) {
        // The builtins come from the function object, not from the globals' __builtins__ entry.
        PyObject *builtins =
            reinterpret_cast<PyFunctionObject *>(runtime_frame_function(frame))->func_builtins;
        value = PyDict_GetItemWithError(builtins, name);
        if (value == nullptr && !PyErr_Occurred()) {
            // value stays null here, so the final return passes null on with the NameError set.
            raise_name_error(name);
        }
    }
    // Turns the borrowed reference into the caller's own reference. A null value passes through as
    // null.
    return Py_XNewRef(value);
}

// A dictionary's version changes with every change of its contents and is
// unique across dictionaries: the same two versions mean the same answer,
// and the globals still hold the value the cache borrows.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
static uint64_t
dict_version(PyObject *dict)
{
    // The version tag field is marked deprecated in the interpreter's headers, which is why the
    // warning is switched off around this read.
    return reinterpret_cast<PyDictObject *>(dict)->ma_version_tag;
}
#pragma GCC diagnostic pop

// Wraps runtime_load_global with a per-site cache. The cache records the versions of both
// dictionaries and a borrowed pointer to the value it found. While both versions stay the same,
// the cached value is returned without any lookup. Example: a hit recorded at globals version 7
// and builtins version 3 keeps hitting until either dictionary changes.
PyObject *
runtime_load_global_cached(PyObject *frame, PyObject *name, runtime_global_cache *cache)
{
    PyObject *globals = runtime_compiled_frame_globals(frame);
    // Both dictionaries are fetched on every call, because the cache is checked against both of
    // their versions.
    PyObject *builtins =
        reinterpret_cast<PyFunctionObject *>(runtime_frame_function(frame))->func_builtins;
    // Versions are read only from exact dicts. When either one is a subclass, the cache is neither
    // read nor written and every call does the full lookup.
    bool exact = PyDict_CheckExact(globals) && PyDict_CheckExact(builtins);
    // A null cache->value marks an empty cache, so the first call at a site always falls through
    // to the full lookup.
    if (exact && cache->value != nullptr && cache->globals_version == dict_version(globals) &&
        cache->builtins_version == dict_version(builtins)) {
        // The cache holds no reference of its own, so a hit gives the caller a fresh one.
        return Py_NewRef(cache->value);
    }
    // The versions are taken before the lookup, so that any change made while it runs shows up as
    // a different version afterwards. The 0 used for a non-exact dict is never stored.
    uint64_t globals_version = exact ? dict_version(globals) : 0;
    uint64_t builtins_version = exact ? dict_version(builtins) : 0;
    // A new reference for the caller, or null with NameError or a lookup error set.
    PyObject *value = runtime_load_global(frame, name);
    // Cached only when the lookups changed neither dictionary (a key's
    // __eq__ may run code).
    if (value != nullptr && exact && globals_version == dict_version(globals) &&
        builtins_version == dict_version(builtins)) {
        // The versions stored are the ones from before the lookup. They equal the versions after
        // it, as the condition above has just checked.
        cache->globals_version = globals_version;
        cache->builtins_version = builtins_version;
        // The pointer is borrowed. It stays valid only while the globals version is unchanged, and
        // that is exactly what the fast path checks.
        cache->value = value;
    }
    // The caller owns this reference whether or not the value was cached.
    return value;
}

// Raised when a local slot is read while empty. The wording matches the interpreter's own message.
void
runtime_raise_unbound_local(PyObject *name)
{
    PyErr_Format(PyExc_UnboundLocalError,
                 "cannot access local variable '%U' where it is not associated with a value",
                 name);
}

// The PyObject passed in must be a compiled_frame, because the cast is not checked.
void
runtime_frame_add_traceback(PyObject *frame)
{
    compiled_frame_add_traceback(reinterpret_cast<compiled_frame *>(frame));
}

// Prepares an exception to leave the frame. If the newest traceback entry belongs to this frame,
// the frame's line is set back to that entry's line. The frame is then marked reraised, and the
// exception is raised again. With nothing raised, the function does nothing.
void
runtime_frame_reraise_out(PyObject *frame)
{
    // This takes the exception out of the thread state, so none is set until the last line puts it
    // back.
    PyObject *exc = PyErr_GetRaisedException();
    if (exc == nullptr) {
        return;
    }
    // The entry a handler of the frame added stays, and the frame goes back
    // to its line. An exception that came from elsewhere (a caller's, raised
    // by a bare `raise`; a group that except* made) gets none.
    PyObject *traceback = PyException_GetTraceback(exc);
    // PyException_GetTraceback hands back a new reference or null. Its head is the most recently
    // added entry.
    auto *entry = reinterpret_cast<PyTracebackObject *>(traceback);
    // Only the identity of the frame is compared, so an entry from any other frame leaves the line
    // alone.
    if (entry != nullptr && reinterpret_cast<PyObject *>(entry->tb_frame) == frame) {
        runtime_frame_set_line(frame, entry->tb_lineno);
    }
    // The reference from PyException_GetTraceback is dropped, since entry is not used after this
    // point.
    Py_XDECREF(traceback);
    // The flag is set for every exception that reaches this point, whether or not the line was
    // restored.
    reinterpret_cast<compiled_frame *>(frame)->reraised = true;
    // The exception is set again, and this call takes over the reference taken at the start.
    PyErr_SetRaisedException(exc);
}

// Handles a bare `raise`. It returns 1 with the handled exception raised again. When nothing is
// being handled, it returns 0 with RuntimeError set. An exception is set in both cases, so only
// the return value tells them apart.
int
runtime_raise_handled(void)
{
    // Returns a new reference. The thread state may hold None, which also means nothing is being
    // handled.
    PyObject *exc = PyErr_GetHandledException();
    if (exc == nullptr || exc == Py_None) {
        // The XDECREF releases a None reference and ignores null, so both empty cases go through
        // the same path.
        Py_XDECREF(exc);
        PyErr_SetString(PyExc_RuntimeError, "No active exception to reraise");
        return 0;
    }
    // Takes over the reference from PyErr_GetHandledException, so no DECREF follows.
    PyErr_SetRaisedException(exc);
    return 1;
}

namespace {

// An instance of an exception class (called) or an exception; new reference.
PyObject *
exception_instance(PyObject *value, const char *not_an_exception)
{
    // A class is instantiated with no arguments. If the call returns something that is not an
    // exception, that is a TypeError, and the result is dropped.
    if (PyExceptionClass_Check(value)) {
        PyObject *instance = PyObject_CallNoArgs(value);
        if (instance != nullptr && !PyExceptionInstance_Check(instance)) {
            PyErr_Format(PyExc_TypeError,
                         "calling %R should have returned an instance of BaseException, not %R",
                         value, Py_TYPE(instance));
            Py_CLEAR(instance);
        }
        // This is either a new exception instance, or null with the call's error or the TypeError
        // set.
        return instance;
    }
    if (PyExceptionInstance_Check(value)) {
        // An instance is used as it is, with one more reference for the caller.
        return Py_NewRef(value);
    }
    // The caller supplies the message, so that a bad value and a bad cause get different wordings.
    PyErr_SetString(PyExc_TypeError, not_an_exception);
    return nullptr;
}

// Tells a TypeError raised from inside an object's own iteration, which is kept, apart from one
// raised because the object cannot be iterated at all, which is reworded.
bool
is_iterable(PyObject *value)
{
    return Py_TYPE(value)->tp_iter != nullptr || PySequence_Check(value);
}

} // namespace

// Handles `raise value from cause`. A cause of None stores a null cause. That null still
// suppresses the context, as noted at the PyException_SetCause call. The function always returns
// null, with the new exception or an earlier error set.
PyObject *
runtime_raise_from(PyObject *value, PyObject *cause)
{
    PyObject *instance = exception_instance(value, "exceptions must derive from BaseException");
    if (instance == nullptr) {
        return nullptr;
    }
    PyObject *fixed_cause = nullptr;
    // Only a cause other than None is turned into an exception instance. A class is called, just
    // as it is for the raised value.
    if (cause != Py_None) {
        fixed_cause =
            exception_instance(cause, "exception causes must derive from BaseException");
        if (fixed_cause == nullptr) {
            // The instance made for the value is released when the cause is invalid. The cause's
            // TypeError is the one that stands.
            Py_DECREF(instance);
            return nullptr;
        }
    }
    PyException_SetCause(instance, fixed_cause); // steals; null suppresses the context
    // The class raised is the type of the instance, which can be a subclass if calling a class
    // gave one.
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(instance)), instance);
    // PyErr_SetObject holds its own reference, so the local one is released.
    Py_DECREF(instance);
    return nullptr;
}

// Checks an `except` clause's type and matches exc against it. It returns 1 or 0, or -1 with
// TypeError set. The type must be an exception class or a flat tuple of them. A nested tuple
// fails, because a tuple is not an exception class. An empty tuple is accepted and matches
// nothing.
int
runtime_exception_matches(PyObject *exc, PyObject *type)
{
    bool valid = PyExceptionClass_Check(type);
    // For a tuple, the check on the type itself is replaced by checks on every item.
    if (PyTuple_Check(type)) {
        valid = true;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(type); i++) {
            // Once an item fails, valid stays false even though the loop runs to the end.
            valid = valid && PyExceptionClass_Check(PyTuple_GET_ITEM(type, i));
        }
    }
    if (!valid) {
        PyErr_SetString(
            PyExc_TypeError,
            "catching classes that do not inherit from BaseException is not allowed");
        return -1;
    }
    // PyErr_GivenExceptionMatches checks subclass relations, and for a tuple it matches any of its
    // items.
    return PyErr_GivenExceptionMatches(exc, type);
}

// Unpacks value into out for an assignment target. Without a star, out takes `before` new
// references. With a star, out[before] gets a list of the middle items and the `after` trailing
// items follow it, so out needs before + 1 + after slots. Example: a, *b, c = [1, 2, 3, 4] gives
// out = {1, [2, 3], 4}. Returns 0, or -1 with every reference taken released.
int
runtime_unpack(PyObject *value, int before, bool starred, int after, PyObject **out)
{
    // An exact tuple or list of the right length, as the interpreter's
    // specialised unpacking takes it: no iterator.
    if (!starred && (PyTuple_CheckExact(value) || PyList_CheckExact(value)) &&
        Py_SIZE(value) == before) {
        // A tuple keeps its items inline, while a list keeps them in ob_item. Either way the items
        // can be read as one array.
        PyObject **items = PyTuple_CheckExact(value)
                               ? &PyTuple_GET_ITEM(value, 0)
                               : reinterpret_cast<PyListObject *>(value)->ob_item;
        for (int i = 0; i < before; i++) {
            // These are new references, owned by the caller once 0 is returned.
            out[i] = Py_NewRef(items[i]);
        }
        return 0;
    }
    PyObject *iterator = PyObject_GetIter(value);
    if (iterator == nullptr) {
        // A TypeError is reworded only when the value has no way to be iterated. An error raised
        // by a __iter__ that does exist is kept.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !is_iterable(value)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                         Py_TYPE(value)->tp_name);
        }
        return -1;
    }
    // taken counts the filled slots at the front of out, so the failure path releases exactly
    // those and no more.
    int taken = 0;
    for (; taken < before; taken++) {
        // PyIter_Next returns null both when the iterator is exhausted and when it fails.
        // PyErr_Occurred tells the two apart.
        out[taken] = PyIter_Next(iterator);
        if (out[taken] == nullptr) {
            // The iterator ran out early. Example: a, b, c = iter([1]) gives "expected 3, got 1".
            // With a star, the expected count is before + after.
            if (!PyErr_Occurred()) {
                if (starred) {
                    PyErr_Format(PyExc_ValueError,
                                 "not enough values to unpack (expected at least %d, got %d)",
                                 before + after, taken);
                }
                else {
                    PyErr_Format(PyExc_ValueError,
                                 "not enough values to unpack (expected %d, got %d)", before,
                                 taken);
                }
            }
            // The null slot is not counted, because taken is only incremented after a successful
            // pull.
            goto failed;
        }
    }
    if (!starred) {
        // Exactly one more item is pulled to detect surplus values. The rest of the iterator is
        // left undrained. Example: a, b = iter([1, 2, 3]) fails here with "expected 2".
        PyObject *extra = PyIter_Next(iterator);
        if (extra != nullptr) {
            Py_DECREF(extra);
            PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %d)", before);
        }
        // This catches both the ValueError just set and an error raised by the iterator on the
        // extra pull.
        if (PyErr_Occurred()) {
            goto failed;
        }
    }
    else {
        // Drains the rest of the iterator into a new list. The starred target's items and the
        // trailing items both come out of this list.
        PyObject *rest = PySequence_List(iterator);
        if (rest == nullptr) {
            goto failed;
        }
        Py_ssize_t count = PyList_GET_SIZE(rest);
        // Example: a, *b, c, d = [1, 2] has before 1 and after 2. rest is [2], so count is 1,
        // which is less than 2, and the message reads "expected at least 3, got 2".
        if (count < after) {
            PyErr_Format(PyExc_ValueError,
                         "not enough values to unpack (expected at least %d, got %zd)",
                         before + after, before + count);
            Py_DECREF(rest);
            goto failed;
        }
        for (int i = 0; i < after; i++) {
            // The trailing targets take the last `after` items of rest, in order, each as a new
            // reference.
            out[before + 1 + i] = Py_NewRef(PyList_GET_ITEM(rest, count - after + i));
        }
        // Removing those items leaves only the starred part in rest. If this fails, the trailing
        // references are released here, because the failure path only releases the first `taken`
        // slots.
        if (PyList_SetSlice(rest, count - after, count, nullptr) < 0) {
            for (int i = 0; i < after; i++) {
                Py_DECREF(out[before + 1 + i]);
            }
            Py_DECREF(rest);
            goto failed;
        }
        // The list's reference moves into out, and the caller owns it from here.
        out[before] = rest;
    }
    Py_DECREF(iterator);
    return 0;

failed:
    // Releases only the leading items already pulled. No starred list or trailing item is present
    // on any path that reaches here.
    for (int i = 0; i < taken; i++) {
        Py_DECREF(out[i]);
    }
    Py_DECREF(iterator);
    return -1;
}

// Appends the items of a `*iterable` call argument to the argument list args. If the iterable is
// not iterable, the TypeError names the callable, as the interpreter does. Returns 0, or -1 with
// an error set.
int
runtime_call_extend_args(PyObject *args, PyObject *callable, PyObject *iterable)
{
    // _PyList_Extend returns None as a new reference on success and null on failure.
    PyObject *extended = _PyList_Extend(reinterpret_cast<PyListObject *>(args), iterable);
    if (extended == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !is_iterable(iterable)) {
            PyErr_Clear();
            // If the callable's name cannot be made, that error replaces the TypeError that was
            // just cleared.
            PyObject *name = _PyObject_FunctionStr(callable);
            if (name != nullptr) {
                PyErr_Format(PyExc_TypeError,
                             "%U argument after * must be an iterable, not %.200s", name,
                             Py_TYPE(iterable)->tp_name);
                Py_DECREF(name);
            }
        }
        return -1;
    }
    // Drops the None returned by a successful extend.
    Py_DECREF(extended);
    return 0;
}

// Merges a `**mapping` call argument into kwargs. Override mode 2 makes a key that is already
// present raise KeyError instead of replacing the value. Returns 0, or -1 with the error worded as
// the interpreter words it.
int
runtime_call_merge_kwargs(PyObject *kwargs, PyObject *callable, PyObject *mapping)
{
    if (_PyDict_MergeEx(kwargs, mapping, 2) == 0) {
        return 0;
    }
    // As the interpreter words it: the callable's name and the first clash.
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        // AttributeError here means the object has no usable keys method, so it is reported as not
        // being a mapping.
        PyErr_Clear();
        PyObject *name = _PyObject_FunctionStr(callable);
        if (name != nullptr) {
            PyErr_Format(PyExc_TypeError, "%U argument after ** must be a mapping, not %.200s",
                         name, Py_TYPE(mapping)->tp_name);
            Py_DECREF(name);
        }
    }
    else if (PyErr_ExceptionMatches(PyExc_KeyError)) {
        // The KeyError is taken out of the thread state so that its argument can be read and then
        // either replaced or put back.
        PyObject *exc = PyErr_GetRaisedException();
        // The clashing key is the KeyError's single argument. It is borrowed from exc's args, so
        // exc has to stay alive until the message has been formatted.
        PyObject *key =
            PyTuple_Check(reinterpret_cast<PyBaseExceptionObject *>(exc)->args) &&
                    PyTuple_GET_SIZE(reinterpret_cast<PyBaseExceptionObject *>(exc)->args) == 1
                ? PyTuple_GET_ITEM(reinterpret_cast<PyBaseExceptionObject *>(exc)->args, 0)
                : nullptr;
        PyObject *name = _PyObject_FunctionStr(callable);
        // Only a string key is reported as a repeated keyword. Any other KeyError is put back
        // unchanged.
        if (key != nullptr && name != nullptr && PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%U got multiple values for keyword argument '%S'",
                         name, key);
            // exc is released only after PyErr_Format has read the key it owns.
            Py_DECREF(exc);
        }
        else if (name != nullptr) {
            // A KeyError with no single string key goes back as it was.
            PyErr_SetRaisedException(exc);
        }
        else {
            // If the callable's name could not be made, that error stands and the KeyError is
            // dropped.
            Py_DECREF(exc);
        }
        Py_XDECREF(name);
    }
    return -1;
}

// Handles `*iterable` inside a list, tuple or set display, with the interpreter's wording when the
// value is not iterable. Returns 0 or -1.
int
runtime_display_extend(PyObject *list, PyObject *iterable)
{
    // The list is extended in place. On success the returned object is only None and is released.
    PyObject *extended = _PyList_Extend(reinterpret_cast<PyListObject *>(list), iterable);
    if (extended == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !is_iterable(iterable)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "Value after * must be an iterable, not %.200s",
                         Py_TYPE(iterable)->tp_name);
        }
        return -1;
    }
    Py_DECREF(extended);
    return 0;
}

// Handles `**mapping` inside a dict display. An AttributeError from the update, meaning the value
// cannot be read as a mapping, becomes a TypeError. Other errors are kept.
int
runtime_display_update(PyObject *dict, PyObject *mapping)
{
    if (PyDict_Update(dict, mapping) == 0) {
        return 0;
    }
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "'%.200s' object is not a mapping",
                     Py_TYPE(mapping)->tp_name);
    }
    return -1;
}

// Produces one f-string replacement field. The conversion is applied first ('s', 'r' or 'a'; any
// other code means none), then the format spec. Example: f"{x!r:>5}" takes repr(x) and formats it
// with ">5". Returns a new reference or null.
PyObject *
runtime_format_value(PyObject *value, int conversion, PyObject *spec)
{
    PyObject *converted;
    switch (conversion) {
    case 's':
        converted = PyObject_Str(value);
        break;
    case 'r':
        converted = PyObject_Repr(value);
        break;
    case 'a':
        converted = PyObject_ASCII(value);
        break;
    default:
        // Without a conversion, the value is passed on with an extra reference, so that one
        // release at the end covers every branch.
        converted = Py_NewRef(value);
        break;
    }
    if (converted == nullptr) {
        return nullptr;
    }
    // Without a spec, only an exact str skips formatting. A str subclass or any other value still
    // goes through PyObject_Format.
    if (spec == nullptr && PyUnicode_CheckExact(converted)) {
        return converted;
    }
    PyObject *formatted = PyObject_Format(converted, spec);
    Py_DECREF(converted);
    return formatted;
}

// Calls the builtins' __import__ with the name, the frame's globals, None as locals, the fromlist
// and the level, as an import statement does. Returns the new module reference or null.
PyObject *
runtime_import_name(PyObject *frame, PyObject *name, PyObject *fromlist, int level)
{
    PyObject *builtins =
        reinterpret_cast<PyFunctionObject *>(runtime_frame_function(frame))->func_builtins;
    // A failed lookup keeps its own error (a key's __eq__ may raise).
    PyObject *import = PyDict_GetItemWithError(builtins, runtime_names.import);
    if (import == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_ImportError, "__import__ not found");
        }
        return nullptr;
    }
    // The dictionary only lends this reference. Holding one of its own keeps the function alive
    // for the call, even if the call changes the builtins.
    Ref held(Py_NewRef(import));
    // The level is passed to __import__ as an int object. For a relative import it is the number
    // of leading dots.
    Ref level_value(PyLong_FromLong(level));
    if (!level_value) {
        return nullptr;
    }
    PyObject *args[] = {name, runtime_compiled_frame_globals(frame), Py_None, fromlist,
                        level_value.get()};
    return PyObject_Vectorcall(import, args, 5, nullptr);
}

// Handles `from module import name`. The attribute comes first. If it is absent, sys.modules is
// tried under "package.name", for example "pkg.sub" for module pkg and name sub. Failing both,
// ImportError is raised with the interpreter's wording.
PyObject *
runtime_import_from(PyObject *module, PyObject *name)
{
    PyObject *value;
    // _PyObject_LookupAttr returns 1 with the value, 0 with none and no error, and -1 with an
    // error. Both nonzero cases return straight away.
    if (_PyObject_LookupAttr(module, name, &value) != 0) {
        return value;
    }
    // A circular import may have left the submodule in sys.modules only.
    Ref package_name(PyObject_GetAttrString(module, "__name__"));
    // A module without a string __name__ cannot be searched in sys.modules and goes straight to
    // the error.
    if (package_name && PyUnicode_Check(package_name.get())) {
        Ref full_name(PyUnicode_FromFormat("%U.%U", package_name.get(), name));
        if (!full_name) {
            return nullptr;
        }
        // Returns a new reference, or null. Null with an error set is returned as it is, and null
        // without one means the name is simply not there.
        value = PyImport_GetModule(full_name.get());
        if (value != nullptr || PyErr_Occurred()) {
            return value;
        }
    }
    // Clears whatever a failed __name__ lookup left behind, so that only the ImportError is
    // reported.
    PyErr_Clear();
    Ref path(PyModule_GetFilenameObject(module));
    if (!path) {
        PyErr_Clear();
    }
    // The name is shown as None when the module has no __name__. A non-string __name__ is still
    // shown by its repr.
    PyObject *shown_name = package_name ? package_name.get() : Py_None;
    Ref message;
    // With no file path that is a string, the message says "unknown location".
    if (!path || !PyUnicode_Check(path.get())) {
        message.reset(PyUnicode_FromFormat("cannot import name %R from %R (unknown location)",
                                           name, shown_name));
    }
    else {
        Ref spec(PyObject_GetAttrString(module, "__spec__"));
        PyErr_Clear();
        int initializing = 0;
        if (spec) {
            Ref flag(PyObject_GetAttrString(spec.get(), "_initializing"));
            // An error from the truth test counts as not initializing and is cleared next, so it
            // cannot hide the ImportError.
            initializing = flag ? PyObject_IsTrue(flag.get()) > 0 : 0;
            PyErr_Clear();
        }
        message.reset(PyUnicode_FromFormat(
            initializing ? "cannot import name %R from partially initialized module %R "
                           "(most likely due to a circular import) (%S)"
                         : "cannot import name %R from %R (%S)",
            name, shown_name, path.get()));
    }
    // If the message itself could not be made, the error from building it stands in place of the
    // ImportError.
    if (message) {
        PyErr_SetImportError(message.get(), shown_name, path ? path.get() : nullptr);
    }
    return nullptr;
}

// Raises NameError for a free variable whose cell is empty, and passes the name on to
// set_name_error_name.
void
runtime_raise_unbound_free(PyObject *name)
{
    PyErr_Format(PyExc_NameError,
                 "cannot access free variable '%U' where it is not associated with a value in "
                 "enclosing scope",
                 name);
    set_name_error_name(name);
}

namespace {

// The namespace's item `name` (new reference), or null: with an exception
// set when the lookup failed otherwise than with KeyError.
PyObject *
namespace_item(PyObject *ns, PyObject *name)
{
    // An exact dict is read without raising KeyError. The borrowed result becomes a new reference,
    // and null passes through.
    if (PyDict_CheckExact(ns)) {
        return Py_XNewRef(PyDict_GetItemWithError(ns, name));
    }
    // Any other mapping goes through __getitem__, and only its KeyError is taken to mean the key
    // is missing.
    PyObject *value = PyObject_GetItem(ns, name);
    if (value == nullptr && PyErr_ExceptionMatches(PyExc_KeyError)) {
        PyErr_Clear();
    }
    return value;
}

// Bases that are not classes give their __mro_entries__(bases) instead.
// New reference: `bases` itself when none does.
PyObject *
update_bases(PyObject *bases)
{
    // entries stays null until the first base that has __mro_entries__. Until then no list is
    // built, and the original tuple is what gets returned.
    Ref entries;
    Py_ssize_t count = PyTuple_GET_SIZE(bases);
    for (Py_ssize_t i = 0; i < count; i++) {
        PyObject *base = PyTuple_GET_ITEM(bases, i);
        // Classes are never asked for __mro_entries__. They are only copied once a list exists.
        if (PyType_Check(base)) {
            if (entries && PyList_Append(entries.get(), base) < 0) {
                return nullptr;
            }
            continue;
        }
        PyObject *method;
        // Looks the name up as an attribute, with 1, 0 or -1 as for _PyObject_LookupAttr.
        if (_PyObject_LookupAttr(base, runtime_names.mro_entries, &method) < 0) {
            return nullptr;
        }
        if (method == nullptr) {
            if (entries && PyList_Append(entries.get(), base) < 0) {
                return nullptr;
            }
            continue;
        }
        Ref held(method);
        // Each __mro_entries__ is called with the whole original bases tuple.
        Ref replacement(PyObject_CallOneArg(method, bases));
        if (!replacement) {
            return nullptr;
        }
        if (!PyTuple_Check(replacement.get())) {
            PyErr_SetString(PyExc_TypeError, "__mro_entries__ must return a tuple");
            return nullptr;
        }
        // Example: for bases (A, G[int], B), where G[int] gives (G,), the list starts as [A] at
        // index 1. G is then added, and then B, which yields (A, G, B).
        if (!entries) {
            Ref before(PyTuple_GetSlice(bases, 0, i));
            if (!before) {
                return nullptr;
            }
            entries.reset(PySequence_List(before.get()));
            if (!entries) {
                return nullptr;
            }
        }
        Py_ssize_t end = PyList_GET_SIZE(entries.get());
        // Assigning to an empty slice at the end extends the list with every item of the tuple. An
        // empty tuple drops the base entirely.
        if (PyList_SetSlice(entries.get(), end, end, replacement.get()) < 0) {
            return nullptr;
        }
    }
    // Without a replacement, the same tuple object comes back. runtime_build_class relies on that
    // identity.
    return entries ? PyList_AsTuple(entries.get()) : Py_NewRef(bases);
}

} // namespace

// Makes ns the frame's f_locals, which is the namespace a class body or module runs in. The frame
// takes its own reference, and the old value is released.
void
runtime_frame_set_namespace(PyObject *frame, PyObject *ns)
{
    auto *compiled = reinterpret_cast<compiled_frame *>(frame);
    Py_XSETREF(compiled->data.f_locals, Py_NewRef(ns));
}

// Handles a name lookup in a class body or module: the namespace first, then globals and builtins.
// An error from the namespace lookup stops the search.
PyObject *
runtime_load_name(PyObject *frame, PyObject *ns, PyObject *name)
{
    PyObject *value = namespace_item(ns, name);
    if (value != nullptr || PyErr_Occurred()) {
        return value;
    }
    return runtime_load_global(frame, name);
}

// Handles a free variable read inside a class body. The class namespace comes first, then the
// enclosing function's cell. An empty cell raises NameError. Returns a new reference or null.
PyObject *
runtime_load_class_free(PyObject *ns, PyObject *cell, PyObject *name)
{
    PyObject *value = namespace_item(ns, name);
    if (value != nullptr || PyErr_Occurred()) {
        return value;
    }
    // The cell's value is treated as borrowed, and a new reference is taken on return.
    value = runtime_cell_get(cell);
    if (value == nullptr) {
        runtime_raise_unbound_free(name);
    }
    return Py_XNewRef(value);
}

// Handles `del name` in a namespace. A missing key becomes NameError, and any other error passes
// through. Returns 0 or -1.
int
runtime_delete_name(PyObject *ns, PyObject *name)
{
    if (PyObject_DelItem(ns, name) == 0) {
        return 0;
    }
    if (PyErr_ExceptionMatches(PyExc_KeyError)) {
        PyErr_Clear();
        raise_name_error(name);
    }
    return -1;
}

namespace {

// type.__new__ makes a plain function named __new__ a staticmethod and
// __init_subclass__ or __class_getitem__ a classmethod, but it knows only
// the interpreter's function type: a compiled one is wrapped here, once the
// body has run. 0, or -1 with an exception set.
int
wrap_implicit_methods(PyObject *ns)
{
    // Each entry pairs a name in the class namespace with the descriptor type it is wrapped in.
    const struct {
        PyObject *name;
        PyTypeObject *wrapper;
    } implicit[] = {
        {runtime_names.new_, &PyStaticMethod_Type},
        {runtime_names.init_subclass, &PyClassMethod_Type},
        {runtime_names.class_getitem, &PyClassMethod_Type},
    };
    for (const auto &entry : implicit) {
        // A name that is absent is skipped. A lookup that raised stops the class creation.
        Ref value(namespace_item(ns, entry.name));
        if (!value) {
            if (PyErr_Occurred()) {
                return -1;
            }
            continue;
        }
        // Only an exact compiled function is wrapped. A value that is already a staticmethod, or
        // any other object, stays as it is.
        if (!Py_IS_TYPE(value.get(), &compiled_function_type)) {
            continue;
        }
        Ref wrapped(
            PyObject_CallOneArg(reinterpret_cast<PyObject *>(entry.wrapper), value.get()));
        // The wrapped object replaces the function under the same name before the metaclass sees
        // the namespace.
        if (!wrapped || PyObject_SetItem(ns, entry.name, wrapped.get()) < 0) {
            return -1;
        }
    }
    return 0;
}

} // namespace

// Runs a class statement. The steps are: resolve the bases through __mro_entries__, pick the
// metaclass, get a namespace from __prepare__, run the body in that namespace, call the metaclass,
// and then check the __class__ cell. Returns a new class reference, or null.
PyObject *
runtime_build_class(PyObject *body, PyObject *name, PyObject *base_list, PyObject *keywords)
{
    // The original bases are kept, because __orig_bases__ has to record them whenever
    // __mro_entries__ changed anything.
    Ref orig_bases(PyList_AsTuple(base_list));
    if (!orig_bases) {
        return nullptr;
    }
    Ref bases(update_bases(orig_bases.get()));
    if (!bases) {
        return nullptr;
    }
    Ref meta;
    bool is_class = true;
    // keywords may be null when the class statement passes none.
    if (keywords != nullptr) {
        PyObject *given = PyDict_GetItemWithError(keywords, runtime_names.metaclass);
        if (given != nullptr) {
            meta.reset(Py_NewRef(given));
            // metaclass is removed from the caller's dict, so that neither __prepare__ nor the
            // metaclass call receives it.
            if (PyDict_DelItem(keywords, runtime_names.metaclass) < 0) {
                return nullptr;
            }
            // A metaclass that is not a class, such as a function, is used as it is, without the
            // most-derived calculation.
            is_class = PyType_Check(given);
        }
        else if (PyErr_Occurred()) {
            return nullptr;
        }
    }
    if (!meta) {
        // Without an explicit metaclass, the type of the first base is used, or type when there
        // are no bases. Example: class C(A) with type(A) being M uses M.
        meta.reset(Py_NewRef(
            PyTuple_GET_SIZE(bases.get()) == 0
                ? reinterpret_cast<PyObject *>(&PyType_Type)
                : reinterpret_cast<PyObject *>(Py_TYPE(PyTuple_GET_ITEM(bases.get(), 0)))));
    }
    if (is_class) {
        // Picks the most derived metaclass of meta and every base's type. A conflict between them
        // raises TypeError.
        PyTypeObject *winner = _PyType_CalculateMetaclass(
            reinterpret_cast<PyTypeObject *>(meta.get()), bases.get());
        if (winner == nullptr) {
            return nullptr;
        }
        meta.reset(Py_NewRef(reinterpret_cast<PyObject *>(winner)));
    }
    PyObject *prepare;
    if (_PyObject_LookupAttr(meta.get(), runtime_names.prepare, &prepare) < 0) {
        return nullptr;
    }
    Ref ns;
    // A metaclass without __prepare__ gets a plain new dict as the namespace.
    if (prepare == nullptr) {
        ns.reset(PyDict_New());
    }
    else {
        Ref held(prepare);
        PyObject *args[] = {name, bases.get()};
        // The remaining keywords are passed to __prepare__ as keyword arguments, after the name
        // and bases.
        ns.reset(PyObject_VectorcallDict(prepare, args, 2, keywords));
    }
    if (!ns) {
        return nullptr;
    }
    if (!PyMapping_Check(ns.get())) {
        PyErr_Format(PyExc_TypeError, "%.200s.__prepare__() must return a mapping, not %.200s",
                     is_class ? reinterpret_cast<PyTypeObject *>(meta.get())->tp_name
                              : "<metaclass>",
                     Py_TYPE(ns.get())->tp_name);
        return nullptr;
    }
    // The body's result is checked as a cell only after the class is made. Anything else the body
    // returns skips the __class__ check.
    Ref cell(PyObject_CallOneArg(body, ns.get()));
    if (!cell || wrap_implicit_methods(ns.get()) < 0) {
        return nullptr;
    }
    // The identity comparison works because update_bases returns the same tuple when no base was
    // replaced.
    if (bases.get() != orig_bases.get() &&
        PyMapping_SetItemString(ns.get(), "__orig_bases__", orig_bases.get()) < 0) {
        return nullptr;
    }
    PyObject *args[] = {name, bases.get(), ns.get()};
    Ref cls(PyObject_VectorcallDict(meta.get(), args, 3, keywords));
    // The cell is checked only when the metaclass really produced a type and the body gave a cell.
    if (cls && PyType_Check(cls.get()) && PyCell_Check(cell.get())) {
        PyObject *cell_class = PyCell_GET(cell.get());
        // An empty cell means the class was created without the namespace's __classcell__ reaching
        // type.__new__.
        if (cell_class == nullptr) {
            PyErr_Format(PyExc_RuntimeError,
                         "__class__ not set defining %.200R as %.200R. Was __classcell__ "
                         "propagated to type.__new__?",
                         name, cls.get());
            return nullptr;
        }
        // A cell that holds some other class is an error too. The class just made is released
        // along with cls.
        if (cell_class != cls.get()) {
            PyErr_Format(PyExc_TypeError, "__class__ set to %.200R defining %.200R as %.200R",
                         cell_class, name, cls.get());
            return nullptr;
        }
    }
    return cls.release();
}

// Handles a zero-argument super(). If `super` names builtin super, it is called as
// super(__class__, first), where first is the function's first argument. If the name was rebound,
// the object it names is called with no arguments instead.
PyObject *
runtime_super(PyObject *super, PyObject *cell, PyObject *first)
{
    if (super != reinterpret_cast<PyObject *>(&PySuper_Type)) {
        return PyObject_CallNoArgs(super);
    }
    PyObject *type = runtime_cell_get(cell);
    // An empty cell means no __class__ has been set yet.
    if (type == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "super(): empty __class__ cell");
        return nullptr;
    }
    if (!PyType_Check(type)) {
        PyErr_Format(PyExc_RuntimeError, "super(): __class__ is not a type (%s)",
                     Py_TYPE(type)->tp_name);
        return nullptr;
    }
    // first is null when the first argument's local has been deleted.
    if (first == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "super(): arg[0] deleted");
        return nullptr;
    }
    PyObject *args[] = {type, first};
    return PyObject_Vectorcall(super, args, 2, nullptr);
}

namespace {

// The special method `name` of the object's type, bound; null with no
// exception set when the type has none.
PyObject *
lookup_special(PyObject *object, PyObject *name)
{
    // The name is looked up on the type, not the instance, so an attribute set on the instance
    // never counts. The result is borrowed.
    PyObject *found = _PyType_Lookup(Py_TYPE(object), name);
    if (found == nullptr) {
        return nullptr;
    }
    descrgetfunc get = Py_TYPE(found)->tp_descr_get;
    if (get == nullptr) {
        // A found object that is not a descriptor is returned unbound.
        return Py_NewRef(found);
    }
    // The extra reference keeps the attribute alive while __get__ runs, because that call may
    // change the type.
    Ref held(Py_NewRef(found));
    return get(found, object, reinterpret_cast<PyObject *>(Py_TYPE(object)));
}

} // namespace

PyObject *
runtime_with_enter(PyObject *manager, PyObject **exit)
{
    // Both __enter__ and __exit__ are looked up before __enter__ is called, so a missing __exit__
    // fails before any entering happens.
    Ref enter(lookup_special(manager, runtime_names.enter));
    if (!enter) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_TypeError,
                         "'%.200s' object does not support the context manager protocol",
                         Py_TYPE(manager)->tp_name);
        }
        return nullptr;
    }
    Ref exit_method(lookup_special(manager, runtime_names.exit));
    if (!exit_method) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_TypeError,
                         "'%.200s' object does not support the context manager protocol "
                         "(missed __exit__ method)",
                         Py_TYPE(manager)->tp_name);
        }
        return nullptr;
    }
    // *exit is written only on success. On every failure path it is left untouched.
    PyObject *entered = PyObject_CallNoArgs(enter.get());
    if (entered == nullptr) {
        return nullptr;
    }
    *exit = exit_method.release();
    // The value of __enter__, which the `as` target receives. The caller also owns the bound
    // __exit__ stored in *exit.
    return entered;
}

// Calls __exit__ with (None, None, None) when the block ended normally. After an exception, it
// passes (type, exception, traceback or None). The result is returned as a new reference, so the
// caller can test its truth to decide whether the exception is suppressed.
PyObject *
runtime_with_exit(PyObject *exit, PyObject *exc)
{
    if (exc == nullptr) {
        PyObject *args[] = {Py_None, Py_None, Py_None};
        return PyObject_Vectorcall(exit, args, 3, nullptr);
    }
    // A new reference or null. It is released after the call.
    PyObject *traceback = PyException_GetTraceback(exc);
    PyObject *args[] = {reinterpret_cast<PyObject *>(Py_TYPE(exc)), exc,
                        traceback != nullptr ? traceback : Py_None};
    PyObject *answer = PyObject_Vectorcall(exit, args, 3, nullptr);
    Py_XDECREF(traceback);
    return answer;
}

PyObject *
runtime_async_with_enter(PyObject *manager, PyObject **exit)
{
    // Same order as the synchronous version: __aenter__ and __aexit__ are both found before
    // __aenter__ is called.
    Ref enter(lookup_special(manager, runtime_names.aenter));
    if (!enter) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_TypeError,
                         "'%.200s' object does not support the asynchronous context manager "
                         "protocol",
                         Py_TYPE(manager)->tp_name);
        }
        return nullptr;
    }
    Ref exit_method(lookup_special(manager, runtime_names.aexit));
    if (!exit_method) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_TypeError,
                         "'%.200s' object does not support the asynchronous context manager "
                         "protocol (missed __aexit__ method)",
                         Py_TYPE(manager)->tp_name);
        }
        return nullptr;
    }
    // This is the awaitable from __aenter__. It is not awaited here.
    PyObject *awaitable = PyObject_CallNoArgs(enter.get());
    if (awaitable == nullptr) {
        return nullptr;
    }
    *exit = exit_method.release();
    return awaitable;
}

// Starts an `async for`. The iterator comes from the type's async slot, not from an instance
// attribute, and the result must itself have an __anext__ slot. Returns a new reference or null.
PyObject *
runtime_get_aiter(PyObject *iterable)
{
    PyTypeObject *type = Py_TYPE(iterable);
    if (type->tp_as_async == nullptr || type->tp_as_async->am_aiter == nullptr) {
        PyErr_Format(PyExc_TypeError,
                     "'async for' requires an object with __aiter__ method, "
                     "got %.100s",
                     type->tp_name);
        return nullptr;
    }
    PyObject *iterator = type->tp_as_async->am_aiter(iterable);
    if (iterator == nullptr) {
        return nullptr;
    }
    PyTypeObject *made = Py_TYPE(iterator);
    if (made->tp_as_async == nullptr || made->tp_as_async->am_anext == nullptr) {
        PyErr_Format(PyExc_TypeError,
                     "'async for' received an object from __aiter__ that does not implement "
                     "__anext__: %.100s",
                     made->tp_name);
        // The iterator that was made is released when it cannot be used.
        Py_DECREF(iterator);
        return nullptr;
    }
    return iterator;
}

// Returns the awaitable from __anext__ for one step of an `async for`. The caller awaits it.
PyObject *
runtime_get_anext(PyObject *iterator)
{
    PyTypeObject *type = Py_TYPE(iterator);
    if (type->tp_as_async == nullptr || type->tp_as_async->am_anext == nullptr) {
        PyErr_Format(PyExc_TypeError,
                     "'async for' requires an iterator with __anext__ method, got %.100s",
                     type->tp_name);
        return nullptr;
    }
    return type->tp_as_async->am_anext(iterator);
}

// Stores exc, which may be null, as the handled exception of the thread state's current entry, and
// returns the previous one. The reference the entry held moves to the caller without a DECREF. A
// previous value of None is released and reported as null.
PyObject *
runtime_push_handled(PyObject *exc)
{
    // The running code's own entry, not the nearest one with an exception:
    // a generator's state must not take its caller's exception home.
    _PyErr_StackItem *item = PyThreadState_Get()->exc_info;
    PyObject *saved = item->exc_value;
    item->exc_value = Py_XNewRef(exc);
    if (saved == Py_None) {
        Py_DECREF(saved);
        saved = nullptr;
    }
    return saved;
}

// Handles `from module import *` into the dict globals. The names come from __all__, or failing
// that from the keys of __dict__, with names starting with an underscore skipped. Returns 0 or -1.
int
runtime_import_star(PyObject *globals, PyObject *module)
{
    PyObject *names;
    if (_PyObject_LookupAttr(module, runtime_names.all, &names) < 0) {
        return -1;
    }
    bool public_only = false;
    // Only names taken from __dict__ are filtered by a leading underscore. A name listed in
    // __all__ is always imported.
    if (names == nullptr) {
        PyObject *dict;
        if (_PyObject_LookupAttr(module, runtime_names.dict, &dict) < 0) {
            return -1;
        }
        if (dict == nullptr) {
            PyErr_SetString(PyExc_ImportError,
                            "from-import-* object has no __dict__ and no __all__");
            return -1;
        }
        // PyMapping_Keys gives a new list of the keys. The dictionary itself is released right
        // after.
        names = PyMapping_Keys(dict);
        Py_DECREF(dict);
        if (names == nullptr) {
            return -1;
        }
        public_only = true;
    }
    Ref held(names);
    // The loop indexes the names until IndexError, so any sequence works for __all__ without its
    // length being asked.
    for (Py_ssize_t i = 0;; i++) {
        Ref name(PySequence_GetItem(names, i));
        if (!name) {
            if (!PyErr_ExceptionMatches(PyExc_IndexError)) {
                return -1;
            }
            PyErr_Clear();
            return 0;
        }
        // A name that is not a string is a TypeError naming the module, with "Key" for __dict__
        // and "Item" for __all__.
        if (!PyUnicode_Check(name.get())) {
            PyObject *module_name;
            if (_PyObject_LookupAttr(module, runtime_names.module, &module_name) < 0) {
                return -1;
            }
            Ref held_name(module_name);
            // A missing __name__ is reported as NoneType.
            if (module_name == nullptr || !PyUnicode_Check(module_name)) {
                PyErr_Format(PyExc_TypeError, "module __name__ must be a string, not %.100s",
                             Py_TYPE(module_name != nullptr ? module_name : Py_None)->tp_name);
            }
            else {
                PyErr_Format(PyExc_TypeError, "%s in %U.%s must be str, not %.100s",
                             public_only ? "Key" : "Item", module_name,
                             public_only ? "__dict__" : "__all__",
                             Py_TYPE(name.get())->tp_name);
            }
            return -1;
        }
        // The empty string is not skipped. Example: "_x" is skipped and "x" is imported.
        if (public_only && PyUnicode_GET_LENGTH(name.get()) > 0 &&
            PyUnicode_READ_CHAR(name.get(), 0) == '_') {
            continue;
        }
        // The value is read as an attribute of the module, not from the dictionary, so
        // module-level __getattr__ and descriptors take part.
        Ref value(PyObject_GetAttr(module, name.get()));
        if (!value || PyDict_SetItem(globals, name.get(), value.get()) < 0) {
            return -1;
        }
    }
}

// Makes sure the namespace has __annotations__, adding an empty dict only if it is missing. An
// existing value is kept. Returns 0, or -1 with an error set.
int
runtime_setup_annotations(PyObject *ns)
{
    PyObject *name = runtime_names.annotations;
    // An exact dict is checked without raising KeyError. Other mappings go through __getitem__,
    // and there only KeyError means missing.
    if (PyDict_CheckExact(ns)) {
        if (PyDict_GetItemWithError(ns, name) != nullptr) {
            return 0;
        }
        if (PyErr_Occurred()) {
            return -1;
        }
        Ref annotations(PyDict_New());
        return annotations ? PyDict_SetItem(ns, name, annotations.get()) : -1;
    }
    Ref found(PyObject_GetItem(ns, name));
    if (found) {
        return 0;
    }
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) {
        return -1;
    }
    PyErr_Clear();
    Ref annotations(PyDict_New());
    return annotations ? PyObject_SetItem(ns, name, annotations.get()) : -1;
}

// --- Patterns of `match` statements ------------------------------------------

int
runtime_match_equal(PyObject *subject, PyObject *value)
{
    // No identity shortcut: a value pattern is `subject == value`.
    Ref result(PyObject_RichCompare(subject, value, Py_EQ));
    // Returns 1 or 0 from the truth of the comparison's result, or -1 if the comparison or the
    // truth test fails.
    return result ? PyObject_IsTrue(result.get()) : -1;
}

int
runtime_match_sequence(PyObject *subject)
{
    // Decided by the type's flag alone, with no call and no error possible.
    return PyType_HasFeature(Py_TYPE(subject), Py_TPFLAGS_SEQUENCE) ? 1 : 0;
}

int
runtime_match_mapping(PyObject *subject)
{
    return PyType_HasFeature(Py_TYPE(subject), Py_TPFLAGS_MAPPING) ? 1 : 0;
}

int
runtime_match_length(PyObject *subject, Py_ssize_t size, bool exact)
{
    Py_ssize_t length = PyObject_Length(subject);
    if (length < 0) {
        return -1;
    }
    // exact is for a sequence pattern without a star. Example: [a, *rest, b] has size 2 and no
    // exact check, so a length of 5 matches and a length of 1 does not.
    return (exact ? length == size : length >= size) ? 1 : 0;
}

PyObject *
runtime_match_item_from_end(PyObject *subject, Py_ssize_t from_end)
{
    // The subject may not take negative indexes: len(subject) - from_end.
    Py_ssize_t length = PyObject_Length(subject);
    if (length < 0) {
        return nullptr;
    }
    // Example: length 5 and from_end 1 give index 4, the last item.
    Ref index(PyLong_FromSsize_t(length - from_end));
    return index ? PyObject_GetItem(subject, index.get()) : nullptr;
}

// Handles a mapping pattern's keys. It returns 1 with a tuple of the values in key order, 0 as
// soon as a key is missing, or -1 on error. With no keys it always matches with an empty tuple,
// and get is never looked up.
int
runtime_match_keys(PyObject *subject, PyObject *keys, PyObject **values)
{
    Py_ssize_t count = PyTuple_GET_SIZE(keys);
    if (count == 0) {
        *values = PyTuple_New(0);
        // A key pattern with no keys matches any mapping.
        return *values != nullptr ? 1 : -1;
    }
    // get(key, marker): no __missing__ runs, as the interpreter asks it.
    Ref get(PyObject_GetAttrString(subject, "get"));
    if (!get) {
        return -1;
    }
    Ref seen(PySet_New(nullptr));
    // Each object is made only if the one before it succeeded, so one null check on found covers
    // all three. The marker is a fresh object that no stored value can be.
    Ref marker(seen ? PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type))
                    : nullptr);
    Ref found(marker ? PyTuple_New(count) : nullptr);
    if (!found) {
        return -1;
    }
    for (Py_ssize_t i = 0; i < count; i++) {
        PyObject *key = PyTuple_GET_ITEM(keys, i);
        // Contains returns 1 for a key already seen, and -1 on error. Both lead here, as does a
        // failed add. Only the first case gets the ValueError.
        if (PySet_Contains(seen.get(), key) || PySet_Add(seen.get(), key)) {
            if (!PyErr_Occurred()) {
                PyErr_Format(PyExc_ValueError, "mapping pattern checks duplicate key (%R)",
                             key);
            }
            return -1;
        }
        PyObject *value = call2(get.get(), key, marker.get());
        if (value == nullptr) {
            return -1;
        }
        // The marker coming back means the key is missing: no match, with no error. Keys after
        // this one are not checked.
        if (value == marker.get()) {
            Py_DECREF(value);
            return 0;
        }
        // The tuple takes over the reference to the value.
        PyTuple_SET_ITEM(found.get(), i, value);
    }
    *values = found.release();
    return 1;
}

// Builds the dict for `**rest` in a mapping pattern: a copy of the subject without the keys
// already matched. Returns a new dict, or null.
PyObject *
runtime_match_rest(PyObject *subject, PyObject *keys)
{
    Ref rest(PyDict_New());
    if (!rest || PyDict_Update(rest.get(), subject) < 0) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(keys); i++) {
        // Each key was found by runtime_match_keys. A key that is missing here raises KeyError.
        if (PyObject_DelItem(rest.get(), PyTuple_GET_ITEM(keys, i)) < 0) {
            return nullptr;
        }
    }
    return rest.release();
}

// One attribute of a class pattern: a new reference, null with no error
// when the subject lacks it, null with an error for a repeated name.
static PyObject *
match_class_attribute(PyObject *subject, PyObject *type, PyObject *name, PyObject *seen)
{
    // seen is shared across the positional and keyword sub-patterns, so the same attribute named
    // twice raises TypeError.
    if (PySet_Contains(seen, name) || PySet_Add(seen, name)) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple sub-patterns for attribute %R",
                         reinterpret_cast<PyTypeObject *>(type)->tp_name, name);
        }
        return nullptr;
    }
    PyObject *value = PyObject_GetAttr(subject, name);
    // A missing attribute is a non-match rather than an error. Any other error from getattr is
    // kept.
    if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
    }
    return value;
}

// Handles a class pattern. It returns 1 with a tuple of the positional values followed by the
// keyword attribute values, 0 for no match, or -1 with an error set. The positional sub-patterns
// are mapped to names through __match_args__.
int
runtime_match_class(PyObject *subject, PyObject *type, Py_ssize_t positional, PyObject *names,
                    PyObject **values)
{
    if (!PyType_Check(type)) {
        PyErr_SetString(PyExc_TypeError, "called match pattern must be a class");
        return -1;
    }
    int instance = PyObject_IsInstance(subject, type);
    // A negative result is an error and 0 is no match, and both are returned as they are.
    if (instance <= 0) {
        return instance;
    }
    const char *type_name = reinterpret_cast<PyTypeObject *>(type)->tp_name;
    Ref seen(PySet_New(nullptr));
    Ref found(seen ? PyList_New(0) : nullptr);
    if (!found) {
        return -1;
    }
    // add gives -1 for an error, 0 for a missing attribute and 1 when the value has been appended.
    auto add = [&](PyObject *name) {
        Ref value(match_class_attribute(subject, type, name, seen.get()));
        if (!value) {
            return PyErr_Occurred() ? -1 : 0;
        }
        return PyList_Append(found.get(), value.get()) < 0 ? -1 : 1;
    };
    // __match_args__ is looked at only when there are positional sub-patterns.
    if (positional > 0) {
        bool match_self = false;
        Ref match_args(PyObject_GetAttrString(type, "__match_args__"));
        if (match_args) {
            if (!PyTuple_CheckExact(match_args.get())) {
                PyErr_Format(PyExc_TypeError, "%s.__match_args__ must be a tuple (got %s)",
                             type_name, Py_TYPE(match_args.get())->tp_name);
                return -1;
            }
        }
        else if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            // Only a type without __match_args__ matches itself.
            PyErr_Clear();
            // A type without __match_args__ counts as having an empty tuple, unless it matches
            // itself.
            match_args.reset(PyTuple_New(0));
            if (!match_args) {
                return -1;
            }
            // A type flagged to match itself accepts one positional sub-pattern, and that
            // sub-pattern receives the subject itself.
            match_self = PyType_HasFeature(reinterpret_cast<PyTypeObject *>(type),
                                           _Py_TPFLAGS_MATCH_SELF);
        }
        else {
            return -1;
        }
        // Example: __match_args__ = ("x", "y") with 3 positionals gives "accepts 2 positional
        // sub-patterns (3 given)".
        Py_ssize_t allowed = match_self ? 1 : PyTuple_GET_SIZE(match_args.get());
        if (allowed < positional) {
            PyErr_Format(PyExc_TypeError,
                         "%s() accepts %zd positional sub-pattern%s (%zd given)", type_name,
                         allowed, allowed == 1 ? "" : "s", positional);
            return -1;
        }
        if (match_self) {
            // The subject is not recorded in seen, so a keyword sub-pattern after it is checked
            // only against the other names.
            if (PyList_Append(found.get(), subject) < 0) {
                return -1;
            }
        }
        else {
            for (Py_ssize_t i = 0; i < positional; i++) {
                PyObject *name = PyTuple_GET_ITEM(match_args.get(), i);
                // Only an exact str is accepted as a name in __match_args__.
                if (!PyUnicode_CheckExact(name)) {
                    PyErr_Format(PyExc_TypeError,
                                 "__match_args__ elements must be strings (got %s)",
                                 Py_TYPE(name)->tp_name);
                    return -1;
                }
                int status = add(name);
                if (status <= 0) {
                    return status;
                }
            }
        }
    }
    // Keyword names come after the positional ones, in the order the pattern gives them.
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names); i++) {
        int status = add(PyTuple_GET_ITEM(names, i));
        if (status <= 0) {
            return status;
        }
    }
    *values = PyList_AsTuple(found.get());
    return *values != nullptr ? 1 : -1;
}

// --- except* --------------------------------------------------------------------

// The interpreter's own merge (exported; declared in its internal
// pycore_pyerrors.h, which does not compile as C++). Its public wrapper
// refuses a caught exception without a traceback, which a group that an
// inner except* made anew and raised again in the same frame is.
extern "C" PyObject *_PyExc_PrepReraiseStar(PyObject *orig, PyObject *excs);

// The interpreter's check of an except* clause's type: exception classes
// (or a tuple of them), no exception group among them.
static int
check_except_star_type(PyObject *type)
{
    // All the classes are checked before any group check. Example: (ValueError, 1) gives the first
    // TypeError, even when a group class is also listed.
    static const char cannot_catch[] =
        "catching classes that do not inherit from BaseException is not allowed";
    // A single type is treated as a one-item array, so that one loop serves both forms.
    PyObject *single[] = {type};
    PyObject **classes = single;
    Py_ssize_t count = 1;
    if (PyTuple_Check(type)) {
        classes = &PyTuple_GET_ITEM(type, 0);
        count = PyTuple_GET_SIZE(type);
    }
    for (Py_ssize_t i = 0; i < count; i++) {
        if (!PyExceptionClass_Check(classes[i])) {
            PyErr_SetString(PyExc_TypeError, cannot_catch);
            return -1;
        }
    }
    for (Py_ssize_t i = 0; i < count; i++) {
        // This also catches ExceptionGroup and any other subclass of BaseExceptionGroup.
        int group = PyObject_IsSubclass(classes[i], PyExc_BaseExceptionGroup);
        if (group < 0) {
            return -1;
        }
        if (group) {
            PyErr_SetString(PyExc_TypeError,
                            "catching ExceptionGroup with except* is not allowed. "
                            "Use except instead.");
            return -1;
        }
    }
    return 0;
}

// Matches one except* clause against *rest, the part of the group not yet handled. On a match it
// returns 1. In that case *match gets a new reference to the matching group, *rest is replaced by
// what remains (None if nothing does), and the match becomes the handled exception. It returns 0
// for no match and -1 on error.
int
runtime_except_star_match(PyObject **rest, PyObject *type, PyObject **match)
{
    // The clause's type is checked even when nothing remains to match, so an invalid clause always
    // fails.
    if (check_except_star_type(type) < 0) {
        return -1;
    }
    PyObject *exc = *rest;
    // Once earlier clauses have taken everything, *rest is None and nothing more matches.
    if (Py_IsNone(exc)) {
        return 0;
    }
    if (PyErr_GivenExceptionMatches(exc, type)) {
        if (PyObject_TypeCheck(exc,
                               reinterpret_cast<PyTypeObject *>(PyExc_BaseExceptionGroup))) {
            *match = Py_NewRef(exc);
        }
        else {
            // A naked exception is wrapped in a group of its own.
            *match = PyObject_CallFunction(PyExc_BaseExceptionGroup, "s(O)", "", exc);
            // The single exception is wrapped in a group with an empty message.
            if (*match == nullptr) {
                return -1;
            }
        }
        // Everything matched, so None is all that is left for later clauses.
        Py_SETREF(*rest, Py_NewRef(Py_None));
    }
    else if (PyObject_TypeCheck(exc,
                                reinterpret_cast<PyTypeObject *>(PyExc_BaseExceptionGroup))) {
        // split(type) must give a pair: the part that matches, and the rest.
        Ref pair(PyObject_CallMethod(exc, "split", "(O)", type));
        if (!pair) {
            return -1;
        }
        if (!PyTuple_CheckExact(pair.get())) {
            PyErr_Format(PyExc_TypeError, "%.200s.split must return a tuple, not %.200s",
                         Py_TYPE(exc)->tp_name, Py_TYPE(pair.get())->tp_name);
            return -1;
        }
        if (PyTuple_GET_SIZE(pair.get()) != 2) {
            PyErr_Format(PyExc_TypeError,
                         "%.200s.split must return a 2-tuple, got tuple of size %zd",
                         Py_TYPE(exc)->tp_name, PyTuple_GET_SIZE(pair.get()));
            return -1;
        }
        PyObject *matched = PyTuple_GET_ITEM(pair.get(), 0);
        // No part of the group matches. *rest is left as it was, and *match is not written.
        if (Py_IsNone(matched)) {
            return 0;
        }
        *match = Py_NewRef(matched);
        // The remainder, which may be None, replaces *rest. The old *rest is released.
        Py_SETREF(*rest, Py_NewRef(PyTuple_GET_ITEM(pair.get(), 1)));
    }
    else {
        // A plain exception that does not match leaves everything unchanged.
        return 0;
    }
    // The match is set as the handled exception, so a bare `raise` inside the clause raises it.
    PyErr_SetHandledException(*match);
    return 1;
}

// Finishes a try with except* clauses. rest, the part no clause matched (possibly None), is
// appended to raised, the list of what the clauses raised. _PyExc_PrepReraiseStar then merges that
// list with the original exception, and its result is returned as it is.
PyObject *
runtime_except_star_outcome(PyObject *exc, PyObject *raised, PyObject *rest)
{
    if (PyList_Append(raised, rest) < 0) {
        return nullptr;
    }
    return _PyExc_PrepReraiseStar(exc, raised);
}

// --- Type parameters and type aliases --------------------------------------------
// The interpreter's own makers of these objects are not exported. They are
// made with the public constructors, and then their lazy evaluators (a
// TypeVar's bound and constraints, an alias's value) are set in the structs,
// whose layouts are the interpreter's; each is checked on probes before the
// first write, and a layout that does not hold refuses instead.

namespace {

// Mirrors the interpreter's TypeVar struct. It is used only after type_var_layout_holds has
// confirmed the layout. Only evaluate_bound and evaluate_constraints are written through it.
struct type_var_object {
    PyObject ob_base;
    PyObject *name;
    PyObject *bound;
    PyObject *evaluate_bound;
    PyObject *constraints;
    PyObject *evaluate_constraints;
    bool covariant;
    bool contravariant;
    bool infer_variance;
};

// Mirrors the interpreter's TypeAliasType struct. It is used only after type_alias_layout_holds
// has confirmed the layout. Only value and compute_value are written through it.
struct type_alias_object {
    PyObject ob_base;
    PyObject *name;
    PyObject *type_params;
    PyObject *compute_value;
    PyObject *value;
    PyObject *module;
};

// Indexes makers and the list of names. runtime_make_type_param receives these values as an int.
enum maker_kind {
    MAKE_TYPE_VAR,
    MAKE_PARAM_SPEC,
    MAKE_TYPE_VAR_TUPLE,
    MAKE_TYPE_ALIAS,
    MAKER_COUNT
};

// Borrowed from _typing, which the interpreter holds for its life; null
// until the first use has checked the layouts.
PyObject *makers[MAKER_COUNT];

// Whether TypeVar's struct is the one above. 1, 0, or -1 with an exception set.
int
type_var_layout_holds(PyObject *type_var)
{
    // A different instance size already means the fields cannot all be where this struct puts
    // them.
    if (reinterpret_cast<PyTypeObject *>(type_var)->tp_basicsize != sizeof(type_var_object)) {
        return 0;
    }
    Ref name(PyUnicode_FromString("probe"));
    if (!name) {
        return -1;
    }
    // The probe is TypeVar("probe", infer_variance=True). Only the name and the infer_variance
    // flag are set, so every other field must come out null or false.
    Ref kwargs(Py_BuildValue("{sO}", "infer_variance", Py_True));
    Ref args(Py_BuildValue("(O)", name.get()));
    if (!kwargs || !args) {
        return -1;
    }
    Ref plain(PyObject_Call(type_var, args.get(), kwargs.get()));
    if (!plain) {
        return -1;
    }
    auto *made = reinterpret_cast<type_var_object *>(plain.get());
    // The name is compared by identity, because the constructor stores the string object it was
    // given.
    if (!Py_IS_TYPE(plain.get(), reinterpret_cast<PyTypeObject *>(type_var)) ||
        made->name != name.get() || made->bound != nullptr || made->evaluate_bound != nullptr ||
        made->constraints != nullptr || made->evaluate_constraints != nullptr ||
        made->covariant || made->contravariant || !made->infer_variance) {
        return 0;
    }
    // A second probe, TypeVar("probe", int, str), fills constraints and clears infer_variance. It
    // checks the slots the first probe left empty.
    Ref constrained(
        PyObject_CallFunction(type_var, "OOO", name.get(), &PyLong_Type, &PyUnicode_Type));
    if (!constrained) {
        return -1;
    }
    made = reinterpret_cast<type_var_object *>(constrained.get());
    // Only the first constraint is compared by identity. The tuple's exact type and its size of 2
    // guard the rest.
    if (made->bound != nullptr || made->evaluate_constraints != nullptr ||
        made->constraints == nullptr || !PyTuple_CheckExact(made->constraints) ||
        PyTuple_GET_SIZE(made->constraints) != 2 ||
        PyTuple_GET_ITEM(made->constraints, 0) != reinterpret_cast<PyObject *>(&PyLong_Type) ||
        made->infer_variance) {
        return 0;
    }
    return 1;
}

// Whether TypeAliasType's struct is the one above. 1, 0, or -1 with an exception set.
int
type_alias_layout_holds(PyObject *type_alias)
{
    if (reinterpret_cast<PyTypeObject *>(type_alias)->tp_basicsize !=
        sizeof(type_alias_object)) {
        return 0;
    }
    // A fresh object as the value, so that finding the same object in the value field can only
    // mean the field is right.
    Ref value(PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type)));
    if (!value) {
        return -1;
    }
    Ref params(PyTuple_New(0));
    if (!params) {
        return -1;
    }
    Ref kwargs(Py_BuildValue("{sO}", "type_params", params.get()));
    Ref args(Py_BuildValue("(sO)", "probe", value.get()));
    if (!kwargs || !args) {
        return -1;
    }
    // The probe is TypeAliasType("probe", value, type_params=()). The value should be stored
    // directly, with no evaluator.
    Ref probe(PyObject_Call(type_alias, args.get(), kwargs.get()));
    if (!probe) {
        return -1;
    }
    auto *alias = reinterpret_cast<type_alias_object *>(probe.get());
    // The checks reduce to 1 or 0. A bool converts to exactly those values.
    return Py_IS_TYPE(probe.get(), reinterpret_cast<PyTypeObject *>(type_alias)) &&
           alias->value == value.get() && alias->compute_value == nullptr &&
           alias->type_params == params.get() && alias->name != nullptr &&
           PyUnicode_Check(alias->name) &&
           PyUnicode_CompareWithASCIIString(alias->name, "probe") == 0;
}

// The maker of `kind`, the layouts checked on the first call. Borrowed, or
// null with an exception set.
PyObject *
type_param_maker(maker_kind kind)
{
    // Set only after a full success, so a failure leaves every entry null and the next call starts
    // over.
    if (makers[kind] != nullptr) {
        return makers[kind];
    }
    Ref typing(PyImport_ImportModule("_typing"));
    if (!typing) {
        return nullptr;
    }
    static const char *const names[MAKER_COUNT] = {"TypeVar", "ParamSpec", "TypeVarTuple",
                                                   "TypeAliasType"};
    PyObject *found[MAKER_COUNT];
    for (int i = 0; i < MAKER_COUNT; i++) {
        // An error from the attribute lookup is returned as it is.
        Ref type(PyObject_GetAttrString(typing.get(), names[i]));
        if (!type) {
            return nullptr;
        }
        if (!PyType_Check(type.get())) {
            PyErr_Format(PyExc_SystemError, "_typing.%s is not a type", names[i]);
            return nullptr;
        }
        // The Ref releases its own reference at the end of the iteration, and the pointer stays
        // valid because the module's attribute still holds the type.
        found[i] = type.get(); // the module holds it
    }
    // TypeAliasType is probed only after TypeVar's layout has held.
    int holds = type_var_layout_holds(found[MAKE_TYPE_VAR]);
    if (holds > 0) {
        holds = type_alias_layout_holds(found[MAKE_TYPE_ALIAS]);
    }
    if (holds < 0) {
        return nullptr;
    }
    // A layout mismatch is a SystemError, and nothing is cached.
    if (holds == 0) {
        PyErr_SetString(PyExc_SystemError,
                        "type parameters cannot be made by compiled code: this "
                        "interpreter's TypeVar or TypeAliasType is not laid out as expected");
        return nullptr;
    }
    // All four makers are stored together, so the cache is never half filled.
    for (int i = 0; i < MAKER_COUNT; i++) {
        makers[i] = found[i];
    }
    return makers[kind];
}

// The interpreter gives a type parameter no module of its own: __module__
// is its type's ("typing"). The constructor set the caller's; it goes.
// 0, or -1 with an exception set.
int
forget_module(PyObject *made)
{
    // PyObject_GenericGetDict returns the instance's own __dict__ as a new reference.
    Ref dict(PyObject_GenericGetDict(made, nullptr));
    if (!dict) {
        return -1;
    }
    PyObject *key = PyUnicode_FromString("__module__");
    if (key == nullptr) {
        return -1;
    }
    Ref name(key);
    // PyDict_Contains returns 0 when the key is absent, which counts as done, and -1 on error,
    // which is passed on.
    int found = PyDict_Contains(dict.get(), key);
    if (found <= 0) {
        return found;
    }
    return PyDict_DelItem(dict.get(), key);
}

} // namespace

// Makes a TypeVar, ParamSpec or TypeVarTuple named name. The kind must be one of those three
// values of maker_kind. For a TypeVar, the lazy evaluators of its bound and constraints are then
// stored, and either may be null. Returns a new reference, or null.
PyObject *
runtime_make_type_param(int kind, PyObject *name, PyObject *evaluate_bound,
                        PyObject *evaluate_constraints)
{
    PyObject *maker = type_param_maker(static_cast<maker_kind>(kind));
    if (maker == nullptr) {
        return nullptr;
    }
    Ref args(PyTuple_Pack(1, name));
    if (!args) {
        return nullptr;
    }
    // Type parameters infer their variance; a TypeVarTuple has none.
    Ref kwargs(kind == MAKE_TYPE_VAR_TUPLE ? nullptr
                                           : Py_BuildValue("{sO}", "infer_variance", Py_True));
    // Only a kind that uses keywords can fail to build them. For a TypeVarTuple, kwargs is null by
    // design.
    if (kind != MAKE_TYPE_VAR_TUPLE && !kwargs) {
        return nullptr;
    }
    // Called as maker(name) or maker(name, infer_variance=True).
    PyObject *made = PyObject_Call(maker, args.get(), kwargs.get());
    if (made == nullptr || forget_module(made) < 0) {
        Py_XDECREF(made);
        return nullptr;
    }
    // A ParamSpec or TypeVarTuple takes no evaluators, and the two passed in are ignored.
    if (kind != MAKE_TYPE_VAR) {
        return made;
    }
    auto *type_var = reinterpret_cast<type_var_object *>(made);
    // Replaces whatever the constructor stored there, which the layout probe found to be null for
    // an unbounded TypeVar.
    Py_XSETREF(type_var->evaluate_bound, Py_XNewRef(evaluate_bound));
    Py_XSETREF(type_var->evaluate_constraints, Py_XNewRef(evaluate_constraints));
    return made;
}

// Builds the Generic[...] base of a class with type parameters. typing._GenericAlias is called
// with Generic and the parameters, after each TypeVarTuple is wrapped in Unpack. Example: (T, Ts)
// becomes (T, Unpack[Ts]).
PyObject *
runtime_subscript_generic(PyObject *params)
{
    PyObject *typing = PyImport_ImportModule("typing");
    if (typing == nullptr) {
        return nullptr;
    }
    Ref module(typing);
    // The TypeVarTuple type comes from the checked makers. It is borrowed, and used only for the
    // exact type test below.
    PyObject *type_var_tuple = type_param_maker(MAKE_TYPE_VAR_TUPLE);
    if (type_var_tuple == nullptr) {
        return nullptr;
    }
    // A TypeVarTuple goes to Generic unpacked.
    Ref unpacked(PyTuple_New(PyTuple_GET_SIZE(params)));
    if (!unpacked) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(params); i++) {
        PyObject *param = PyTuple_GET_ITEM(params, i);
        if (Py_IS_TYPE(param, reinterpret_cast<PyTypeObject *>(type_var_tuple))) {
            Ref unpack(PyObject_GetAttrString(typing, "Unpack"));
            if (!unpack) {
                return nullptr;
            }
            // Unpack[param] gives a new reference, which the tuple takes over.
            param = PyObject_GetItem(unpack.get(), param);
            if (param == nullptr) {
                return nullptr;
            }
        }
        else {
            // The tuple's SET_ITEM steals a reference, so an unchanged parameter needs one of its
            // own.
            Py_INCREF(param);
        }
        PyTuple_SET_ITEM(unpacked.get(), i, param);
    }
    Ref generic(PyObject_GetAttrString(typing, "Generic"));
    Ref alias(PyObject_GetAttrString(typing, "_GenericAlias"));
    if (!generic || !alias) {
        return nullptr;
    }
    return PyObject_CallFunctionObjArgs(alias.get(), generic.get(), unpacked.get(), nullptr);
}

// Makes the object for a `type` statement. TypeAliasType is given None as its value, then the
// value is cleared and compute_value is stored so that the value is computed later. type_params
// may be null, meaning none. Returns a new reference, or null.
PyObject *
runtime_make_type_alias(PyObject *name, PyObject *type_params, PyObject *compute_value)
{
    PyObject *maker = type_param_maker(MAKE_TYPE_ALIAS);
    if (maker == nullptr) {
        return nullptr;
    }
    // None stands in as the value the constructor requires. It is removed again right after
    // construction.
    Ref args(PyTuple_Pack(2, name, Py_None));
    if (!args) {
        return nullptr;
    }
    Ref kwargs(type_params == nullptr ? nullptr
                                      : Py_BuildValue("{sO}", "type_params", type_params));
    if (type_params != nullptr && !kwargs) {
        return nullptr;
    }
    PyObject *made = PyObject_Call(maker, args.get(), kwargs.get());
    if (made == nullptr) {
        return nullptr;
    }
    auto *alias = reinterpret_cast<type_alias_object *>(made);
    // The value is cleared, so it is computed later through compute_value.
    Py_CLEAR(alias->value);
    Py_XSETREF(alias->compute_value, Py_NewRef(compute_value));
    return made;
}

// Replaces the function's type parameters with params, keeping a new reference to them. The object
// is cast unchecked to PyFunctionObject. The function always returns 0.
int
runtime_set_type_params(PyObject *function, PyObject *params)
{
    auto *base = reinterpret_cast<PyFunctionObject *>(function);
    Py_XSETREF(base->func_typeparams, Py_NewRef(params));
    return 0;
}
