// The cost of a compiled body's line change: runtime_frame_set_line, which
// moves the frame's instruction position with the line, against a store of
// the line alone (what it did before the position followed). Both run inside
// a compiled body's frame, interleaved, in one process: prints
// "frame_line_vs_line_only: RATIO" and the nanoseconds per line of each.
#include <Python.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "ground/objects.h"
#include "runtime/compiled.h"

namespace {

constexpr int lines_per_call = 1000000;
constexpr int repetitions = 21;

// Lines as a body sets them, one after the other over a 40-line body.
PyObject *
set_lines_body(PyObject *frame)
{
    for (int i = 0; i < lines_per_call; i++) {
        runtime_frame_set_line(frame, 2 + (i & 31));
        asm volatile("" ::: "memory");
    }
    Py_RETURN_NONE;
}

PyObject *
line_only_body(PyObject *frame)
{
    for (int i = 0; i < lines_per_call; i++) {
        *reinterpret_cast<int *>(reinterpret_cast<char *>(frame) + runtime_frame_line_offset) =
            2 + (i & 31);
        asm volatile("" ::: "memory");
    }
    Py_RETURN_NONE;
}

const runtime_function_def set_lines_def = {set_lines_body, nullptr, 0};
const runtime_function_def line_only_def = {line_only_body, nullptr, 0};

PyObject *
make_function(const runtime_function_def *def, PyObject *globals)
{
    PyObject *name = PyUnicode_FromString("body");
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
    PyObject *module = PyImport_AddModule("frame_line_bench"); // borrowed
    PyObject *globals = module != nullptr ? PyModule_GetDict(module) : nullptr;
    if (globals == nullptr ||
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) < 0) {
        PyErr_Print();
        return 1;
    }
    PyObject *set_lines = make_function(&set_lines_def, globals);
    PyObject *line_only = make_function(&line_only_def, globals);
    if (set_lines == nullptr || line_only == nullptr) {
        PyErr_Print();
        return 1;
    }
    std::vector<double> with_position, without;
    seconds_of(set_lines);
    seconds_of(line_only);
    for (int i = 0; i < repetitions; i++) {
        with_position.push_back(seconds_of(set_lines));
        without.push_back(seconds_of(line_only));
    }
    double a = median(with_position) / lines_per_call * 1e9;
    double b = median(without) / lines_per_call * 1e9;
    std::printf("# frame_line: %.2f ns per line set with the position, %.2f ns line only\n", a,
                b);
    std::printf("frame_line_vs_line_only: %.2f (informational)\n", a / b);
    return 0;
}
