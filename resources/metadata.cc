#include "resources/resources.h"

// This library's build carries no distribution metadata; the table and the
// lookup over it come with distribution support.
void
create_metadata_table(void)
{
}
