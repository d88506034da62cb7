// Compiled functions: a function object of the interpreter's layout whose
// calls run a native body in a compiled frame.
//
// The object starts with a fully initialised PyFunctionObject, so the
// function type's descriptors (__code__, __defaults__, __dict__, __name__,
// ...), its repr and its dictionary and weak-list offsets work on it as they
// do on a Python function. The type gives its own dealloc, traverse and
// clear (the base's know nothing of the fields after the prefix), its own
// __get__ (bound, it is a compiled_method), its own __doc__ member (the type
// dictionary's __doc__ would otherwise hide the function's), and __reduce__,
// so that copy and pickle treat it by reference as they treat functions.
#include "runtime/internal.h"

#include "ground/ground.h"
#include "ground/objects.h"

#include <structmember.h>

// Exported by the interpreter; declared in an internal header that does not
// compile as C++.
extern "C" int _Py_CheckRecursiveCall(PyThreadState *tstate, const char *where);

namespace {

constexpr int resumable_flags = CO_GENERATOR | CO_COROUTINE | CO_ASYNC_GENERATOR;

compiled_function *
as_function(PyObject *object)
{
    return reinterpret_cast<compiled_function *>(object);
}


PyObject *builtins_name;
PyObject *module_name;

// The builtins a function with these globals runs with (borrowed): those the
// globals name (a module gives its dictionary), else the current ones.
PyObject *
builtins_from_globals(PyObject *globals)
{
    PyObject *key = interned_string(&builtins_name, "__builtins__");
    if (key == nullptr) {
        return nullptr;
    }
    PyObject *builtins = PyDict_GetItemWithError(globals, key);
    if (builtins == nullptr && PyErr_Occurred()) {
        return nullptr;
    }
    if (builtins != nullptr && PyModule_Check(builtins)) {
        builtins = PyModule_GetDict(builtins);
    }
    if (builtins != nullptr && PyDict_Check(builtins)) {
        return builtins;
    }
    return PyEval_GetBuiltins();
}

// --- Argument binding ----------------------------------------------------------
// The checks run in the order the interpreter runs them, so that a call with
// several faults reports the one a Python function would report.

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": the interpreter's list of names.
PyObject *
join_names(PyObject *names)
{
    Py_ssize_t count = PyList_GET_SIZE(names);
    if (count == 1) {
        return Py_NewRef(PyList_GET_ITEM(names, 0));
    }
    if (count == 2) {
        return PyUnicode_FromFormat("%U and %U", PyList_GET_ITEM(names, 0),
                                    PyList_GET_ITEM(names, 1));
    }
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
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required %s argument%s: %U",
                 function->base.func_qualname, count,
                 positional ? "positional" : "keyword-only", count == 1 ? "" : "s",
                 joined.get());
}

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
    for (int k = 0; k < function->posonlyargcount; k++) {
        PyObject *posonly = PyTuple_GET_ITEM(varnames, k);
        for (Py_ssize_t i = 0; i < kwcount; i++) {
            PyObject *keyword = PyTuple_GET_ITEM(kwnames, i);
            int equal =
                keyword == posonly ? 1 : PyObject_RichCompareBool(posonly, keyword, Py_EQ);
            if (equal < 0 || (equal > 0 && PyList_Append(names.get(), keyword) < 0)) {
                return 1;
            }
        }
    }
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
    PyErr_Format(PyExc_TypeError,
                 "%U() got some positional-only arguments passed as keyword arguments: '%U'",
                 function->base.func_qualname, joined.get());
    return 1;
}

// The slot of the parameter a keyword names, -1 when none, -2 on error.
Py_ssize_t
keyword_slot(compiled_function *function, PyObject *keyword)
{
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
            return equal > 0 ? j : -2;
        }
    }
    return -1;
}

