// The platform layer: the few operating-system services the library needs.
// Linux backend in platform_linux.cc, Windows backend in platform_win32.cc;
// each file builds only for its own system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#ifndef _WIN32
// One entry of the resource table compiled into the library by the build.
// The table ends with an entry whose data is null. (Windows libraries carry
// their resources in the image, from a resource script.)
struct platform_resource {
    unsigned type;
    unsigned id;
    const unsigned char *data;
    std::size_t size;
};

// Written by the build tool for each library variant (generated code).
extern const platform_resource platform_resources[];
#endif

inline constexpr unsigned PLATFORM_RT_RCDATA = 10;

// The platform's path separator.
#ifdef _WIN32
inline constexpr char PLATFORM_SEP = '\\';
#else
inline constexpr char PLATFORM_SEP = '/';
#endif

// Path of the loaded file that holds this code, or "" when it cannot be had.
// Bytes in the file system's encoding (UTF-8 on Windows, lone surrogates
// kept as Python's "surrogatepass" writes them).
// Linux: the file as loaded, made absolute (symbolic links not resolved).
// Windows: GetModuleFileNameW of the module, at most 255 UTF-16 units.
std::string platform_library_path();

// The directory of that file: its path up to the last separator (which is
// removed); the whole path when it has none.
std::string platform_containing_directory();

// The resource of (type, id) in place in the loaded image, or null when the
// library has none. Never copied.
const unsigned char *platform_find_resource(unsigned type, unsigned id, std::size_t *size);

// Loads a library. Linux: dlopen with `flags`. Windows: LoadLibraryExW with
// the search flags of extension modules (`flags` unused), `path` being
// UTF-8. On failure returns null, puts the system's error text in *error
// ("" when the system has none) and its error code in *error_code.
void *platform_load_library(const char *path, int flags, std::string *error, int *error_code);

// Address of an exported symbol, or null.
void *platform_find_symbol(void *library, const char *name);

// The calling thread's stack, which grows down: its lowest usable address
// in *low and its size in *size. False when the system does not say.
bool platform_thread_stack(std::uintptr_t *low, std::size_t *size);
