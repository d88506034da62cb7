// Argument binding: a call's arguments into the slots of its frame, checked
// in the order the interpreter checks them, so that a call with several
// faults reports the one a Python function would report. The common call
// binds inline (internal.h); this is the rest.
#include "runtime/internal.h"

#include "ground/objects.h"

namespace {

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": the interpreter's list of names.
PyObject *
join_names(PyObject *names)
{
    // The names arrive already quoted by repr, so only the separators are added here; with one
    // name the list item itself is returned as a new reference.
    Py_ssize_t count = PyList_GET_SIZE(names);
    if (count == 1) {
        return Py_NewRef(PyList_GET_ITEM(names, 0));
    }
    if (count == 2) {
        return PyUnicode_FromFormat("%U and %U", PyList_GET_ITEM(names, 0),
                                    PyList_GET_ITEM(names, 1));
    }
    // Three or more names: the last two go into a tail with the serial comma, and the rest are
    // joined by ", " in front of it. With four names this gives "'a', 'b'" plus ", 'c', and 'd'".
    PyObject *tail = PyUnicode_FromFormat(", %U, and %U", PyList_GET_ITEM(names, count - 2),
                                          PyList_GET_ITEM(names, count - 1));
    if (tail == nullptr) {
        return nullptr;
    }
    Ref head_names(PyList_GetSlice(names, 0, count - 2));
    Ref comma(PyUnicode_FromString(", "));
    if (!head_names || !comma) {
        Py_DECREF(tail);
        return nullptr;
    }
    Ref head(PyUnicode_Join(comma.get(), head_names.get()));
    if (!head) {
        Py_DECREF(tail);
        return nullptr;
    }
    PyObject *joined = PyUnicode_Concat(head.get(), tail);
    Py_DECREF(tail);
    return joined;
}

// Missing positional parameters [0, end) or keyword-only ones [start, end).
void
raise_missing(compiled_function *function, PyObject **slots, int start, Py_ssize_t end,
              bool positional)
{
    // Collects the repr of each parameter in the range whose slot is still empty. On a failed repr
    // or append it returns with that error set, and the caller's -1 reports it.
    Ref names(PyList_New(0));
    if (!names) {
        return;
    }
    PyObject *varnames = function->code->co_localsplusnames;
    for (Py_ssize_t i = start; i < end; i++) {
        if (slots[i] != nullptr) {
            continue;
        }
        Ref name(PyObject_Repr(PyTuple_GET_ITEM(varnames, i)));
        if (!name || PyList_Append(names.get(), name.get()) < 0) {
            return;
        }
    }
    Py_ssize_t count = PyList_GET_SIZE(names.get());
    Ref joined(join_names(names.get()));
    if (!joined) {
        return;
    }
    // For example, with b and c unbound this gives "f() missing 2 required positional arguments:
    // 'b' and 'c'".
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required %s argument%s: %U",
                 function->base.func_qualname, count,
                 positional ? "positional" : "keyword-only", count == 1 ? "" : "s",
                 joined.get());
}

// Builds the interpreter's message for too many positional arguments and counts the keyword-only
// arguments already bound into it. For example, with argcount 2, one default, 3 given and one
// keyword-only bound: "f() takes from 1 to 2 positional arguments but 3 positional arguments (and
// 1 keyword-only argument) were given".
void
raise_too_many_positional(compiled_function *function, PyObject **slots, Py_ssize_t given)
{
    int argcount = function->argcount;
    Py_ssize_t kwonly_given = 0;
    for (int i = argcount; i < argcount + function->kwonlyargcount; i++) {
        if (slots[i] != nullptr) {
            kwonly_given++;
        }
    }
    PyObject *defaults = function->base.func_defaults;
    Py_ssize_t defcount = defaults == nullptr ? 0 : PyTuple_GET_SIZE(defaults);
    bool plural;
    Ref sig;
    if (defcount != 0) {
        plural = true;
        sig.reset(PyUnicode_FromFormat("from %zd to %d", argcount - defcount, argcount));
    }
    else {
        plural = argcount != 1;
        sig.reset(PyUnicode_FromFormat("%d", argcount));
    }
    if (!sig) {
        return;
    }
    Ref kwonly_sig;
    if (kwonly_given != 0) {
        kwonly_sig.reset(PyUnicode_FromFormat(
            " positional argument%s (and %zd keyword-only argument%s)", given != 1 ? "s" : "",
            kwonly_given, kwonly_given != 1 ? "s" : ""));
    }
    else {
        kwonly_sig.reset(PyUnicode_FromString(""));
    }
    if (!kwonly_sig) {
        return;
    }
    PyErr_Format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd%U %s given",
                 function->base.func_qualname, sig.get(), plural ? "s" : "", given,
                 kwonly_sig.get(), given == 1 && kwonly_given == 0 ? "was" : "were");
}

