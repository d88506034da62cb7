// The interpreter's default slots that it does not export, captured at
// start-up: a class whose tp_init or tp_iternext is one of these has no
// behaviour of its own there.
#include "runtime/runtime.h"

namespace {

initproc generic_init;
iternextfunc not_an_iterator_next;

}  // namespace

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
