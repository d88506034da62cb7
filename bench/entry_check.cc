// The cost of the check a compiled call makes on entry (runtime_pending, as
// at a back edge): a loop of calls of an empty compiled function from
// compiled code, against calls of one whose body makes that check once
// more, interleaved in one process. Prints "entry_check: RATIO" (with the
// extra check / without) and the nanoseconds per call of each.
#include <Python.h>

#include <cstdio>

#include "bench/compiled_body_timing.h"
#include "runtime/compiled.h"

namespace {

constexpr long calls = 5000000;
constexpr int repetitions = 15;

template <bool check>
PyObject *
empty_body(PyObject *)
{
    if (check && runtime_pending() && runtime_handle_pending() < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

const runtime_function_def checked_callee_def = {empty_body<true>, nullptr, 0};
const runtime_function_def unchecked_callee_def = {empty_body<false>, nullptr, 0};
PyObject *callees[2];

// Calls its callee `calls` times, as compiled code calls a global function.
template <int which>
PyObject *
caller_body(PyObject *frame)
{
    PyObject *callee = callees[which];
    for (long i = 0; i < calls; i++) {
        PyObject *result = runtime_call(frame, callee, nullptr, 0, nullptr);
        if (result == nullptr) {
            return nullptr;
        }
        Py_DECREF(result);
    }
    Py_RETURN_NONE;
}

const runtime_function_def checked_def = {caller_body<0>, nullptr, 0};
const runtime_function_def unchecked_def = {caller_body<1>, nullptr, 0};

} // namespace

int
main()
{
    PyObject *globals = bench::ready_globals("entry_check_bench");
    callees[0] = bench::make_function(&checked_callee_def, "callee", globals);
    callees[1] = bench::make_function(&unchecked_callee_def, "callee", globals);
    PyObject *checked = bench::make_function(&checked_def, "calls", globals);
    PyObject *unchecked = bench::make_function(&unchecked_def, "calls", globals);
    bench::Pair seconds = bench::interleaved(checked, unchecked, repetitions);
    double a = seconds.a / calls * 1e9;
    double b = seconds.b / calls * 1e9;
    std::printf("# entry_check: %.2f ns per call with one check more, %.2f ns without\n", a, b);
    std::printf("entry_check: %.3f (target 1.05)\n", a / b);
    Py_DECREF(checked);
    Py_DECREF(unchecked);
    Py_DECREF(callees[0]);
    Py_DECREF(callees[1]);
    return 0;
}