// Raises when some keyword names a positional-only parameter; 1 when it
// raised (or failed), 0 when none does.
int
raise_positional_only_as_keyword(compiled_function *function, PyObject *kwnames)
{
    Ref names(PyList_New(0));
    if (!names) {
        return 1;
    }
    PyObject *varnames = function->code->co_localsplusnames;
    Py_ssize_t kwcount = PyTuple_GET_SIZE(kwnames);
    // The outer loop runs over the parameters, so offending keywords are listed in parameter order
    // and not in call order.
    for (int k = 0; k < function->posonlyargcount; k++) {
        PyObject *posonly = PyTuple_GET_ITEM(varnames, k);
        for (Py_ssize_t i = 0; i < kwcount; i++) {
            PyObject *keyword = PyTuple_GET_ITEM(kwnames, i);
            // An identity match settles most names without calling __eq__, which could raise.
            int equal =
                keyword == posonly ? 1 : PyObject_RichCompareBool(posonly, keyword, Py_EQ);
            if (equal < 0 || (equal > 0 && PyList_Append(names.get(), keyword) < 0)) {
                return 1;
            }
        }
    }
    // No keyword names a positional-only parameter, so the caller goes on to its
    // unexpected-keyword message.
    if (PyList_GET_SIZE(names.get()) == 0) {
        return 0;
    }
    Ref comma(PyUnicode_FromString(", "));
    if (!comma) {
        return 1;
    }
    Ref joined(PyUnicode_Join(comma.get(), names.get()));
    if (!joined) {
        return 1;
    }
    // The keywords are joined unquoted inside one pair of quotes, for example 'a, b'.
    PyErr_Format(PyExc_TypeError,
                 "%U() got some positional-only arguments passed as keyword arguments: '%U'",
                 function->base.func_qualname, joined.get());
    return 1;
}

// The slot of the parameter a keyword names, -1 when none, -2 on error.
Py_ssize_t
keyword_slot(compiled_function *function, PyObject *keyword)
{
    // Reads the name tuple's item array directly, so each pass below is a plain indexed scan.
    PyObject *const *varnames = &PyTuple_GET_ITEM(function->code->co_localsplusnames, 0);
    int end = function->argcount + function->kwonlyargcount;
    // Names are interned as a rule: identity finds them almost always.
    for (int j = function->posonlyargcount; j < end; j++) {
        if (varnames[j] == keyword) {
            return j;
        }
    }
    for (int j = function->posonlyargcount; j < end; j++) {
        int equal = PyObject_RichCompareBool(keyword, varnames[j], Py_EQ);
        if (equal != 0) {
            // A nonzero result ends the scan: positive means a match, and negative is an error
            // from the comparison.
            return equal > 0 ? j : -2;
        }
    }
    return -1;
}

} // namespace

// The keyword-only defaults looked up one by one as the interpreter looks
// them up, for the parameters no keyword gave; kept for later calls when
// every one was looked up and found, and the lookups changed nothing.
int
compiled_look_up_keyword_only_defaults(compiled_function *function, PyObject **slots)
{
    const int argcount = function->argcount;
    const int total = argcount + function->kwonlyargcount;
    PyObject *kwdefaults = function->base.func_kwdefaults;
    // Cleared before any lookup, so a failure or an incomplete lookup leaves no cached defaults
    // behind.
    function->kwdefaults_seen = nullptr;
    // Taken before the lookups, because PyDict_GetItemWithError can run a key's __eq__, which may
    // change the dict.
    uint64_t version = kwdefaults != nullptr ? compiled_dict_version(kwdefaults) : 0;
    PyObject *varnames = function->code->co_localsplusnames;
    bool complete = true;
    bool missing = false;
    for (int i = argcount; i < total; i++) {
        // A keyword gave this one, so its kwdefault_values entry is not filled, and the set is not
        // kept.
        if (slots[i] != nullptr) {
            complete = false;
            continue;
        }
        PyObject *value = nullptr;
        if (kwdefaults != nullptr) {
            value = PyDict_GetItemWithError(kwdefaults, PyTuple_GET_ITEM(varnames, i));
            if (value == nullptr && PyErr_Occurred()) {
                return -1;
            }
        }
        if (value == nullptr) {
            missing = true;
            continue;
        }
        // The borrowed value is recorded for later calls. It is kept only if the check below finds
        // the dict unchanged.
        function->kwdefault_values[i - argcount] = value;
        slots[i] = Py_NewRef(value);
    }
    if (missing) {
        // Every keyword-only slot still empty is listed, both those with no default and any
        // without a dict.
        raise_missing(function, slots, argcount, total, false);
        return -1;
    }
    if (complete && compiled_dict_version(kwdefaults) == version) {
        function->kwdefaults_seen = kwdefaults;
        function->kwdefaults_version = version;
    }
    return 0;
}

