// The Windows backend of the platform layer: the library's own module handle
// and file name, the resources of its image, and LoadLibraryExW.
#ifdef _WIN32

#include "platform/platform.h"

#include <windows.h>

#include <cstdint>

namespace {

// GetModuleFileNameW's buffer, in UTF-16 units: longer paths are cut.
constexpr DWORD module_file_units = 256;
constexpr DWORD error_text_size = 1024;
// LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR: the
// dependencies of an extension are found beside it, never in the current
// directory; a relative path is refused.
constexpr DWORD extension_load_flags = 0x1100;

HMODULE own_module; // found once; the file name and the resources use it

HMODULE
library_module()
{
    if (own_module == nullptr) {
        // From an address inside this library (not the program that loaded
        // it), without taking a reference.
        if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                reinterpret_cast<LPCSTR>(&library_module), &own_module)) {
            own_module = nullptr;
        }
    }
    return own_module;
}

void
append_utf8(std::string *out, uint32_t c)
{
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    }
    else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | c >> 6));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | c >> 12));
        out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    else {
        out->push_back(static_cast<char>(0xF0 | c >> 18));
        out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool
is_high_surrogate(uint32_t c)
{
    return c >= 0xD800 && c < 0xDC00;
}

bool
is_low_surrogate(uint32_t c)
{
    return c >= 0xDC00 && c < 0xE000;
}

// UTF-8 of NUL-terminated UTF-16. A surrogate without its partner is
// written as a code point of its own, as the interpreter's file-system
// encoding ("surrogatepass") does, so that every file name comes through.
std::string
utf8_of_units(const wchar_t *units)
{
    std::string out;
    for (const wchar_t *p = units; *p != 0; p++) {
        uint32_t c = static_cast<uint16_t>(*p);
        uint32_t next = static_cast<uint16_t>(p[1]);
        if (is_high_surrogate(c) && is_low_surrogate(next)) {
            c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
            p++;
        }
        append_utf8(&out, c);
    }
    return out;
}

// The UTF-16 of UTF-8 text (surrogates allowed, as above). False for bytes
// that are not UTF-8.
bool
units_of_utf8(const char *text, std::wstring *out)
{
    auto bytes = reinterpret_cast<const unsigned char *>(text);
    while (*bytes != 0) {
        uint32_t c = *bytes++;
        int more;
        uint32_t least;
        if (c < 0x80) {
            more = 0;
            least = 0;
        }
        else if (c >= 0xC2 && c < 0xE0) {
            more = 1;
            least = 0x80;
            c &= 0x1F;
        }
        else if (c >= 0xE0 && c < 0xF0) {
            more = 2;
            least = 0x800;
            c &= 0x0F;
        }
        else if (c >= 0xF0 && c < 0xF5) {
            more = 3;
            least = 0x10000;
            c &= 0x07;
        }
        else {
            return false;
        }
        for (; more > 0; more--, bytes++) {
            if ((*bytes & 0xC0) != 0x80) {
                return false;
            }
            c = c << 6 | (*bytes & 0x3F);
        }
        if (c < least || c > 0x10FFFF) {
            return false;
        }
        if (c >= 0x10000) {
            out->push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
            out->push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
        else {
            out->push_back(static_cast<wchar_t>(c));
        }
    }
    return true;
}

// The system's text for an error code without its closing line break, or ""
// when the system has none.
std::string
system_error_text(DWORD code)
{
    char text[error_text_size];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, error_text_size, nullptr);
    if (length == 0) {
        return std::string();
    }
    if (length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n') {
        length -= 2;
    }
    return std::string(text, length);
}

} // namespace

std::string
platform_library_path()
{
    HMODULE module = library_module();
    if (module == nullptr) {
        return std::string();
    }
    wchar_t path[module_file_units];
    path[0] = 0;
    DWORD length = GetModuleFileNameW(module, path, module_file_units);
    // A path that does not fit is cut to 255 units; some systems (Wine, as
    // Windows XP did) then fill the whole buffer and leave no terminator.
    if (length >= module_file_units) {
        length = module_file_units - 1;
    }
    path[length] = 0;
    return utf8_of_units(path);
}

const unsigned char *
platform_find_resource(unsigned type, unsigned id, std::size_t *size)
{
    *size = 0;
    HMODULE module = library_module();
    if (module == nullptr) {
        return nullptr;
    }
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(type));
    if (found == nullptr) {
        return nullptr;
    }
    HGLOBAL loaded = LoadResource(module, found);
    if (loaded == nullptr) {
        return nullptr;
    }
    const void *data = LockResource(loaded);
    if (data == nullptr) {
        return nullptr;
    }
    *size = SizeofResource(module, found);
    return static_cast<const unsigned char *>(data);
}

void *
platform_load_library(const char *path, int /* flags */, std::string *error, int *error_code)
{
    std::wstring file;
    if (!units_of_utf8(path, &file)) {
        *error_code = ERROR_NO_UNICODE_TRANSLATION;
        *error = system_error_text(ERROR_NO_UNICODE_TRANSLATION);
        return nullptr;
    }
    // No dialog box for a missing disk or a damaged file while loading.
    UINT previous_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
    HMODULE library = LoadLibraryExW(file.c_str(), nullptr, extension_load_flags);
    DWORD code = GetLastError();
    SetErrorMode(previous_mode);
    if (library == nullptr) {
        *error_code = static_cast<int>(code);
        *error = system_error_text(code);
    }
    return library;
}

void *
platform_find_symbol(void *library, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool
platform_thread_stack(std::uintptr_t *low, std::size_t *size)
{
    // The stack's whole reservation starts where the region holding a local
    // of this function was allocated.
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(&region, &region, sizeof region) == 0) {
        return false;
    }
    *low = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
    *size = reinterpret_cast<std::uintptr_t>(&region) - *low;
    return *low != 0;
}

#endif // _WIN32
