// The platform layer: the few operating-system services the library needs.
// Linux backend in platform_linux.cc; a Windows backend would implement the
// same functions with the Win32 calls.
#pragma once

#include <cstddef>
#include <string>

// One entry of the resource table compiled into the library by the build.
// The table ends with an entry whose data is null.
struct platform_resource {
    unsigned type;
    unsigned id;
    const unsigned char *data;
    std::size_t size;
};

// Written by the build tool for each library variant (generated code).
extern const platform_resource platform_resources[];

inline constexpr unsigned PLATFORM_RT_RCDATA = 10;

// The platform's path separator.
inline constexpr char PLATFORM_SEP = '/';

// Absolute path of the loaded file that holds this code, as it was loaded
// (symbolic links not resolved), or "" when it cannot be had. Bytes in the
// file system's encoding.
std::string platform_library_path();

// The resource of (type, id) in place in the loaded image, or null when the
// table has none. Never copied.
const unsigned char *platform_find_resource(unsigned type, unsigned id,
                                            std::size_t *size);

// Loads a library with the given dlopen flags. On failure returns null and
// puts the loader's error text in *error.
void *platform_load_library(const char *path, int flags, std::string *error);

// Address of an exported symbol, or null.
void *platform_find_symbol(void *library, const char *name);
