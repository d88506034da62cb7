// The blob container without the values: the resource, the CRC-32 check and
// the section walk (see container.h). No Python here.
#include "constants/container.h"

#include <array>
#include <cstring>

// Carry-less multiplication, where the processor has it: the check runs on
// every start-up, and byte by byte it is a sizeable part of decoding the
// pools. The features are read from the C library's record, since asking
// the processor itself costs more than the whole check under a hypervisor
// (clang cannot read that header as C++).
#if defined(__x86_64__) && !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#define TARV_CRC_FOLDING 1
#include <immintrin.h>
#include <sys/platform/x86.h>
#endif

#include "platform/platform.h"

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

// The running CRC (not inverted) over `size` more bytes.
uint32_t
crc32_bytes(uint32_t crc, const unsigned char *data, std::size_t size)
{
    for (std::size_t i = 0; i < size; i++) {
        crc = crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

#ifdef TARV_CRC_FOLDING

#define TARV_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

// 128 bits of remainder moved forward over the next 128 bits and added in.
TARV_FOLDING_TARGET inline __m128i
fold(__m128i x, __m128i constants, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, constants, 0x00),
                                       _mm_clmulepi64_si128(x, constants, 0x11)),
                         next);
}

// The running CRC over `size` bytes, a multiple of 16 and at least 64: four
// lanes of 128 bits folded 512 bits at a time, then into one lane, then
// reduced to 32 bits (Barrett). The constants are powers of x modulo the
// polynomial, bit-reflected like the CRC: x^(512+-32) for the four lanes,
// x^(128+-32) for one, x^64, then the polynomial and its quotient.
TARV_FOLDING_TARGET uint32_t
crc32_folded(uint32_t crc, const unsigned char *data, std::size_t size)
{
    const __m128i by_512 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i by_128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i by_64 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    const __m128i low_32 = _mm_set_epi32(0, 0, 0, -1);
    auto load = [](const unsigned char *at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    };

    __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(data + 16);
    __m128i x3 = load(data + 32);
    __m128i x4 = load(data + 48);
    data += 64;
    size -= 64;
    for (; size >= 64; data += 64, size -= 64) {
        x1 = fold(x1, by_512, load(data));
        x2 = fold(x2, by_512, load(data + 16));
        x3 = fold(x3, by_512, load(data + 32));
        x4 = fold(x4, by_512, load(data + 48));
    }
    x1 = fold(x1, by_128, x2);
    x1 = fold(x1, by_128, x3);
    x1 = fold(x1, by_128, x4);
    for (; size >= 16; data += 16, size -= 16) {
        x1 = fold(x1, by_128, load(data));
    }

    // 128 bits to 64, then to 32 bits and a 64-bit quotient estimate.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(by_128, x1, 0x01));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low_32), by_64, 0x00),
                       _mm_srli_si128(x1, 4));
    __m128i quotient = _mm_clmulepi64_si128(_mm_and_si128(x1, low_32), barrett, 0x10);
    __m128i product = _mm_clmulepi64_si128(_mm_and_si128(quotient, low_32), barrett, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(product, x1), 1));
}

bool
crc32_folding_available(void)
{
    static const bool available = CPU_FEATURE_ACTIVE(PCLMULQDQ) && CPU_FEATURE_ACTIVE(SSE4_1);
    return available;
}

#endif

uint32_t
read_u32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

uint32_t
constants_crc32(const unsigned char *data, std::size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
#ifdef TARV_CRC_FOLDING
    if (size >= 64 && crc32_folding_available()) {
        std::size_t blocks = size & ~std::size_t{15};
        crc = crc32_folded(crc, data, blocks);
        data += blocks;
        size -= blocks;
    }
#endif
    return crc32_bytes(crc, data, size) ^ 0xFFFFFFFFu;
}

const unsigned char *
blob_resource(std::size_t *size)
{
    return platform_find_resource(PLATFORM_RT_RCDATA, constants_resource_id, size);
}

bool
blob_verify(const unsigned char *blob, std::size_t size, blob_sections *sections)
{
    if (blob == nullptr || size < header_size) {
        return false;
    }
    uint32_t stored_crc = read_u32(blob);
    uint32_t body_size = read_u32(blob + 4);
    if (size - header_size < body_size) {
        return false;
    }
    if (constants_crc32(blob + header_size, body_size) != stored_crc) {
        return false;
    }
    sections->begin = blob + header_size;
    sections->end = sections->begin + body_size;
    return true;
}

const unsigned char *
blob_find_section(const blob_sections &sections, const char *name)
{
    std::size_t name_length = std::strlen(name);
    const unsigned char *at = sections.begin;
    while (at < sections.end) {
        auto nul = static_cast<const unsigned char *>(std::memchr(at, 0, sections.end - at));
        if (nul == nullptr || sections.end - (nul + 1) < 4) {
            break;
        }
        const unsigned char *payload = nul + 1 + 4;
        if (static_cast<std::size_t>(nul - at) == name_length &&
            std::memcmp(at, name, name_length) == 0) {
            return payload;
        }
        uint32_t payload_size = read_u32(nul + 1);
        if (static_cast<std::size_t>(sections.end - payload) < payload_size) {
            break;
        }
        at = payload + payload_size;
    }
    return nullptr;
}
