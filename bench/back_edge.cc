// The cost of a compiled loop's back-edge check (runtime_pending, and
// runtime_handle_pending when something is pending): the loop the compiler
// writes for `while i < n: i += 1`, with and without the check, interleaved
// in one process. Prints "back_edge_check: RATIO" (with / without) and the
// nanoseconds per iteration of each.
#include <Python.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "ground/objects.h"
#include "runtime/compiled.h"

namespace {

constexpr long iterations = 5000000;
constexpr int repetitions = 15;

// Returns 0 at the end, -1 with an exception set.
template <bool check>
int
count_up(PyObject *frame)
{
    PyObject *i = PyLong_FromLong(0);
    PyObject *n = PyLong_FromLong(iterations);
    PyObject *one = PyLong_FromLong(1);
    int status = -1;
    for (;;) {
        PyObject *less = PyObject_RichCompare(i, n, Py_LT);
        if (less == nullptr) {
            goto done;
        }
        int truth = PyObject_IsTrue(less);
        Py_DECREF(less);
        if (truth < 0) {
            goto done;
        }
        if (!truth) {
            break;
        }
        PyObject *next = PyNumber_InPlaceAdd(i, one);
        if (next == nullptr) {
            goto done;
        }
        Py_SETREF(i, next);
        if (check && runtime_pending()) {
            runtime_frame_set_line(frame, 2);
            if (runtime_handle_pending() < 0) {
                goto done;
            }
        }
    }
    status = 0;
done:
    Py_DECREF(i);
    Py_DECREF(n);
    Py_DECREF(one);
    return status;
}

template <bool check>
PyObject *
loop_body(PyObject *frame)
{
    if (count_up<check>(frame) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

const runtime_function_def checked_def = {loop_body<true>, nullptr, 0};
const runtime_function_def unchecked_def = {loop_body<false>, nullptr, 0};

PyObject *
make_function(const runtime_function_def *def, PyObject *globals)
{
    PyObject *name = PyUnicode_FromString("loop");
    PyObject *varnames = PyTuple_New(0);
    PyObject *code = name != nullptr && varnames != nullptr
                         ? runtime_make_code_object(nullptr, 1, 0x03, name, name, varnames,
                                                    nullptr, 0, 0, 0, 40)
                         : nullptr;
    Py_XDECREF(name);
    Py_XDECREF(varnames);
    if (code == nullptr) {
        return nullptr;
    }
    PyObject *function =
        runtime_function_new(def, code, globals, nullptr, nullptr, nullptr, nullptr, nullptr);
    Py_DECREF(code);
    return function;
}

double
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

double
median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int
main()
{
    Py_Initialize();
    if (runtime_ready_types() < 0) {
        PyErr_Print();
        return 1;
    }
    PyObject *module = PyImport_AddModule("back_edge_bench"); // borrowed
    PyObject *globals = module != nullptr ? PyModule_GetDict(module) : nullptr;
    if (globals == nullptr ||
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) < 0) {
        PyErr_Print();
        return 1;
    }
    PyObject *checked = make_function(&checked_def, globals);
    PyObject *unchecked = make_function(&unchecked_def, globals);
    if (checked == nullptr || unchecked == nullptr) {
        PyErr_Print();
        return 1;
    }
    std::vector<double> with_check, without;
    seconds_of(checked);
    seconds_of(unchecked);
    for (int i = 0; i < repetitions; i++) {
        with_check.push_back(seconds_of(checked));
        without.push_back(seconds_of(unchecked));
    }
    double a = median(with_check) / iterations * 1e9;
    double b = median(without) / iterations * 1e9;
    std::printf("# back_edge: %.2f ns per iteration with the check, %.2f ns without\n", a, b);
    std::printf("back_edge_check: %.3f (target 1.02)\n", a / b);
    Py_DECREF(checked);
    Py_DECREF(unchecked);
    return 0;
}
