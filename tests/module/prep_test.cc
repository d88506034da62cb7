// The interpreter slots the preparation captures without making classes of
// its own are the very slots that such classes get.
#include <Python.h>
#include <gtest/gtest.h>

#include "constants/constants.h"
#include "module/internal.h"
#include "runtime/runtime.h"

namespace {

PyObject *
run(const char *expression)
{
    PyObject *main_dict = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyObject *value = PyRun_String(expression, Py_eval_input, main_dict, main_dict);
    if (value == nullptr) {
        PyErr_Print();
    }
    return value;
}

// tp_init of a class defining __init__ in Python, tp_iternext of one that
// defines only __iter__: what the interpreter gives every such class.
void
expect_captured_slots_are_the_interpreters()
{
    PyObject *with_init = run("type('I', (int,), {'__init__': lambda self, *a: None})");
    PyObject *with_iter = run("type('J', (), {'__iter__': lambda self: self})");
    ASSERT_NE(with_init, nullptr);
    ASSERT_NE(with_iter, nullptr);
    EXPECT_EQ(runtime_generic_init_slot(),
              reinterpret_cast<PyTypeObject *>(with_init)->tp_init);
    EXPECT_EQ(runtime_not_an_iterator_next_slot(),
              reinterpret_cast<PyTypeObject *>(with_iter)->tp_iternext);
    Py_DECREF(with_init);
    Py_DECREF(with_iter);
}

TEST(Preparation, CapturesTheDefaultSlotsOfClasses)
{
    // The names the preparation's fallback classes are made with.
    global_pool[global_pool::dunder_init] = PyUnicode_InternFromString("__init__");
    global_pool[global_pool::dunder_cmp] = PyUnicode_InternFromString("__cmp__");
    global_pool[global_pool::dunder_iter] = PyUnicode_InternFromString("__iter__");

    prepare_compiled_code_types();
    expect_captured_slots_are_the_interpreters();

    // The import system's ModuleSpec.__init__ replaced by one not written in
    // Python: the fallback class gives the slot.
    PyObject *saved = run("__import__('_frozen_importlib').ModuleSpec.__dict__['__init__']");
    ASSERT_NE(saved, nullptr);
    ASSERT_NE(run("setattr(__import__('_frozen_importlib').ModuleSpec, '__init__', "
                  "object.__init__)"),
              nullptr);
    runtime_keep_default_slots(nullptr, nullptr);
    prepare_compiled_code_types();
    expect_captured_slots_are_the_interpreters();

    PyObject *spec = run("__import__('_frozen_importlib').ModuleSpec");
    ASSERT_NE(spec, nullptr);
    ASSERT_EQ(PyObject_SetAttrString(spec, "__init__", saved), 0);
    Py_DECREF(spec);
    Py_DECREF(saved);
}

} // namespace