// Every change of a dict gives it a new version, unique in the interpreter.
uint64_t
dict_version(PyObject *dict)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return reinterpret_cast<PyDictObject *>(dict)->ma_version_tag;
#pragma GCC diagnostic pop
}

// The keyword-only defaults looked up one by one as the interpreter looks
// them up, for the parameters no keyword gave; kept for later calls when
// every one was looked up and found, and the lookups changed nothing.
int
look_up_keyword_only_defaults(compiled_function *function, PyObject **slots)
{
    const int argcount = function->argcount;
    const int total = argcount + function->kwonlyargcount;
    PyObject *kwdefaults = function->base.func_kwdefaults;
    function->kwdefaults_seen = nullptr;
    uint64_t version = kwdefaults != nullptr ? dict_version(kwdefaults) : 0;
    PyObject *varnames = function->code->co_localsplusnames;
    bool complete = true;
    bool missing = false;
    for (int i = argcount; i < total; i++) {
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
        function->kwdefault_values[i - argcount] = value;
        slots[i] = Py_NewRef(value);
    }
    if (missing) {
        raise_missing(function, slots, argcount, total, false);
        return -1;
    }
    if (complete && dict_version(kwdefaults) == version) {
        function->kwdefaults_seen = kwdefaults;
        function->kwdefaults_version = version;
    }
    return 0;
}

// The keyword-only parameters no keyword gave, from __kwdefaults__ as it
// is now: as last looked up while the dict did not change since.
[[gnu::always_inline]] inline int
bind_keyword_only_defaults(compiled_function *function, PyObject **slots)
{
    PyObject *kwdefaults = function->base.func_kwdefaults;
    if (kwdefaults == nullptr || kwdefaults != function->kwdefaults_seen ||
        dict_version(kwdefaults) != function->kwdefaults_version) [[unlikely]] {
        return look_up_keyword_only_defaults(function, slots);
    }
    PyObject **cached = function->kwdefault_values;
    PyObject **kwonly = slots + function->argcount;
    for (int i = 0; i < function->kwonlyargcount; i++) {
        if (kwonly[i] == nullptr) {
            kwonly[i] = Py_NewRef(cached[i]);
        }
    }
    return 0;
}

// Binds a call's arguments into the empty slots as new references: the
// parameters in co_varnames order, the *args tuple, the **kwargs dict. On
// failure what was bound stays in the slots for the caller to release.
int
bind_arguments(compiled_function *function, PyObject **slots, PyObject *const *args,
               Py_ssize_t nargs, PyObject *kwnames)
{
    const int argcount = function->argcount;
    const int total = argcount + function->kwonlyargcount;
    const int flags = function->code_flags;

    PyObject *kwdict = nullptr;
    if (flags & CO_VARKEYWORDS) {
        kwdict = PyDict_New();
        if (kwdict == nullptr) {
            return -1;
        }
        slots[total + ((flags & CO_VARARGS) ? 1 : 0)] = kwdict;
    }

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
            if (slots[slot] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'",
                             function->base.func_qualname, keyword);
                return -1;
            }
            slots[slot] = Py_NewRef(value);
        }
    }

    if (nargs > argcount && !(flags & CO_VARARGS)) {
        raise_too_many_positional(function, slots, nargs);
        return -1;
    }

    // Defaults as they are now: __defaults__ may have been written since.
    if (nargs < argcount) {
        PyObject *defaults = function->base.func_defaults;
        Py_ssize_t defcount = defaults == nullptr ? 0 : PyTuple_GET_SIZE(defaults);
        Py_ssize_t first_default = argcount - defcount;
        for (Py_ssize_t i = nargs; i < first_default; i++) {
            if (slots[i] == nullptr) {
                raise_missing(function, slots, 0, first_default, true);
                return -1;
            }
        }
        Py_ssize_t i = positional > first_default ? positional - first_default : 0;
        for (; i < defcount; i++) {
            if (slots[first_default + i] == nullptr) {
                slots[first_default + i] = Py_NewRef(PyTuple_GET_ITEM(defaults, i));
            }
        }
    }

    return function->kwonlyargcount > 0 ? bind_keyword_only_defaults(function, slots) : 0;
}

