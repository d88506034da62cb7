// What the runtime reads of the interpreter state (interpreter_state.c): the
// monitoring tables, for the events of compiled frames (monitoring.cc), and
// the eval breaker, for the back edges of compiled loops.
#pragma once

#include <Python.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The tools (a bit each) that listen to each event process-wide: the
// interpreter's global monitors, indexed by PY_MONITORING_EVENT_*.
const uint8_t *runtime_interpreter_monitors(PyInterpreterState *interp);

// The callable a tool registered for an event (borrowed), or null.
PyObject *runtime_interpreter_monitor(PyInterpreterState *interp, int tool, int event);

// The eval breaker word of the interpreter that runs compiled code (see
// runtime_pending in compiled.h), and what a back edge does when it is set:
// 0, or -1 with an exception set.
extern const int *runtime_eval_breaker;
int runtime_handle_pending(void);

#ifdef __cplusplus
}
#endif
