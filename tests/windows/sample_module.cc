// An extension library as the loader meets one: an init function, and a
// dependency that only a search of the library's own directory finds.
#include <windows.h>

extern "C" __declspec(dllimport) int sample_dependency_value(void);

namespace {

UINT error_mode_at_load;

} // namespace

extern "C" BOOL WINAPI
DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        error_mode_at_load = GetErrorMode();
    }
    return TRUE;
}

// What the load looked like: the process's error mode while it ran, and the
// dependency's value.
extern "C" __declspec(dllexport) long PyInit_sample(void)
{
    return static_cast<long>(error_mode_at_load) * 1000 + sample_dependency_value();
}
