// Only in the fuzzing build: the harness turns a fatal stop into a return
// to itself, since malformed input ends the process by design.
#pragma once

#ifdef TARV_FUZZ
void fatal_hook_invoke(void);
#endif