// The call's arguments and the closure's cells into the frame's empty slots,
// as new references. On failure what was bound stays in the slots for the
// caller to release. Inline: it is most of a call.
[[gnu::always_inline]] inline int
bind_call(compiled_function *function, PyObject **slots, PyObject *const *args,
          Py_ssize_t nargs, PyObject *kwnames)
{
    // The common call: every positional parameter given, no keywords.
    if (kwnames == nullptr && nargs == function->argcount &&
        !(function->code_flags & (CO_VARARGS | CO_VARKEYWORDS))) [[likely]] {
        for (Py_ssize_t i = 0; i < nargs; i++) {
            slots[i] = Py_NewRef(args[i]);
        }
        if (function->kwonlyargcount > 0 && bind_keyword_only_defaults(function, slots) < 0) {
            return -1;
        }
    }
    else if (bind_arguments(function, slots, args, nargs, kwnames) < 0) {
        return -1;
    }
    PyObject *closure = function->base.func_closure;
    for (int i = 0; i < function->nfree; i++) {
        slots[function->nlocals + i] = Py_NewRef(PyTuple_GET_ITEM(closure, i));
    }
    return 0;
}

// --- Calls -----------------------------------------------------------------------

// The code object the call's frame shows: __code__, unless an assignment put
// there one whose slots do not line up with the body's (the interpreter
// reads the frame's locals and free-variable cells by its code).
PyCodeObject *
frame_code(compiled_function *function)
{
    auto *current = reinterpret_cast<PyCodeObject *>(function->base.func_code);
    if (current == function->code ||
        (current->co_nlocals == function->nlocals && current->co_ncellvars == 0 &&
         current->co_nfreevars == function->nfree)) {
        return current;
    }
    return function->code;
}

int
check_not_cleared(compiled_function *function)
{
    // The collector may clear a function in a cycle before something in the
    // same cycle calls it.
    if (function->base.func_globals == nullptr) {
        PyErr_Format(PyExc_RuntimeError, "compiled function %R called after it was cleared",
                     function->base.func_qualname);
        return -1;
    }
    return 0;
}

// Called with the call's own reference to the frame, which it releases. An
// idle cached frame keeps only its code; one that somebody kept keeps its
// locals and stops being the cache's.
void
release_frame(compiled_function *function, compiled_frame *frame)
{
    if (function->frame_cache == frame) {
        if (Py_REFCNT(frame) == 2) {
            compiled_frame_clear(frame);
        }
        else {
            function->frame_cache = nullptr;
            Py_DECREF(frame);
        }
    }
    Py_DECREF(frame);
}

// A generator, coroutine or async generator function: the arguments go into a
// frame of the new object's own, and nothing runs yet. The function's idle
// frame serves when it has one: a generator that finished gave it back.
PyObject *
start_resumable(compiled_function *function, PyObject *const *args, Py_ssize_t nargs,
                PyObject *kwnames)
{
    PyCodeObject *code = frame_code(function);
    compiled_frame *frame = function->frame_cache;
    if (frame != nullptr && Py_REFCNT(frame) == 1 && frame->data.f_code == code) {
        function->frame_cache = nullptr; // the generator's reference now
        compiled_frame_attach(frame, reinterpret_cast<PyObject *>(function));
    }
    else {
        frame =
            compiled_frame_new(reinterpret_cast<PyObject *>(function), code, function->nslots);
        if (frame == nullptr) {
            return nullptr;
        }
    }
    if (bind_call(function, frame->data.localsplus, args, nargs, kwnames) < 0) {
        Py_DECREF(frame);
        return nullptr;
    }
    return compiled_generator_new(function, frame);
}

