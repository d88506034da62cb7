// The cost of a compiled body's line change: runtime_frame_set_line, which
// moves the frame's instruction position with the line, against a store of
// the line alone (what it did before the position followed). Both run inside
// a compiled body's frame, interleaved, in one process: prints
// "frame_line_vs_line_only: RATIO" and the nanoseconds per line of each.
#include <Python.h>

#include <cstdio>

#include "bench/compiled_body_timing.h"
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

} // namespace

int
main()
{
    PyObject *globals = bench::ready_globals("frame_line_bench");
    PyObject *set_lines = bench::make_function(&set_lines_def, "body", globals);
    PyObject *line_only = bench::make_function(&line_only_def, "body", globals);
    bench::Pair seconds = bench::interleaved(set_lines, line_only, repetitions);
    double a = seconds.a / lines_per_call * 1e9;
    double b = seconds.b / lines_per_call * 1e9;
    std::printf("# frame_line: %.2f ns per line set with the position, %.2f ns line only\n", a,
                b);
    std::printf("frame_line_vs_line_only: %.2f (informational)\n", a / b);
    Py_DECREF(set_lines);
    Py_DECREF(line_only);
    return 0;
}
