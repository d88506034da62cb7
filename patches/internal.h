// What the files of the patches room share.
#pragma once

// Wraps the creation of TypeVar, ParamSpec, TypeVarTuple and TypeAliasType.
// Called by install_interpreter_patches, so once per process.
void install_type_params_patch(void);

// Lets BaseExceptionGroup.split and .subgroup take a compiled function as
// their predicate. Called by install_interpreter_patches, so once per process.
void install_exception_group_patch(void);
