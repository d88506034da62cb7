// The cost of a compiled body's line check while no tool listens: what the
// compiler writes at the start of each line (runtime_monitored, and
// runtime_frame_line_event when a tracer or monitor listens) followed by
// the line's own store of the line and a store into a local slot, against
// the same body without the check (what the compiler wrote before). Both
// run inside a compiled body's frame, interleaved, in one process: prints
// "line_event_check: RATIO" (with / without) and the nanoseconds per line.
#include <Python.h>

#include <cstdio>

#include "bench/compiled_body_timing.h"
#include "runtime/compiled.h"

namespace {

constexpr int lines_per_call = 1000000;
constexpr int repetitions = 21;

// One line of a body: `x = <constant>` after a failing operation set the
// line, as in `x = y + 1`, with the store through the frame's slots.
template <bool check>
PyObject *
lines_body(PyObject *frame)
{
    PyObject **local = runtime_frame_locals(frame);
    for (int i = 0; i < lines_per_call; i++) {
        int line = 2 + (i & 31);
        if constexpr (check) {
            if (runtime_monitored(runtime_line_event) &&
                runtime_frame_line_event(frame, line, runtime_line_plain) < 0) {
                return nullptr;
            }
        }
        runtime_frame_set_line(frame, line);
        Py_XSETREF(local[0], Py_NewRef(Py_None));
        asm volatile("" ::: "memory");
    }
    Py_RETURN_NONE;
}

const runtime_function_def checked_def = {lines_body<true>, nullptr, 1};
const runtime_function_def unchecked_def = {lines_body<false>, nullptr, 1};

} // namespace

int
main()
{
    PyObject *globals = bench::ready_globals("line_events_bench");
    PyObject *checked = bench::make_function(&checked_def, "body", globals);
    PyObject *unchecked = bench::make_function(&unchecked_def, "body", globals);
    bench::Pair seconds = bench::interleaved(checked, unchecked, repetitions);
    double a = seconds.a / lines_per_call * 1e9;
    double b = seconds.b / lines_per_call * 1e9;
    std::printf("# line_events: %.2f ns per line with the check, %.2f ns without\n", a, b);
    std::printf("line_event_check: %.3f (informational)\n", a / b);
    Py_DECREF(checked);
    Py_DECREF(unchecked);
    return 0;
}
