#include "patches/patches.h"

// The patches need the compiled-code runtime's object types, which the
// runtime does not have yet; until then start-up calls these at their places
// in the preparation and they change nothing.

void
install_type_comparison_patch(void)
{
}

void
install_interpreter_patches(void)
{
}