// The call of a body while a profiler or tracer listens: its start and end
// events around it.
PyObject *
run_monitored(PyThreadState *tstate, compiled_function *function, compiled_frame *frame)
{
    PyObject *result = nullptr;
    if (compiled_monitor_enter(tstate, &frame->data, PY_MONITORING_EVENT_PY_START) == 0) {
        result = function->def->body(reinterpret_cast<PyObject *>(frame));
    }
    if (result == nullptr) {
        compiled_frame_add_traceback(frame);
    }
    return compiled_monitor_leave(tstate, &frame->data, result);
}

PyObject *
function_vectorcall(PyObject *callable, PyObject *const *args, size_t nargsf, PyObject *kwnames)
{
    compiled_function *function = as_function(callable);
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (check_not_cleared(function) < 0) {
        return nullptr;
    }
    if (function->code_flags & resumable_flags) {
        return start_resumable(function, args, nargs, kwnames);
    }

    PyCodeObject *code = frame_code(function);
    compiled_frame *frame = function->frame_cache;
    if (frame != nullptr && Py_REFCNT(frame) == 1 && frame->data.f_code == code) [[likely]] {
        compiled_frame_attach(frame, callable);
    }
    else {
        frame = compiled_frame_new(callable, code, function->nslots);
        if (frame == nullptr) {
            return nullptr;
        }
        // The frame a caller further up still runs in stays alive by its
        // call's reference.
        Py_XSETREF(function->frame_cache, frame);
    }
    Py_INCREF(frame); // the call's reference
    if (bind_call(function, frame->data.localsplus, args, nargs, kwnames) < 0) {
        release_frame(function, frame);
        return nullptr;
    }

    PyThreadState *tstate = PyThreadState_Get();
    compiled_frame_push(tstate, frame);
    PyObject *result = nullptr;
    // Py_EnterRecursiveCall and Py_LeaveRecursiveCall, on the thread state
    // at hand. A failed check has undone its own count.
    if (tstate->c_recursion_remaining-- > 0 || _Py_CheckRecursiveCall(tstate, "") == 0) {
        if (!compiled_monitoring_active()) [[likely]] {
            result = function->def->body(reinterpret_cast<PyObject *>(frame));
            if (result == nullptr) {
                compiled_frame_add_traceback(frame);
            }
        }
        else {
            result = run_monitored(tstate, function, frame);
        }
        tstate->c_recursion_remaining++;
    }
    // Only a frame that outlives the call needs the frame below as f_back.
    bool kept = Py_REFCNT(frame) > (function->frame_cache == frame ? 2 : 1);
    compiled_frame_pop(tstate, frame, kept);
    release_frame(function, frame);
    return result;
}

// --- Type slots ------------------------------------------------------------------

int
function_clear(PyObject *self)
{
    compiled_function *function = as_function(self);
    PyFunctionObject *base = &function->base;
    base->func_version = 0;
    Py_CLEAR(base->func_globals);
    Py_CLEAR(base->func_builtins);
    Py_CLEAR(base->func_module);
    Py_CLEAR(base->func_defaults);
    Py_CLEAR(base->func_kwdefaults);
    Py_CLEAR(base->func_doc);
    Py_CLEAR(base->func_dict);
    Py_CLEAR(base->func_closure);
    Py_CLEAR(base->func_annotations);
    Py_CLEAR(base->func_typeparams);
    Py_CLEAR(function->frame_cache);
    // The code and the names stay: the descriptors assume them. Names may be
    // str subclasses in a cycle, so they become the plain empty string.
    PyObject *empty = PyUnicode_New(0, 0);
    if (empty == nullptr) {
        PyErr_Clear();
        return 0;
    }
    Py_SETREF(base->func_name, Py_NewRef(empty));
    Py_SETREF(base->func_qualname, empty);
    return 0;
}

