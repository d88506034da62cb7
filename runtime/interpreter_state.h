// The interpreter state's monitoring tables (interpreter_state.c), for the
// events of compiled frames (monitoring.cc).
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

#ifdef __cplusplus
}
#endif
