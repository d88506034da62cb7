// tarv_tools._fixture in the GoogleTest binaries: the unit variant carries
// the compiler's output for tests/fixture/twin.py, loaded here through the
// module table as an import loads it, so that the units drive compiled
// bodies the compiler wrote rather than copies written by hand.
#pragma once

#include <Python.h>

#include "constants/constants.h"
#include "loader/loader.h"
#include "module/internal.h"

// The module (borrowed: sys.modules keeps it), or null with an exception.
inline PyObject *
compiled_fixture_module(void)
{
    // What start-up readies before a compiled module's body can run.
    if (global_pool[0] == nullptr) {
        load_constant_pool(PyThreadState_Get(), global_pool, global_pool::section_name);
    }
    if (compiled_info_record() == nullptr) {
        PyObject *main_name = PyUnicode_FromString("tarv_tools");
        if (main_name == nullptr) {
            return nullptr;
        }
        create_compiled_info(main_name);
        Py_DECREF(main_name);
    }
    PyObject *module = import_table_module("tarv_tools._fixture");
    if (module == nullptr) {
        return nullptr;
    }
    Py_DECREF(module); // sys.modules holds it
    if (module == Py_None) {
        PyErr_SetString(PyExc_ImportError, "the unit variant has no tarv_tools._fixture");
        return nullptr;
    }
    return module;
}