void
function_dealloc(PyObject *self)
{
    compiled_function *function = as_function(self);
    PyObject_GC_UnTrack(self);
    if (function->base.func_weakreflist != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    function_clear(self);
    Py_DECREF(function->base.func_code);
    Py_DECREF(function->base.func_name);
    Py_DECREF(function->base.func_qualname);
    Py_DECREF(function->code);
    PyMem_Free(function->kwdefault_values);
    PyObject_GC_Del(self);
}

int
function_traverse(PyObject *self, visitproc visit, void *arg)
{
    compiled_function *function = as_function(self);
    PyFunctionObject *base = &function->base;
    Py_VISIT(base->func_code);
    Py_VISIT(base->func_globals);
    Py_VISIT(base->func_builtins);
    Py_VISIT(base->func_module);
    Py_VISIT(base->func_defaults);
    Py_VISIT(base->func_kwdefaults);
    Py_VISIT(base->func_doc);
    Py_VISIT(base->func_name);
    Py_VISIT(base->func_dict);
    Py_VISIT(base->func_closure);
    Py_VISIT(base->func_annotations);
    Py_VISIT(base->func_typeparams);
    Py_VISIT(base->func_qualname);
    Py_VISIT(function->code);
    Py_VISIT(function->frame_cache);
    return 0;
}

PyObject *
function_descr_get(PyObject *self, PyObject *instance, PyObject *)
{
    if (instance == nullptr || instance == Py_None) {
        return Py_NewRef(self);
    }
    return runtime_method_new(self, instance);
}

// Pickled and copied by reference, by __module__ and __qualname__.
PyObject *
function_reduce(PyObject *self, PyObject *)
{
    return Py_NewRef(as_function(self)->base.func_qualname);
}

// --- Construction ----------------------------------------------------------------

// `value` unless null or None; borrowed.
PyObject *
given(PyObject *value)
{
    return value == Py_None ? nullptr : value;
}

int
check_closure(PyCodeObject *code, PyObject *closure)
{
    Py_ssize_t nfree = code->co_nfreevars;
    Py_ssize_t size = 0;
    if (closure != nullptr) {
        if (!PyTuple_Check(closure)) {
            PyErr_Format(PyExc_TypeError, "closure must be a tuple, not %.200s",
                         Py_TYPE(closure)->tp_name);
            return -1;
        }
        size = PyTuple_GET_SIZE(closure);
    }
    if (size != nfree) {
        PyErr_Format(PyExc_ValueError, "%U requires closure of length %zd, not %zd",
                     code->co_name, nfree, size);
        return -1;
    }
    for (Py_ssize_t i = 0; i < size; i++) {
        PyObject *cell = PyTuple_GET_ITEM(closure, i);
        if (!Py_IS_TYPE(cell, &compiled_cell_type) && !PyCell_Check(cell)) {
            PyErr_Format(PyExc_TypeError, "closure expected cell, found %.200s",
                         Py_TYPE(cell)->tp_name);
            return -1;
        }
    }
    return 0;
}

int
check_inputs(const runtime_function_def *def, PyObject *code, PyObject *globals,
             PyObject *defaults, PyObject *kwdefaults, PyObject *closure, PyObject *annotations)
{
    if (def == nullptr || code == nullptr || globals == nullptr) {
        PyErr_BadInternalCall();
        return -1;
    }
    if (!PyCode_Check(code)) {
        PyErr_Format(PyExc_TypeError, "code must be a code object, not %.200s",
                     Py_TYPE(code)->tp_name);
        return -1;
    }
    auto *code_object = reinterpret_cast<PyCodeObject *>(code);
    if (code_object->co_ncellvars != 0) {
        PyErr_Format(PyExc_ValueError, "%U: compiled code keeps its cells in its closure",
                     code_object->co_name);
        return -1;
    }
    bool resumable = (code_object->co_flags & resumable_flags) != 0;
    if ((resumable ? (void *)def->resumable : (void *)def->body) == nullptr) {
        PyErr_Format(PyExc_ValueError, "%U: no %s body for the code's kind",
                     code_object->co_name, resumable ? "resumable" : "plain");
        return -1;
    }
    if (def->temporaries < 0) {
        PyErr_SetString(PyExc_ValueError, "negative number of temporaries");
        return -1;
    }
    if (!PyDict_Check(globals)) {
        PyErr_Format(PyExc_TypeError, "globals must be a dict, not %.200s",
                     Py_TYPE(globals)->tp_name);
        return -1;
    }
    if (defaults != nullptr && !PyTuple_Check(defaults)) {
        PyErr_Format(PyExc_TypeError, "defaults must be a tuple, not %.200s",
                     Py_TYPE(defaults)->tp_name);
        return -1;
    }
    if (kwdefaults != nullptr && !PyDict_Check(kwdefaults)) {
        PyErr_Format(PyExc_TypeError, "kwdefaults must be a dict, not %.200s",
                     Py_TYPE(kwdefaults)->tp_name);
        return -1;
    }
    // A tuple of name, value pairs is the compiler's lazy form: __annotations__
    // turns it into a dict on first read.
    if (annotations != nullptr && !PyDict_Check(annotations) &&
        !(PyTuple_CheckExact(annotations) && PyTuple_GET_SIZE(annotations) % 2 == 0)) {
        PyErr_Format(PyExc_TypeError, "annotations must be a dict, not %.200s",
                     Py_TYPE(annotations)->tp_name);
        return -1;
    }
    return check_closure(code_object, closure);
}

} // namespace

