// The runtime's types in their order, and the interpreter's default slots
// that it does not export, captured at start-up: a class whose tp_init or
// tp_iternext is one of these has no behaviour of its own there.
#include "runtime/internal.h"

#include "ground/objects.h"

const runtime_type_entry runtime_compiled_types[runtime_compiled_type_count] = {
    {&compiled_cell_type, &PyBaseObject_Type},
    {&compiled_generator_type, &PyGen_Type},
    {&compiled_coroutine_type, &PyCoro_Type},
    {&compiled_coroutine_wrapper_type, &PyBaseObject_Type},
    {&compiled_aiter_wrapper_type, &PyBaseObject_Type},
    {&compiled_async_generator_type, &PyAsyncGen_Type},
    {&compiled_async_generator_asend_type, &PyBaseObject_Type},
    {&compiled_async_generator_athrow_type, &PyBaseObject_Type},
    {&compiled_async_generator_wrapped_value_type, &PyBaseObject_Type},
    {&compiled_function_type, &PyFunction_Type},
    {&compiled_method_type, &PyMethod_Type},
    {&compiled_frame_type, &PyFrame_Type},
};

int runtime_optimization_level;

int
runtime_ready_types(void)
{
    runtime_optimization_level =
        _PyInterpreterState_GetConfig(PyInterpreterState_Get())->optimization_level;
    for (const runtime_type_entry &entry : runtime_compiled_types) {
        if (ready_static_type(entry.type, entry.base) < 0) {
            return -1;
        }
    }
    if (runtime_make_names() < 0) {
        return -1;
    }
    return compiled_generator_type_readied();
}

namespace {

initproc generic_init;
iternextfunc not_an_iterator_next;

} // namespace

void
runtime_keep_default_slots(initproc init, iternextfunc next)
{
    generic_init = init;
    not_an_iterator_next = next;
}

initproc
runtime_generic_init_slot(void)
{
    return generic_init;
}

iternextfunc
runtime_not_an_iterator_next_slot(void)
{
    return not_an_iterator_next;
}
