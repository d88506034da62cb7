// What the benchmarks of compiled bodies share: an interpreter with the
// runtime ready, a compiled function around a hand-written body, and the
// median time of its calls.
#pragma once

#include <Python.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/compiled.h"

namespace bench {

// The globals of a fresh module `name` with builtins, after the interpreter
// and the runtime's types are ready; exits on failure. Borrowed.
inline PyObject *
ready_globals(const char *name)
{
    Py_Initialize();
    PyObject *module = runtime_ready_types() < 0 ? nullptr : PyImport_AddModule(name);
    PyObject *globals = module != nullptr ? PyModule_GetDict(module) : nullptr;
    if (globals == nullptr ||
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) < 0) {
        PyErr_Print();
        std::exit(1);
    }
    return globals;
}

// A compiled function `name` of no parameters over `def`'s body, its code
// spanning lines 1-40; exits on failure. New reference.
inline PyObject *
make_function(const runtime_function_def *def, const char *name, PyObject *globals)
{
    PyObject *text = PyUnicode_FromString(name);
    PyObject *varnames = PyTuple_New(0);
    PyObject *code = text != nullptr && varnames != nullptr
                         ? runtime_make_code_object(nullptr, 1, 0x03, text, text, varnames,
                                                    nullptr, 0, 0, 0, 40)
                         : nullptr;
    Py_XDECREF(text);
    Py_XDECREF(varnames);
    PyObject *function = code != nullptr
                             ? runtime_function_new(def, code, globals, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr)
                             : nullptr;
    Py_XDECREF(code);
    if (function == nullptr) {
        PyErr_Print();
        std::exit(1);
    }
    return function;
}

// Seconds one call of `function` takes; exits when it raises.
inline double
seconds_of(PyObject *function)
{
    auto start = std::chrono::steady_clock::now();
    PyObject *result = PyObject_CallNoArgs(function);
    auto end = std::chrono::steady_clock::now();
    if (result == nullptr) {
        PyErr_Print();
        std::exit(1);
    }
    Py_DECREF(result);
    return std::chrono::duration<double>(end - start).count();
}

// Median seconds per call of `a` and of `b`, called alternately after one
// warm-up call each.
struct Pair {
    double a;
    double b;
};

inline Pair
interleaved(PyObject *a, PyObject *b, int repetitions)
{
    std::vector<double> times_a, times_b;
    seconds_of(a);
    seconds_of(b);
    for (int i = 0; i < repetitions; i++) {
        times_a.push_back(seconds_of(a));
        times_b.push_back(seconds_of(b));
    }
    auto median = [](std::vector<double> &values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {median(times_a), median(times_b)};
}

} // namespace bench