PyObject *
runtime_function_new(const runtime_function_def *def, PyObject *code, PyObject *globals,
                     PyObject *defaults, PyObject *kwdefaults, PyObject *closure, PyObject *doc,
                     PyObject *annotations)
{
    defaults = given(defaults);
    kwdefaults = given(kwdefaults);
    closure = given(closure);
    annotations = given(annotations);
    if (check_inputs(def, code, globals, defaults, kwdefaults, closure, annotations) < 0) {
        return nullptr;
    }
    auto *code_object = reinterpret_cast<PyCodeObject *>(code);
    PyObject *builtins = builtins_from_globals(globals);
    if (builtins == nullptr) {
        return nullptr;
    }
    PyObject *name_key = interned_string(&module_name, "__name__");
    if (name_key == nullptr) {
        return nullptr;
    }
    PyObject *module = PyDict_GetItemWithError(globals, name_key);
    if (module == nullptr && PyErr_Occurred()) {
        return nullptr;
    }

    PyObject **kwdefault_values = nullptr;
    if (code_object->co_kwonlyargcount > 0) {
        kwdefault_values = PyMem_New(PyObject *, code_object->co_kwonlyargcount);
        if (kwdefault_values == nullptr) {
            PyErr_NoMemory();
            return nullptr;
        }
    }
    compiled_function *function = PyObject_GC_New(compiled_function, &compiled_function_type);
    if (function == nullptr) {
        PyMem_Free(kwdefault_values);
        return nullptr;
    }
    PyFunctionObject *base = &function->base;
    base->func_globals = Py_NewRef(globals);
    base->func_builtins = Py_NewRef(builtins);
    base->func_name = Py_NewRef(code_object->co_name);
    base->func_qualname = Py_NewRef(code_object->co_qualname);
    base->func_code = Py_NewRef(code);
    base->func_defaults = Py_XNewRef(defaults);
    base->func_kwdefaults = Py_XNewRef(kwdefaults);
    base->func_closure =
        closure != nullptr && PyTuple_GET_SIZE(closure) != 0 ? Py_NewRef(closure) : nullptr;
    base->func_doc = Py_NewRef(doc != nullptr ? doc : Py_None);
    base->func_dict = nullptr;
    base->func_weakreflist = nullptr;
    base->func_module = Py_XNewRef(module);
    base->func_annotations = Py_XNewRef(annotations);
    base->func_typeparams = nullptr;
    base->vectorcall = function_vectorcall;
    base->func_version = 0;

    function->def = def;
    function->code = reinterpret_cast<PyCodeObject *>(Py_NewRef(code));
    function->frame_cache = nullptr;
    function->argcount = code_object->co_argcount;
    function->posonlyargcount = code_object->co_posonlyargcount;
    function->kwonlyargcount = code_object->co_kwonlyargcount;
    function->code_flags = code_object->co_flags;
    function->nlocals = code_object->co_nlocals;
    function->nfree = code_object->co_nfreevars;
    function->nslots = function->nlocals + function->nfree + def->temporaries;
    function->kwdefault_values = kwdefault_values;
    function->kwdefaults_seen = nullptr;
    function->kwdefaults_version = 0;
    PyObject_GC_Track(function);
    return reinterpret_cast<PyObject *>(function);
}

