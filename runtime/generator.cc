// Compiled generators: the generator type. The driver it shares with
// coroutines and async generators is in resumable.cc.
#include "runtime/internal.h"

#include <cstddef>

#define Py_BUILD_CORE 1
#include <internal/pycore_list.h>
#include <internal/pycore_range.h>
#include <internal/pycore_tuple.h>
#undef Py_BUILD_CORE

namespace {

PyObject *
generator_repr(PyObject *self)
{
    return PyUnicode_FromFormat("<generator object %S at %p>", as_generator(self)->qualname,
                                self);
}

// The interpreter's `await` takes only its own generators by their code's
// CO_ITERABLE_COROUTINE; a compiled one it reaches through am_await.
PyObject *
generator_await(PyObject *self)
{
    if (compiled_generator_code_flags(as_generator(self)) & CO_ITERABLE_COROUTINE) {
        return Py_NewRef(self);
    }
    PyErr_SetString(PyExc_TypeError, "object generator can't be used in 'await' expression");
    return nullptr;
}

PyMethodDef generator_methods[] = {
    {"send", compiled_generator_send_method, METH_O, compiled_generator_send_doc},
    {"throw", runtime_fastcall<compiled_generator_throw_fast>(), METH_FASTCALL,
     compiled_generator_throw_doc},
    {"close", compiled_generator_close_method, METH_NOARGS, compiled_generator_close_doc},
    {"__sizeof__", compiled_generator_sizeof, METH_NOARGS, compiled_generator_sizeof_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef generator_getsets[] = {
    {"__name__", compiled_generator_get_name, compiled_generator_set_name,
     "name of the generator", nullptr},
    {"__qualname__", compiled_generator_get_qualname, compiled_generator_set_qualname,
     "qualified name of the generator", nullptr},
    {"gi_code", compiled_generator_get_code, nullptr, nullptr, const_cast<char *>("gi_code")},
    {"gi_frame", compiled_generator_get_frame, nullptr, nullptr,
     const_cast<char *>("gi_frame")},
    {"gi_running", compiled_generator_get_running, nullptr, nullptr, nullptr},
    {"gi_suspended", compiled_generator_get_suspended, nullptr, nullptr, nullptr},
    {"gi_yieldfrom", compiled_generator_get_delegate, nullptr,
     "object being iterated by yield from, or None", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyAsyncMethods generator_as_async = {
    generator_await,            // am_await
    nullptr,                    // am_aiter
    nullptr,                    // am_anext
    compiled_generator_am_send, // am_send
};

} // namespace

// --- The type -------------------------------------------------------------------

// On the interpreter's generator type, whose slots, methods and descriptors
// read the interpreter's generator layout: the type gives its own for every
// one of them, tp_as_async (a null one shares the base's struct and its
// am_send) and tp_weaklistoffset (zero inherits the base's) included.
PyTypeObject compiled_generator_type = {
    .ob_base = {PyObject_HEAD_INIT(nullptr) 0},
    .tp_name = "compiled_generator",
    .tp_basicsize = sizeof(compiled_generator),
    .tp_dealloc = compiled_generator_dealloc,
    .tp_as_async = &generator_as_async,
    .tp_repr = generator_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_traverse = compiled_generator_traverse,
    .tp_clear = compiled_generator_tp_clear,
    .tp_weaklistoffset = offsetof(compiled_generator, weakreflist),
    .tp_iter = PyObject_SelfIter,
    .tp_iternext = compiled_generator_iternext,
    .tp_methods = generator_methods,
    .tp_getset = generator_getsets,
    .tp_free = PyObject_GC_Del,
    .tp_finalize = compiled_generator_finalize,
};

// Readying the type gave it __await__ for am_await; the interpreter's
// generators have none (inspect.isawaitable and the Awaitable ABC look for
// it), so the name goes while the slot stays.
int
compiled_generator_type_readied(void)
{
    PyObject *dict = compiled_generator_type.tp_dict;
    if (dict == nullptr) {
        PyErr_SetString(PyExc_SystemError, "compiled_generator is not ready");
        return -1;
    }
    if (PyDict_DelItemString(dict, "__await__") < 0) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) {
            return -1;
        }
        PyErr_Clear(); // hidden already
    }
    PyType_Modified(&compiled_generator_type);
    return 0;
}

// --- What compiled loops call ---------------------------------------------------

// Loops read these iterators through compiled.h's mirrors of them.
static_assert(sizeof(runtime_sequence_iterator) == sizeof(_PyListIterObject) &&
              offsetof(runtime_sequence_iterator, index) ==
                  offsetof(_PyListIterObject, it_index) &&
              offsetof(runtime_sequence_iterator, sequence) ==
                  offsetof(_PyListIterObject, it_seq));
static_assert(sizeof(runtime_sequence_iterator) == sizeof(_PyTupleIterObject) &&
              offsetof(runtime_sequence_iterator, index) ==
                  offsetof(_PyTupleIterObject, it_index) &&
              offsetof(runtime_sequence_iterator, sequence) ==
                  offsetof(_PyTupleIterObject, it_seq));
static_assert(sizeof(runtime_range_iterator) == sizeof(_PyRangeIterObject) &&
              offsetof(runtime_range_iterator, start) == offsetof(_PyRangeIterObject, start) &&
              offsetof(runtime_range_iterator, step) == offsetof(_PyRangeIterObject, step) &&
              offsetof(runtime_range_iterator, len) == offsetof(_PyRangeIterObject, len));

// As PyIter_Next ends: StopIteration is the iterator's end, not an error.
int
runtime_iteration_ended(void)
{
    PyObject *exc = PyErr_Occurred();
    if (exc == nullptr) {
        return 0;
    }
    if (!PyErr_GivenExceptionMatches(exc, PyExc_StopIteration)) {
        return -1;
    }
    PyErr_Clear();
    return 0;
}
