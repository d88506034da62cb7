// The constants pools: the blob of the library's resources (container.cc),
// checked once per process, and the sections decoded into the pools.
#include "constants/constants.h"
#include "constants/constants_testing.h"
#include "constants/internal.h"

#include <cstring>

#include "ground/ground.h"

PyObject *global_pool[global_pool::slot_array_size];
PyObject *module_pool[module_pool::slot_array_size];
PyObject *bytecode_pool[bytecode_pool::slot_array_size];

namespace {

// A blob handed in by tests, the fuzzer or the benchmark, in place of the
// resource.
const unsigned char *blob_override;
std::size_t blob_override_size;

bool verified;
blob_sections sections;

// A missing or short resource counts as a corrupted one.
void
verify_blob(void)
{
    std::size_t size = 0;
    const unsigned char *blob = blob_override != nullptr
                                    ? (size = blob_override_size, blob_override)
                                    : blob_resource(&size);
    if (!blob_verify(blob, size, &sections)) {
        fatal_c_report(blob_corrupted_report);
    }
    decoder_set_bounds(sections.begin, sections.end);
    verified = true;
}

// The payload of the first section named `name`.
const unsigned char *
find_section(const char *name)
{
    const unsigned char *payload = blob_find_section(sections, name);
    if (payload == nullptr) {
        fatal_report("Missing constants section \"%s\"\n", name);
    }
    return payload;
}

} // namespace

void
constants_use_blob(const unsigned char *blob, std::size_t size)
{
    blob_override = blob;
    blob_override_size = size;
    verified = false;
    decoder_set_bounds(nullptr, nullptr);
}

const unsigned char *
load_constant_pool(PyThreadState *tstate, PyObject **slots, const char *section_name)
{
    if (!verified) {
        verify_blob();
    }
    // The bytecode section holds blob references only, which share nothing.
    bool shares = std::strcmp(section_name, ".bytecode") != 0;
    if (shares) {
        create_sharing_tables();
    }
    const unsigned char *cursor = find_section(section_name);
    if (sections.end - cursor < 2) {
        decoder_missing_values();
    }
    Py_ssize_t count = cursor[0] | cursor[1] << 8;
    cursor += 2;
    if (shares) {
        reserve_sharing_tables(count);
    }
    for (Py_ssize_t i = 0; i < count; i++) {
        cursor = decode_pool_value(tstate, slots, i, cursor);
    }
    return cursor;
}
