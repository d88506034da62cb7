#include "loader/loader.h"

// The loader object, its meta-path entry and the path hook are not built
// yet; start-up calls this at its place in the preparation.
void
install_loader(void)
{
}
