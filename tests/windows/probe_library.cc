// The probe: the platform layer and the blob container inside a DLL, where
// the library keeps them, printing what they find. One command per run:
//
//   path                  the library's path and its containing directory
//   blob                  the blob resource, its check and its sections
//   load PATH [SYMBOL]    an extension library, and its init function called
//
// Output is UTF-8. A blob that fails its check ends the process as the
// library does: the report by the C runtime, then abort().
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "constants/container.h"
#include "platform/platform.h"

namespace {

std::string
utf8_argument(const wchar_t *argument)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, argument, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return std::string();
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argument, -1, text.data(), size, nullptr, nullptr);
    text.pop_back();
    return text;
}

int
probe_path()
{
    printf("library [%s]\n", platform_library_path().c_str());
    printf("directory [%s]\n", platform_containing_directory().c_str());
    return 0;
}

// Whether `address` lies in the image of this DLL (not a copy elsewhere).
bool
in_own_image(const void *address)
{
    HMODULE own;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&in_own_image), &own)) {
        return false;
    }
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(address, &region, sizeof region) == 0) {
        return false;
    }
    return region.AllocationBase == own;
}

int
probe_blob()
{
    std::size_t size;
    const unsigned char *blob = blob_resource(&size);
    blob_sections sections;
    if (!blob_verify(blob, size, &sections)) {
        puts(blob_corrupted_report);
        fflush(stdout);
        abort();
    }
    printf("size %lu\n", static_cast<unsigned long>(size));
    printf("in image %d\n", in_own_image(blob) ? 1 : 0);
    printf("crc %08lx\n",
           static_cast<unsigned long>(constants_crc32(
               sections.begin, static_cast<std::size_t>(sections.end - sections.begin))));
    for (const char *name : {".bytecode", "", "tarv_tools", "tarv_tool", "missing"}) {
        const unsigned char *payload = blob_find_section(sections, name);
        if (payload == nullptr) {
            printf("section [%s] none\n", name);
        }
        else {
            printf("section [%s] at 0x%lx count %d\n", name,
                   static_cast<unsigned long>(payload - blob), payload[0] | payload[1] << 8);
        }
    }
    return 0;
}

int
probe_load(const std::string &path, const std::string &symbol)
{
    // Not the mode the loader sets: it must be put back afterwards.
    SetErrorMode(SEM_NOGPFAULTERRORBOX);
    std::string error;
    int code = 0;
    void *library = platform_load_library(path.c_str(), 0, &error, &code);
    if (library == nullptr) {
        printf("failed code %d text [%s]\n", code, error.c_str());
    }
    else {
        printf("loaded\n");
    }
    printf("error mode after %u\n", GetErrorMode());
    if (library != nullptr && !symbol.empty()) {
        void *address = platform_find_symbol(library, symbol.c_str());
        if (address == nullptr) {
            printf("symbol %s none\n", symbol.c_str());
        }
        else {
            auto init = reinterpret_cast<long (*)(void)>(address);
            printf("symbol %s returns %ld\n", symbol.c_str(), init());
        }
    }
    return 0;
}

} // namespace

extern "C" __declspec(dllexport) int probe_main(int argc, wchar_t **argv)
{
    std::string command = argc > 1 ? utf8_argument(argv[1]) : std::string();
    if (command == "path" && argc == 2) {
        return probe_path();
    }
    if (command == "blob" && argc == 2) {
        return probe_blob();
    }
    if (command == "load" && (argc == 3 || argc == 4)) {
        return probe_load(utf8_argument(argv[2]), argc == 4 ? utf8_argument(argv[3]) : "");
    }
    fprintf(stderr, "usage: probe path | blob | load PATH [SYMBOL]\n");
    return 2;
}
