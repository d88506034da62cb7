// What both backends share.
#include "platform/platform.h"

// Cuts at the last separator and drops it, so "/a/b/lib.so" gives "/a/b" and "/lib.so" gives "".
std::string
platform_containing_directory()
{
    std::string path = platform_library_path();
    std::string::size_type last = path.rfind(PLATFORM_SEP);
    if (last != std::string::npos) {
        path.resize(last);
    }
    return path;
}
