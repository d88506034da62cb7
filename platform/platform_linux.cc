// The Linux backend of the platform layer: dladdr, dlopen and the resource
// table that the build compiles into the library.
#ifndef _WIN32

#include "platform/platform.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

std::string
platform_library_path()
{
    Dl_info info;
    // Any address inside this library names the library.
    if (dladdr(reinterpret_cast<void *>(&platform_library_path), &info) == 0 ||
        info.dli_fname == nullptr) {
        return std::string();
    }
    // The file as it was loaded, made absolute; symbolic links stay as they
    // are, so that the package lies beside the link the interpreter found.
    std::string path(info.dli_fname);
    if (!path.empty() && path[0] != '/') {
        char *cwd = getcwd(nullptr, 0);
        if (cwd == nullptr) {
            return std::string();
        }
        std::string absolute(cwd);
        free(cwd);
        path = absolute + (absolute.back() == '/' ? "" : "/") + path;
    }
    return path;
}

const unsigned char *
platform_find_resource(unsigned type, unsigned id, std::size_t *size)
{
    for (const platform_resource *r = platform_resources; r->data != nullptr; r++) {
        if (r->type == type && r->id == id) {
            *size = r->size;
            return r->data;
        }
    }
    *size = 0;
    return nullptr;
}

void *
platform_load_library(const char *path, int flags, std::string *error, int *error_code)
{
    dlerror();
    errno = 0;
    void *library = dlopen(path, flags);
    if (library == nullptr) {
        *error_code = errno;
        const char *text = dlerror();
        *error = text != nullptr ? text : "";
    }
    return library;
}

void *
platform_find_symbol(void *library, const char *name)
{
    return dlsym(library, name);
}

bool
platform_thread_stack(std::uintptr_t *low, std::size_t *size)
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return false;
    }
    void *address = nullptr;
    bool found = pthread_attr_getstack(&attr, &address, size) == 0;
    pthread_attr_destroy(&attr);
    *low = reinterpret_cast<std::uintptr_t>(address);
    return found && address != nullptr;
}

#endif // _WIN32
