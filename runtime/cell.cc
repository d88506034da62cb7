// Compiled cells: the free variables of compiled functions.
//
// The layout is PyCellObject's: the interpreter reads a frame's
// free-variable slots with PyCell_GET, unchecked, and compiled code reads
// interpreter cells with runtime_cell_get. Based on object, the type has
// every slot of its own; repr, comparison and hashing answer as the
// interpreter's cells do. Compiled bodies give their own cell variables the
// interpreter's cells instead (see compiled.h): its views of a frame read a
// cell variable through no other type.
#include "runtime/internal.h"

namespace {

PyCellObject *
as_cell(PyObject *object)
{
    return reinterpret_cast<PyCellObject *>(object);
}

bool
is_cell(PyObject *object)
{
    return Py_IS_TYPE(object, &compiled_cell_type) || PyCell_Check(object);
}

void
cell_dealloc(PyObject *self)
{
    PyObject_GC_UnTrack(self);
    Py_XDECREF(as_cell(self)->ob_ref);
    PyObject_GC_Del(self);
}

PyObject *
cell_repr(PyObject *self)
{
    PyObject *value = as_cell(self)->ob_ref;
    if (value == nullptr) {
        return PyUnicode_FromFormat("<cell at %p: empty>", self);
    }
    return PyUnicode_FromFormat("<cell at %p: %.80s object at %p>", self,
                                Py_TYPE(value)->tp_name, value);
}

int
cell_traverse(PyObject *self, visitproc visit, void *arg)
{
    Py_VISIT(as_cell(self)->ob_ref);
    return 0;
}

int
cell_clear(PyObject *self)
{
    Py_CLEAR(as_cell(self)->ob_ref);
    return 0;
}

// By contents, an empty cell before any other; with interpreter cells too.
PyObject *
cell_richcompare(PyObject *self, PyObject *other, int op)
{
    if (!is_cell(self) || !is_cell(other)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    PyObject *left = as_cell(self)->ob_ref;
    PyObject *right = as_cell(other)->ob_ref;
    if (left != nullptr && right != nullptr) {
        return PyObject_RichCompare(left, right, op);
    }
    Py_RETURN_RICHCOMPARE(right == nullptr, left == nullptr, op);
}

PyObject *
cell_get_contents(PyObject *self, void *)
{
    PyObject *value = as_cell(self)->ob_ref;
    if (value == nullptr) {
        PyErr_SetString(PyExc_ValueError, "Cell is empty");
        return nullptr;
    }
    return Py_NewRef(value);
}

int
cell_set_contents(PyObject *self, PyObject *value, void *)
{
    runtime_cell_set(self, value);
    return 0;
}

PyGetSetDef cell_getset[] = {
    {"cell_contents", cell_get_contents, cell_set_contents, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

PyObject *
runtime_cell_new(PyObject *value)
{
    PyCellObject *cell = PyObject_GC_New(PyCellObject, &compiled_cell_type);
    if (cell == nullptr) {
        return nullptr;
    }
    cell->ob_ref = Py_XNewRef(value);
    PyObject_GC_Track(cell);
    return reinterpret_cast<PyObject *>(cell);
}

PyObject *
runtime_cell_get(PyObject *cell)
{
    return as_cell(cell)->ob_ref;
}

void
runtime_cell_set(PyObject *cell, PyObject *value)
{
    Py_XSETREF(as_cell(cell)->ob_ref, Py_XNewRef(value));
}

PyTypeObject compiled_cell_type = {
    .ob_base = {PyObject_HEAD_INIT(nullptr) 0},
    .tp_name = "compiled_cell",
    .tp_basicsize = sizeof(PyCellObject),
    .tp_dealloc = cell_dealloc,
    .tp_repr = cell_repr,
    .tp_hash = PyObject_HashNotImplemented, // unhashable, as cells are
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_traverse = cell_traverse,
    .tp_clear = cell_clear,
    .tp_richcompare = cell_richcompare,
    .tp_getset = cell_getset,
    .tp_base = nullptr, // set when readied
    .tp_new = nullptr,  // made by compiled code only
};
