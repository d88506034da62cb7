// The blob container without the values: the resource, its CRC-32 check
// and the walk over its sections. Needs no Python, so that it builds and is
// tested on every platform the library is made for.
//
// Layout: CRC-32 (4 bytes), size (4 bytes), then sections back to back up to
// 8 + size, each a NUL-terminated name, a 4-byte payload size and the
// payload (2-byte value count, the values, an end marker).
#pragma once

#include <cstddef>
#include <cstdint>

// What a blob that fails its check is reported with, by the C runtime,
// before the process aborts.
inline constexpr char blob_corrupted_report[] = "Error, corrupted constants object";

// The sections of a verified blob: [begin, end), as the header bounds them.
struct blob_sections {
    const unsigned char *begin;
    const unsigned char *end;
};

// CRC-32 (ISO 3309 / IEEE 802.3).
uint32_t constants_crc32(const unsigned char *data, std::size_t size);

// The library's own blob (RCDATA, id 3) in place in the loaded image, or
// null (size 0) when the library carries none.
const unsigned char *blob_resource(std::size_t *size);

// Checks `size` bytes at `blob` (null counts as missing): a header, a size
// that the bytes hold, and the stored CRC-32 of the sections. True, with
// *sections set, when it passes.
bool blob_verify(const unsigned char *blob, std::size_t size, blob_sections *sections);

// The payload of the first section named `name` (exact bytes), or null when
// the walk reaches the end of the blob without one.
const unsigned char *blob_find_section(const blob_sections &sections, const char *name);
