// The blob container: the integrity check, the section walk, and the
// library's own pools as start-up loads them.
#include <csignal>

#include "constants_test_support.h"

namespace constants_test {
namespace {

// Bytes 3, 10, 17, ... (7i + 3 modulo 256): long inputs, whose blocks the
// check may fold 16 bytes at a time, with every byte value in them.
std::string
byte_pattern(std::size_t size)
{
    std::string out;
    for (std::size_t i = 0; i < size; i++) {
        // With 7 odd and 256 a power of two, each 256 consecutive bytes hold each value once: i =
        // 36 gives 255, then i = 37 gives 262 & 0xFF = 6.
        out += static_cast<char>((i * 7 + 3) & 0xFF);
    }
    return out;
}

// The lengths 64 and 128 are whole multiples of 16. 79 is four 16-byte blocks and a 15-byte tail.
// 1000 and 4096 run long enough for many blocks.
TEST(Crc32, MatchesTheStandardCheckValues)
{
    const struct {
        std::string data;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(1, '\0'), 0xD202EF8Du},
        {repeat("The quick brown fox jumps over the lazy dog", 10), 0x8FF719D4u},
        {byte_pattern(64), 0xCBD9ECF0u},
        {byte_pattern(79), 0xF8BDAEACu},
        {byte_pattern(128), 0xBD5D2E01u},
        {byte_pattern(1000), 0x17BC2A46u},
        {byte_pattern(4096), 0x5E4E1995u},
    };
    for (const auto &c : cases) {
        // The data is streamed into the failure message so that a mismatch names its input.
        EXPECT_EQ(constants_crc32(bytes_of(c.data), c.data.size()), c.crc) << c.data;
    }
}

using LibraryPools = ConstantsTest;

// The three pools in start-up's order, from the library's own resource.
TEST_F(LibraryPools, LoadWithTheirValuesSharedAcrossPools)
{
    // Py_None marks slots the loads must leave alone: the empty bytecode section's first slot, and
    // a module slot past the module section's values.
    PyObject *const sentinel = Py_None;
    bytecode_pool[0] = sentinel;
    module_pool[module_pool::code_object] = sentinel;
    // The global pool loads first, as start-up does. The later pools' equal constants then resolve
    // to its objects, which the `same` table checks by address.
    load_constant_pool(tstate, global_pool, global_pool::section_name);
    load_constant_pool(tstate, bytecode_pool, bytecode_pool::section_name);
    load_constant_pool(tstate, module_pool, module_pool::section_name);

    EXPECT_EQ(bytecode_pool[0], sentinel) << "an empty section writes no slot";
    EXPECT_EQ(module_pool[module_pool::code_object], sentinel) << "slots past the values stay";
    for (int i = 0; i < global_pool::value_count; i++) {
        ASSERT_NE(global_pool[i], nullptr) << i;
    }

    // Each pair indexes the same constant in the two pools. EXPECT_EQ on the pointers shows they
    // are one object, not two equal ones.
    const struct {
        int global_index;
        int module_index;
    } same[] = {
        {global_pool::dunder_doc, module_pool::dunder_doc},
        {global_pool::dunder_file, module_pool::dunder_file},
        {global_pool::dunder_path, module_pool::dunder_path},
        {global_pool::dunder_cached, module_pool::dunder_cached},
        {global_pool::dunder_spec, module_pool::dunder_spec},
        {global_pool::str_path, module_pool::str_path},
        {global_pool::dirname, module_pool::dirname},
        {global_pool::get, module_pool::get},
        {global_pool::empty_str, module_pool::empty_str},
    };
    for (const auto &pair : same) {
        EXPECT_EQ(global_pool[pair.global_index], module_pool[pair.module_index])
            << repr(global_pool[pair.global_index]);
    }

    // These are compared by address with objects fresh from the C API, so the pool must hold the
    // interpreter's own empty tuple, bytes and str.
    PyObject *empty_tuple = PyTuple_New(0);
    PyObject *empty_bytes = PyBytes_FromStringAndSize(nullptr, 0);
    PyObject *empty_str = PyUnicode_New(0, 0);
    EXPECT_EQ(global_pool[global_pool::empty_tuple], empty_tuple);
    EXPECT_EQ(global_pool[global_pool::empty_bytes], empty_bytes);
    EXPECT_EQ(global_pool[global_pool::empty_str], empty_str);
    Py_DECREF(empty_tuple);
    Py_DECREF(empty_bytes);
    Py_DECREF(empty_str);

    // 0.0 and -0.0 compare equal as floats, so sharing by value alone would merge them. Distinct
    // pointers and their reprs show they stay apart.
    PyObject *zero = global_pool[global_pool::float_zero];
    PyObject *negative_zero = global_pool[global_pool::float_neg_zero];
    EXPECT_NE(zero, negative_zero);
    EXPECT_EQ(repr(zero), "0.0");
    EXPECT_EQ(repr(negative_zero), "-0.0");
}

TEST_F(LibraryPools, EmptySectionAcceptsAbsentSlots)
{
    // The null slot array is accepted because this section's count is zero, so nothing is written
    // through it.
    const unsigned char *end = load_constant_pool(tstate, nullptr, bytecode_pool::section_name);
    // The cursor stops after the count, before the end marker.
    EXPECT_EQ(*end, '.');
}

using Sections = ConstantsTest;

TEST_F(Sections, FirstSectionOfTheExactNameIsUsed)
{
    // Two unnamed sections, and names differing only in case, show that lookup matches names byte
    // for byte and stops at the first hit. The empty-payload section ahead of them must be stepped
    // over.
    std::string blob = make_blob({
        {"empty", payload(0, "")},
        {"x", payload(1, "u" + text0("in x"))},
        {"", payload(1, "u" + text0("first unnamed"))},
        {"", payload(1, "u" + text0("second unnamed"))},
        {"X", payload(1, "u" + text0("in X"))},
    });
    use_blob(blob);
    const struct {
        const char *name;
        const char *text;
    } cases[] = {{"", "first unnamed"}, {"x", "in x"}, {"X", "in X"}};
    for (const auto &c : cases) {
        PyObject *slot = nullptr;
        load_constant_pool(tstate, &slot, c.name);
        ASSERT_NE(slot, nullptr) << c.name;
        EXPECT_EQ(utf8(slot), c.text);
    }
}

// Once verified, a blob is trusted: later calls skip the check.
TEST_F(Sections, CrcIsCheckedOnlyByTheFirstCall)
{
    std::string blob = make_blob({
        {"a", payload(1, "u" + text0("a"))},
        {"b", payload(1, "u" + text0("b"))},
    });
    use_blob(blob);
    PyObject *slot = nullptr;
    load_constant_pool(tstate, &slot, "a");
    // blob[0] is the low byte of the stored CRC, since le32 writes low first. If the second load
    // rechecked the CRC, the process would end.
    blob[0] ^= 0x01;
    load_constant_pool(tstate, &slot, "b");
    EXPECT_EQ(utf8(slot), "b");
}

using SectionsDeathTest = ConstantsTest;

struct BadBlobCase {
    const char *name;
    std::string blob;
    const char *section;
    const char *output;
};

TEST_F(SectionsDeathTest, ABadBlobOrAMissingSectionEndsTheProcess)
{
    // Layout: bytes 0–3 CRC, 4–7 body size (10), 8 's', 9 NUL, 10–13 payload size (4), 14–15
    // count, 16 'n', 17 '.'.
    const std::string good = make_blob({{"s", payload(1, "n")}});
    std::string flipped = good;
    // Byte 12 lies in the payload-size field. Changing it without resealing leaves the stored CRC
    // stale.
    flipped[12] ^= 0x20;
    std::string bad_crc = good;
    bad_crc[0] ^= 0x01;
    std::string long_size = good;
    // The stored body size goes from 10 to 11, one byte more than the blob holds.
    long_size[4] += 1;
    // A section past the header's size is not part of the blob.
    std::string beyond = make_blob({{"s", payload(1, "n")}}) + "ghost\0\x04\0\0\0\x01\0n."s;
    // A payload size that runs past the end stops the walk.
    std::string overrun = make_blob({{"s", "\x01\0n."s}});
    // The payload size's low byte goes from 4 to 0x7f, past the blob's end. reseal then makes the
    // CRC match, so only the section walk can stop at it.
    overrun[8 + 2] = '\x7f';
    reseal(overrun);

    // The cut to 7 bytes leaves less than the 8-byte header of CRC and size.
    const BadBlobCase cases[] = {
        {"a changed byte", flipped, "s", "^Error, corrupted constants object\n$"},
        {"a changed CRC", bad_crc, "s", "^Error, corrupted constants object\n$"},
        {"shorter than its size", long_size, "s", "^Error, corrupted constants object\n$"},
        {"shorter than a header", good.substr(0, 7), "s",
         "^Error, corrupted constants object\n$"},
        {"no such section", good, "t", "^Missing constants section \"t\"\n$"},
        {"a section past the size", beyond, "ghost", "^Missing constants section \"ghost\"\n$"},
        {"a payload past the end", overrun, "t", "^Missing constants section \"t\"\n$"},
    };
    for (const BadBlobCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs in a child process that must die by SIGABRT, with exactly the expected
        // line on stderr. Hence stdout is redirected there first.
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                use_blob(c.blob);
                PyObject *slot = nullptr;
                load_constant_pool(tstate, &slot, c.section);
            },
            ::testing::KilledBySignal(SIGABRT), c.output);
    }
}

} // namespace
} // namespace constants_test
