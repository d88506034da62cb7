// Compiled methods: a compiled function (or any callable) bound to an
// instance, with the layout of the interpreter's bound method.
//
// The layout is PyMethodObject's, so the method type's __func__, __self__,
// __reduce__ and repr read it correctly. The type gives its own vectorcall,
// dealloc and traverse, its own comparison and hash (the method type's
// answer NotImplemented for anything but its exact type), its own attribute
// lookup (with none, readying would give it object's, which does not forward
// to the function) and its own __doc__ (the type dictionary's __doc__ would
// otherwise answer for every method).
#include "runtime/internal.h"

#include "ground/ground.h"

#include <cstring>

namespace {

PyMethodObject *
as_method(PyObject *object)
{
    return reinterpret_cast<PyMethodObject *>(object);
}

bool
is_bound_method(PyObject *object)
{
    return Py_IS_TYPE(object, &compiled_method_type) || PyMethod_Check(object);
}

// Calls the function with self ahead of the arguments. A compiled function is
// called straight through its own vectorcall.
PyObject *
method_vectorcall(PyObject *method, PyObject *const *args, size_t nargsf, PyObject *kwnames)
{
    PyObject *self = as_method(method)->im_self;
    PyObject *function = as_method(method)->im_func;
    vectorcallfunc call = Py_IS_TYPE(function, &compiled_function_type)
                              ? reinterpret_cast<PyFunctionObject *>(function)->vectorcall
                              : PyObject_Vectorcall;
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (nargsf & PY_VECTORCALL_ARGUMENTS_OFFSET) {
        // The caller lent the slot before args[0].
        PyObject **shifted = const_cast<PyObject **>(args) - 1;
        PyObject *saved = shifted[0];
        shifted[0] = self;
        PyObject *result = call(function, shifted, nargs + 1, kwnames);
        shifted[0] = saved;
        return result;
    }
    Py_ssize_t total = nargs + (kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames));
    if (total == 0) {
        return call(function, &self, 1, nullptr);
    }
    PyObject *small[8];
    PyObject **shifted = small;
    if (total + 1 > static_cast<Py_ssize_t>(sizeof(small) / sizeof(small[0]))) {
        shifted = static_cast<PyObject **>(PyMem_Malloc((total + 1) * sizeof(PyObject *)));
        if (shifted == nullptr) {
            PyErr_NoMemory();
            return nullptr;
        }
    }
    shifted[0] = self;
    std::memcpy(shifted + 1, args, total * sizeof(PyObject *));
    PyObject *result = call(function, shifted, nargs + 1, kwnames);
    if (shifted != small) {
        PyMem_Free(shifted);
    }
    return result;
}

