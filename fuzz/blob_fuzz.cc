// libFuzzer target: arbitrary bytes as the sections of a constants blob, fed
// through the container and the value decoder.
//
// The harness writes the header (size and a matching CRC-32) itself so that
// inputs reach the section walk and the decoder. Malformed input ends the
// process by design; this build (TARV_FUZZ) turns each fatal stop into an
// exception back to the harness, so only crashes and sanitizer reports are
// findings.
#include <Python.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "constants/constants.h"
#include "constants/constants_testing.h"
#include "ground/fatal_hook.h"
#include "module/module.h"

namespace {

struct fatal_stop {};

// At most this many sections of one input are loaded.
constexpr int max_sections = 4;

std::vector<PyObject *> slots(65536);
PyThreadState *tstate;

// Section names in blob order, read as the container reads them; the walk
// stops at the first name or size that does not fit.
std::vector<std::string>
section_names(const uint8_t *data, size_t size)
{
    std::vector<std::string> names;
    size_t at = 0;
    while (at < size && names.size() < max_sections) {
        const void *nul = std::memchr(data + at, 0, size - at);
        if (nul == nullptr) {
            break;
        }
        size_t name_end = static_cast<const uint8_t *>(nul) - data;
        names.emplace_back(reinterpret_cast<const char *>(data + at), name_end - at);
        if (size - name_end - 1 < 4) {
            break;
        }
        uint32_t payload_size;
        std::memcpy(&payload_size, data + name_end + 1, 4); // little-endian host
        at = name_end + 1 + 4;
        if (size - at < payload_size) {
            break;
        }
        at += payload_size;
    }
    return names;
}

} // namespace

// Called by fatal_abort() in this build instead of abort().
void
fatal_hook_invoke(void)
{
    throw fatal_stop{};
}

extern "C" const char *
__asan_default_options(void)
{
    // Decoded constants are immortal by design: every input leaks them.
    return "detect_leaks=0";
}

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
    // The interpreter's own allocator would hide overruns from the sanitizer.
    setenv("PYTHONMALLOC", "malloc", 0);
    setenv("PYTHONHOME", TARV_PYTHON_HOME, 0);
    Py_InitializeEx(0);
    prepare_builtins();
    prepare_version_info();
    // Reports of malformed input are expected; keep them out of the log.
    PyRun_SimpleString("import os, sys\nsys.stdout = sys.stderr = open(os.devnull, 'w')\n");
    tstate = PyThreadState_Get();
    return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 0xFFFFFFFFu) {
        return 0;
    }
    std::vector<std::string> names = section_names(data, size);

    // Exactly the blob's bytes on the heap, so that reads past its end are
    // caught.
    std::vector<unsigned char> blob(8 + size);
    uint32_t crc = constants_crc32(data, size);
    uint32_t body_size = static_cast<uint32_t>(size);
    std::memcpy(blob.data(), &crc, 4);
    std::memcpy(blob.data() + 4, &body_size, 4);
    if (size > 0) {
        std::memcpy(blob.data() + 8, data, size);
    }
    constants_use_blob(blob.data(), blob.size());
    try {
        for (const std::string &name : names) {
            load_constant_pool(tstate, slots.data(), name.c_str());
        }
    } catch (const fatal_stop &) {
        PyErr_Clear();
    }
    constants_use_blob(nullptr, 0);
    return 0;
}
