// The runtime's recursion limits: the interpreter's count of Python frames,
// and the C stack measured per thread.
#include "runtime/internal.h"

#include "platform/platform.h"

#include <cstdint>

thread_local std::uintptr_t compiled_stack_floor [[gnu::tls_model("initial-exec")]] =
    UINTPTR_MAX;

namespace {

// The thread's stack: its lowest address, 0 while not located, and the
// part of it kept free under the floor for what runs between two checks
// (C code calling back, the error's making, the unwinding). Initial-exec,
// as the floor: the library needs nothing of the dynamic loader's TLS.
thread_local std::uintptr_t stack_low [[gnu::tls_model("initial-exec")]];
thread_local std::uintptr_t stack_margin [[gnu::tls_model("initial-exec")]];

constexpr std::size_t largest_margin = std::size_t{256} * 1024;

void
locate_stack()
{
    std::uintptr_t low = 0;
    std::size_t size = 0;
    if (!platform_thread_stack(&low, &size) || size == 0) {
        // Unknown: nothing to measure against.
        compiled_stack_floor = 0;
        return;
    }
    stack_low = low;
    stack_margin = size / 4 < largest_margin ? size / 4 : largest_margin;
    compiled_stack_floor = low + stack_margin;
}

} // namespace

int
compiled_stack_exhausted(PyThreadState *tstate, std::uintptr_t position)
{
    if (stack_low == 0) {
        locate_stack();
        if (position >= compiled_stack_floor) {
            return 0;
        }
    }
    // Below the stack the thread started on: code running on a stack of its
    // own, which this thread's bounds do not describe.
    if (position < stack_low) {
        return 0;
    }
    // Making the error may call Python code: it gets half the margin.
    if (tstate->recursion_headroom && position >= stack_low + stack_margin / 2) {
        return 0;
    }
    tstate->recursion_headroom++;
    PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded");
    tstate->recursion_headroom--;
    return -1;
}

bool
compiled_python_recursion_error(PyThreadState *tstate)
{
    tstate->recursion_headroom++;
    PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded");
    tstate->recursion_headroom--;
    tstate->py_recursion_remaining++;
    return false;
}