void
method_dealloc(PyObject *self)
{
    PyMethodObject *method = as_method(self);
    PyObject_GC_UnTrack(self);
    if (method->im_weakreflist != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    Py_DECREF(method->im_func);
    Py_XDECREF(method->im_self);
    PyObject_GC_Del(self);
}

int
method_traverse(PyObject *self, visitproc visit, void *arg)
{
    Py_VISIT(as_method(self)->im_func);
    Py_VISIT(as_method(self)->im_self);
    return 0;
}

// As the interpreter's bound methods: from the function's hash and the
// identity of self.
Py_hash_t
method_hash(PyObject *self)
{
    Py_hash_t self_hash = _Py_HashPointer(as_method(self)->im_self);
    Py_hash_t function_hash = PyObject_Hash(as_method(self)->im_func);
    if (function_hash == -1) {
        return -1;
    }
    Py_hash_t hash = self_hash ^ function_hash;
    return hash == -1 ? -2 : hash;
}

// Equal functions bound to the same self; compiled and interpreter bound
// methods alike.
PyObject *
method_richcompare(PyObject *self, PyObject *other, int op)
{
    if ((op != Py_EQ && op != Py_NE) || !is_bound_method(self) || !is_bound_method(other)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    int equal =
        PyObject_RichCompareBool(as_method(self)->im_func, as_method(other)->im_func, Py_EQ);
    if (equal < 0) {
        return nullptr;
    }
    if (equal > 0) {
        equal = as_method(self)->im_self == as_method(other)->im_self;
    }
    return Py_NewRef((equal != 0) == (op == Py_EQ) ? Py_True : Py_False);
}

// What the type defines, else the function's attribute.
PyObject *
method_getattro(PyObject *self, PyObject *name)
{
    PyTypeObject *type = Py_TYPE(self);
    PyObject *descriptor = _PyType_Lookup(type, name); // borrowed
    if (descriptor == nullptr) {
        return PyObject_GetAttr(as_method(self)->im_func, name);
    }
    descrgetfunc get = Py_TYPE(descriptor)->tp_descr_get;
    if (get == nullptr) {
        return Py_NewRef(descriptor);
    }
    Py_INCREF(descriptor);
    PyObject *value = get(descriptor, self, reinterpret_cast<PyObject *>(type));
    Py_DECREF(descriptor);
    return value;
}

PyObject *
method_get_doc(PyObject *self, void *)
{
    return PyObject_GetAttr(as_method(self)->im_func, runtime_names.doc);
}

// compiled_method(function, instance), as types.MethodType(function,
// instance) with its checks and messages: what weakref.WeakMethod and copies
// of a method rebuild it with.
PyObject *
method_new(PyTypeObject *, PyObject *args, PyObject *kwargs)
{
    if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0) {
        PyErr_SetString(PyExc_TypeError, "method() takes no keyword arguments");
        return nullptr;
    }
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (nargs != 2) {
        PyErr_Format(PyExc_TypeError, "method expected 2 arguments, got %zd", nargs);
        return nullptr;
    }
    PyObject *function = PyTuple_GET_ITEM(args, 0);
    PyObject *instance = PyTuple_GET_ITEM(args, 1);
    if (!PyCallable_Check(function)) {
        PyErr_SetString(PyExc_TypeError, "first argument must be callable");
        return nullptr;
    }
    if (instance == Py_None) {
        PyErr_SetString(PyExc_TypeError, "instance must not be None");
        return nullptr;
    }
    return runtime_method_new(function, instance);
}

PyGetSetDef method_getset[] = {
    {"__doc__", method_get_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

PyObject *
runtime_method_new(PyObject *function, PyObject *self)
{
    if (function == nullptr || self == nullptr) {
        PyErr_BadInternalCall();
        return nullptr;
    }
    PyMethodObject *method = PyObject_GC_New(PyMethodObject, &compiled_method_type);
    if (method == nullptr) {
        return nullptr;
    }
    method->im_func = Py_NewRef(function);
    method->im_self = Py_NewRef(self);
    method->im_weakreflist = nullptr;
    method->vectorcall = method_vectorcall;
    PyObject_GC_Track(method);
    return reinterpret_cast<PyObject *>(method);
}

PyTypeObject compiled_method_type = {
    .ob_base = {PyObject_HEAD_INIT(nullptr) 0},
    .tp_name = "compiled_method",
    .tp_basicsize = sizeof(PyMethodObject),
    .tp_dealloc = method_dealloc,
    .tp_vectorcall_offset = offsetof(PyMethodObject, vectorcall),
    .tp_repr = nullptr, // the method's
    .tp_hash = method_hash,
    .tp_call = PyVectorcall_Call,
    .tp_getattro = method_getattro,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL,
    .tp_traverse = method_traverse,
    .tp_richcompare = method_richcompare,
    .tp_weaklistoffset = offsetof(PyMethodObject, im_weakreflist),
    .tp_methods = nullptr, // the method's
    .tp_members = nullptr, // the method's
    .tp_getset = method_getset,
    .tp_base = nullptr, // set when readied
    .tp_new = method_new,
};
