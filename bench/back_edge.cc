// The cost of a compiled loop's back-edge check (runtime_pending, and
// runtime_handle_pending when something is pending): the loop the compiler
// writes for `while i < n: i += 1`, with and without the check, interleaved
// in one process. Prints "back_edge_check: RATIO" (with / without) and the
// nanoseconds per iteration of each.
#include <Python.h>

#include <cstdio>

#include "bench/compiled_body_timing.h"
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

} // namespace

int
main()
{
    PyObject *globals = bench::ready_globals("back_edge_bench");
    PyObject *checked = bench::make_function(&checked_def, "loop", globals);
    PyObject *unchecked = bench::make_function(&unchecked_def, "loop", globals);
    bench::Pair seconds = bench::interleaved(checked, unchecked, repetitions);
    double a = seconds.a / iterations * 1e9;
    double b = seconds.b / iterations * 1e9;
    std::printf("# back_edge: %.2f ns per iteration with the check, %.2f ns without\n", a, b);
    std::printf("back_edge_check: %.3f (target 1.02)\n", a / b);
    Py_DECREF(checked);
    Py_DECREF(unchecked);
    return 0;
}
