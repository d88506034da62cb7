// Patches of the interpreter for objects of compiled code.
#pragma once

// Replaces the rich comparison of the type type. Runs once.
void install_type_comparison_patch(void);

// Replaces the inspect, types and sys functions. Runs once.
void install_interpreter_patches(void);