// Binds a call's arguments into the empty slots as new references: the
// parameters in co_varnames order, the *args tuple, the **kwargs dict. On
// failure what was bound stays in the slots for the caller to release.
int
compiled_bind_arguments(compiled_function *function, PyObject **slots, PyObject *const *args,
                        Py_ssize_t nargs, PyObject *kwnames)
{
    const int argcount = function->argcount;
    const int total = argcount + function->kwonlyargcount;
    const int flags = function->code_flags;

    // The dict is made first and stored in its slot at once, so any later failure leaves it where
    // the caller releases it.
    PyObject *kwdict = nullptr;
    if (flags & CO_VARKEYWORDS) {
        kwdict = PyDict_New();
        if (kwdict == nullptr) {
            return -1;
        }
        // The **kwargs slot follows the *args slot when there is one: total + 1, otherwise total.
        slots[total + ((flags & CO_VARARGS) ? 1 : 0)] = kwdict;
    }

    // Only the first argcount positional arguments go to parameters. Any extra ones go to *args or
    // fail at the check below.
    Py_ssize_t positional = nargs < argcount ? nargs : argcount;
    for (Py_ssize_t i = 0; i < positional; i++) {
        slots[i] = Py_NewRef(args[i]);
    }
    if (flags & CO_VARARGS) {
        PyObject *rest = PyTuple_New(nargs - positional);
        if (rest == nullptr) {
            return -1;
        }
        for (Py_ssize_t i = positional; i < nargs; i++) {
            PyTuple_SET_ITEM(rest, i - positional, Py_NewRef(args[i]));
        }
        slots[total] = rest;
    }

    // Keyword values follow the positional ones in args, in the order of kwnames.
    if (kwnames != nullptr) {
        Py_ssize_t kwcount = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t i = 0; i < kwcount; i++) {
            PyObject *keyword = PyTuple_GET_ITEM(kwnames, i);
            PyObject *value = args[nargs + i];
            if (!PyUnicode_Check(keyword)) {
                PyErr_Format(PyExc_TypeError, "%U() keywords must be strings",
                             function->base.func_qualname);
                return -1;
            }
            Py_ssize_t slot = keyword_slot(function, keyword);
            if (slot == -2) {
                return -1;
            }
            if (slot == -1) {
                if (kwdict == nullptr) {
                    // A keyword naming a positional-only parameter gets the interpreter's more
                    // specific message in preference to "unexpected keyword".
                    if (function->posonlyargcount != 0 &&
                        raise_positional_only_as_keyword(function, kwnames)) {
                        return -1;
                    }
                    PyErr_Format(PyExc_TypeError,
                                 "%U() got an unexpected keyword argument '%S'",
                                 function->base.func_qualname, keyword);
                    return -1;
                }
                if (PyDict_SetItem(kwdict, keyword, value) < 0) {
                    return -1;
                }
                continue;
            }
            // The slot was filled by a positional argument or by an earlier keyword.
            if (slots[slot] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'",
                             function->base.func_qualname, keyword);
                return -1;
            }
            slots[slot] = Py_NewRef(value);
        }
    }

    // This check comes after the keywords, so their errors take precedence over an excess of
    // positional arguments, as in the interpreter.
    if (nargs > argcount && !(flags & CO_VARARGS)) {
        raise_too_many_positional(function, slots, nargs);
        return -1;
    }

    // Defaults as they are now: __defaults__ may have been written since.
    if (nargs < argcount) {
        PyObject *defaults = function->base.func_defaults;
        Py_ssize_t defcount = defaults == nullptr ? 0 : PyTuple_GET_SIZE(defaults);
        // For example, with 3 parameters and 2 defaults, first_default is 1: only slot 0 is
        // required.
        Py_ssize_t first_default = argcount - defcount;
        // Required parameters past the positional arguments must have come by keyword. At the
        // first empty one, all the empty ones are reported together.
        for (Py_ssize_t i = nargs; i < first_default; i++) {
            if (slots[i] == nullptr) {
                raise_missing(function, slots, 0, first_default, true);
                return -1;
            }
        }
        // Skips the defaults for slots filled positionally. With argcount 3, defcount 2 and nargs
        // 2, i starts at 1, so only slot 2 may take defaults[1].
        Py_ssize_t i = positional > first_default ? positional - first_default : 0;
        for (; i < defcount; i++) {
            if (slots[first_default + i] == nullptr) {
                slots[first_default + i] = Py_NewRef(PyTuple_GET_ITEM(defaults, i));
            }
        }
    }

    // Without keyword-only parameters the binding is complete. Otherwise their defaults fill what
    // no keyword gave, and any still missing is reported there.
    if (function->kwonlyargcount == 0) {
        return 0;
    }
    return compiled_bind_keyword_only_defaults(function, slots);
}
