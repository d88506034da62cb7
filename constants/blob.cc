// The constants blob: the library's resource (RCDATA, id 3), its CRC-32
// check, its named sections, and the pools filled from them.
//
// Layout: CRC-32 (4 bytes), size (4 bytes), then sections back to back up to
// 8 + size, each a NUL-terminated name, a 4-byte payload size and the
// payload (2-byte value count, the values, an end marker).
#include "constants/constants.h"
#include "constants/constants_testing.h"
#include "constants/internal.h"

#include <array>
#include <cstring>

#include "module/module.h"
#include "platform/platform.h"

PyObject *global_pool[global_pool::slot_array_size];
PyObject *module_pool[module_pool::slot_array_size];
PyObject *bytecode_pool[bytecode_pool::slot_array_size];

namespace {

constexpr unsigned constants_resource_id = 3;
constexpr std::size_t header_size = 8;

constexpr std::array<uint32_t, 256>
make_crc_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> crc_table = make_crc_table();

// A blob handed in by tests, the fuzzer or the benchmark, in place of the
// resource.
const unsigned char *blob_override;
std::size_t blob_override_size;

bool verified;
const unsigned char *section_start;
const unsigned char *sections_end;

uint32_t
read_u32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

[[noreturn]] void
corrupted(void)
{
    fatal_c_report("Error, corrupted constants object");
}

// A missing or short resource counts as a corrupted one.
void
verify_blob(void)
{
    std::size_t size = 0;
    const unsigned char *blob =
        blob_override != nullptr
            ? (size = blob_override_size, blob_override)
            : platform_find_resource(PLATFORM_RT_RCDATA, constants_resource_id, &size);
    if (blob == nullptr || size < header_size) {
        corrupted();
    }
    uint32_t stored_crc = read_u32(blob);
    uint32_t body_size = read_u32(blob + 4);
    if (size - header_size < body_size) {
        corrupted();
    }
    if (constants_crc32(blob + header_size, body_size) != stored_crc) {
        corrupted();
    }
    section_start = blob + header_size;
    sections_end = section_start + body_size;
    decoder_set_bounds(section_start, sections_end);
    verified = true;
}

[[noreturn]] void
missing_section(const char *name)
{
    fatal_report("Missing constants section \"%s\"\n", name);
}

// The payload of the first section named `name`; the walk stops at the end
// of the blob.
const unsigned char *
find_section(const char *name)
{
    std::size_t name_length = std::strlen(name);
    const unsigned char *at = section_start;
    while (at < sections_end) {
        auto nul = static_cast<const unsigned char *>(std::memchr(at, 0, sections_end - at));
        if (nul == nullptr || sections_end - (nul + 1) < 4) {
            break;
        }
        const unsigned char *payload = nul + 1 + 4;
        if (static_cast<std::size_t>(nul - at) == name_length &&
            std::memcmp(at, name, name_length) == 0) {
            return payload;
        }
        uint32_t payload_size = read_u32(nul + 1);
        if (static_cast<std::size_t>(sections_end - payload) < payload_size) {
            break;
        }
        at = payload + payload_size;
    }
    missing_section(name);
}

} // namespace

uint32_t
constants_crc32(const unsigned char *data, std::size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; i++) {
        crc = crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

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
    if (sections_end - cursor < 2) {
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