void
compiled_function_reuse_frame(PyObject *callable, compiled_frame *frame)
{
    compiled_function *function = as_function(callable);
    if (Py_REFCNT(frame) != 1 || function->frame_cache != nullptr ||
        function->base.func_globals == nullptr) {
        Py_DECREF(frame);
        return;
    }
    compiled_frame_clear(frame);
    // Releasing the locals ran code that may have called the function.
    if (Py_REFCNT(frame) != 1 || function->frame_cache != nullptr) {
        Py_DECREF(frame);
        return;
    }
    function->frame_cache = frame;
}

PyObject *
runtime_function_code(PyObject *function)
{
    return as_function(function)->base.func_code;
}

namespace {

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef function_members[] = {
    {"__doc__", T_OBJECT, offsetof(PyFunctionObject, func_doc), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

} // namespace

// clang-format off
PyTypeObject compiled_function_type = {
    PyVarObject_HEAD_INIT(nullptr, 0)
    "compiled_function",                        /* tp_name */
    sizeof(compiled_function),                  /* tp_basicsize */
    0,                                          /* tp_itemsize */
    function_dealloc,                           /* tp_dealloc */
    offsetof(PyFunctionObject, vectorcall),     /* tp_vectorcall_offset */
    nullptr,                                    /* tp_getattr */
    nullptr,                                    /* tp_setattr */
    nullptr,                                    /* tp_as_async */
    nullptr,                                    /* tp_repr: the function's */
    nullptr,                                    /* tp_as_number */
    nullptr,                                    /* tp_as_sequence */
    nullptr,                                    /* tp_as_mapping */
    nullptr,                                    /* tp_hash */
    PyVectorcall_Call,                          /* tp_call */
    nullptr,                                    /* tp_str */
    nullptr,                                    /* tp_getattro */
    nullptr,                                    /* tp_setattro */
    nullptr,                                    /* tp_as_buffer */
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC |
        Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_DISALLOW_INSTANTIATION,      /* tp_flags */
    nullptr,                                    /* tp_doc */
    function_traverse,                          /* tp_traverse */
    function_clear,                             /* tp_clear */
    nullptr,                                    /* tp_richcompare */
    offsetof(PyFunctionObject, func_weakreflist), /* tp_weaklistoffset */
    nullptr,                                    /* tp_iter */
    nullptr,                                    /* tp_iternext */
    function_methods,                           /* tp_methods */
    function_members,                           /* tp_members */
    nullptr,                                    /* tp_getset: the function's */
    nullptr,                                    /* tp_base: set when readied */
    nullptr,                                    /* tp_dict */
    function_descr_get,                         /* tp_descr_get */
    nullptr,                                    /* tp_descr_set */
    offsetof(PyFunctionObject, func_dict),      /* tp_dictoffset */
    nullptr,                                    /* tp_init */
    nullptr,                                    /* tp_alloc */
    nullptr,                                    /* tp_new: made by compiled code only */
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
