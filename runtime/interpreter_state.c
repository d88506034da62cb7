/* What the runtime reads of the interpreter state: declared only by internal
 * headers that compile as C, not as C++. */
#define Py_BUILD_CORE 1
#include <Python.h>
#include <internal/pycore_interp.h>
#include <internal/pycore_pystate.h>
#include <internal/pycore_runtime.h>

#include "runtime/interpreter_state.h"

const uint8_t *
runtime_interpreter_monitors(PyInterpreterState *interp)
{
    return interp->monitors.tools;
}

PyObject *
runtime_interpreter_monitor(PyInterpreterState *interp, int tool, int event)
{
    return interp->monitoring_callables[tool][event];
}

/* Nonzero until the first slow path points it at the main interpreter's
 * eval_breaker word, so that the first back edge finds where that word is. */
static const int not_yet_located = 1;
const int *runtime_eval_breaker = &not_yet_located;

/* What the eval loop's own recomputation sets: a request that this thread
 * cannot serve leaves the word clear, one it can serve keeps it set. */
static void
recompute_eval_breaker(PyInterpreterState *interp)
{
    struct _ceval_runtime_state *ceval = &_PyRuntime.ceval;
    struct _ceval_state *ceval2 = &interp->ceval;
    int main_thread = _Py_IsMainThread();
    int pending = _Py_atomic_load_relaxed(&ceval2->gil_drop_request) |
                  (_Py_atomic_load_relaxed(&ceval->signals_pending) &&
                   _Py_ThreadCanHandleSignals(interp)) |
                  _Py_atomic_load_relaxed(&ceval2->pending.calls_to_do) |
                  (_Py_atomic_load_relaxed(&ceval->pending_mainthread.calls_to_do) &&
                   main_thread && _Py_IsMainInterpreter(interp)) |
                  ceval2->pending.async_exc | _Py_atomic_load_relaxed(&ceval2->gc_scheduled);
    _Py_atomic_store_relaxed(&ceval2->eval_breaker, pending != 0);
}

int
runtime_handle_pending(void)
{
    PyThreadState *tstate = PyThreadState_Get();
    PyInterpreterState *interp = tstate->interp;
    struct _ceval_state *ceval2 = &interp->ceval;
    runtime_eval_breaker = (const int *)&ceval2->eval_breaker._value;

    /* Signal handlers and pending calls (it clears their requests). */
    if (_PyEval_MakePendingCalls(tstate) < 0) {
        return -1;
    }
    /* A scheduled collection, and signals once more: the collector's
     * finalizers may have run long. */
    if (PyErr_CheckSignals() < 0) {
        return -1;
    }
    if (_Py_atomic_load_relaxed(&ceval2->gil_drop_request)) {
        /* Another thread asked for the lock: releasing it with a drop
         * request pending waits until that thread took it. */
        PyThreadState *saved = PyEval_SaveThread();
        PyEval_RestoreThread(saved);
    }
    if (tstate->async_exc != NULL) {
        PyObject *exc = tstate->async_exc;
        tstate->async_exc = NULL;
        ceval2->pending.async_exc = 0;
        PyErr_SetNone(exc);
        Py_DECREF(exc);
        recompute_eval_breaker(interp);
        return -1;
    }
    recompute_eval_breaker(interp);
    return 0;
}
