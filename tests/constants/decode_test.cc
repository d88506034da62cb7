// The value decoder on well-formed values: what each tag yields, which
// constants are shared, and the state every decoded object is left in.
//
// The cases live in tests/manifests/unit.json as sections of the test
// library's blob, most as pairs of (value, Python expression of what it must
// be), so that the expectation is computed by the interpreter itself.
#include <cstring>

#include "constants_test_support.h"

namespace constants_test {
namespace {

using DecodedValues = ConstantsTest;

TEST_F(DecodedValues, EqualTheirPythonExpressionInTypeAndRepr)
{
    std::vector<PyObject *> slots = load_section("constants.values");
    ASSERT_GT(slots.size(), 0u);
    ASSERT_EQ(slots.size() % 2, 0u);
    for (std::size_t i = 0; i < slots.size(); i += 2) {
        std::string expression = utf8(slots[i + 1]);
        SCOPED_TRACE("value " + std::to_string(i / 2) + ": " + expression);
        PyObject *expected = eval(expression);
        ASSERT_NE(expected, nullptr);
        // repr tells -0.0 from 0.0, bytes from bytearray, and shows dict order.
        EXPECT_EQ(Py_TYPE(slots[i]), Py_TYPE(expected)) << repr(slots[i]);
        EXPECT_EQ(repr(slots[i]), repr(expected));
        Py_DECREF(expected);
    }
}

TEST_F(DecodedValues, AreTheInterpreterObjectsWhereItHasThem)
{
    std::vector<PyObject *> slots = load_section("constants.identical");
    ASSERT_GT(slots.size(), 0u);
    for (std::size_t i = 0; i + 1 < slots.size(); i += 2) {
        std::string expression = utf8(slots[i + 1]);
        SCOPED_TRACE(expression);
        PyObject *expected = eval(expression);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(slots[i], expected) << repr(slots[i]) << " is another object";
        Py_DECREF(expected);
    }
}

// Code objects and ranges: the attributes that the record and the range's
// index conversion decide.
TEST_F(DecodedValues, HaveTheAttributesOfTheirRecord)
{
    // The maker names files by the global pool's empty string.
    load_constant_pool(tstate, global_pool, global_pool::section_name);
    std::vector<PyObject *> slots = load_section("constants.attributes");
    ASSERT_GT(slots.size(), 0u);
    for (std::size_t i = 0; i + 1 < slots.size(); i += 2) {
        PyObject *attributes = eval(utf8(slots[i + 1]));
        ASSERT_NE(attributes, nullptr);
        Py_ssize_t pos = 0;
        PyObject *name;
        PyObject *expected;
        while (PyDict_Next(attributes, &pos, &name, &expected)) {
            SCOPED_TRACE(repr(slots[i]) + "." + utf8(name));
            PyObject *actual = PyObject_GetAttr(slots[i], name);
            ASSERT_NE(actual, nullptr);
            EXPECT_EQ(Py_TYPE(actual), Py_TYPE(expected));
            EXPECT_EQ(PyObject_RichCompareBool(actual, expected, Py_EQ), 1)
                << repr(actual) << " != " << repr(expected);
            Py_DECREF(actual);
        }
        Py_DECREF(attributes);
    }
}

TEST_F(DecodedValues, CodeObjectsRaiseWhenRun)
{
    std::vector<PyObject *> slots = load_section("constants.attributes");
    ASSERT_TRUE(PyCode_Check(slots[0]));
    PyObject *globals = PyDict_New();
    PyObject *result = PyEval_EvalCode(slots[0], globals, globals);
    EXPECT_EQ(result, nullptr);
    ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_RuntimeError));
    PyErr_Clear();
    Py_DECREF(globals);
}

// Every object a slot receives, shared or fetched or made, and the objects
// inside containers.
TEST_F(DecodedValues, AreImmortalAndUntracked)
{
    for (const char *section :
         {"constants.values", "constants.identical", "constants.same", "constants.distinct",
          "constants.repeat", "constants.attributes"}) {
        std::vector<PyObject *> slots = load_section(section);
        ASSERT_GT(slots.size(), 0u) << section;
        for (std::size_t i = 0; i < slots.size(); i++) {
            SCOPED_TRACE(std::string(section) + " slot " + std::to_string(i) + ": " +
                         repr(slots[i]));
            EXPECT_EQ(Py_REFCNT(slots[i]), 0xFFFFFFFF);
            EXPECT_FALSE(PyObject_GC_IsTracked(slots[i]));
            if (PyTuple_CheckExact(slots[i])) {
                for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(slots[i]); k++) {
                    EXPECT_EQ(Py_REFCNT(PyTuple_GET_ITEM(slots[i], k)), 0xFFFFFFFF);
                    EXPECT_FALSE(PyObject_GC_IsTracked(PyTuple_GET_ITEM(slots[i], k)));
                }
            }
        }
    }
}

using Sharing = ConstantsTest;

TEST_F(Sharing, EqualConstantsOfASharedKindAreOneObject)
{
    std::vector<PyObject *> slots = load_section("constants.same");
    ASSERT_GT(slots.size(), 0u);
    ASSERT_EQ(slots.size() % 2, 0u);
    for (std::size_t i = 0; i < slots.size(); i += 2) {
        EXPECT_EQ(slots[i], slots[i + 1])
            << "pair " << i / 2 << ": " << repr(slots[i]) << " and " << repr(slots[i + 1]);
    }
}

// NaN floats, and containers whose elements are equal but not identical,
// stay apart, as do values of different kinds and kinds never shared.
TEST_F(Sharing, OtherConstantsStayDistinct)
{
    std::vector<PyObject *> slots = load_section("constants.distinct");
    ASSERT_GT(slots.size(), 0u);
    ASSERT_EQ(slots.size() % 2, 0u);
    for (std::size_t i = 0; i < slots.size(); i += 2) {
        EXPECT_NE(slots[i], slots[i + 1]) << "pair " << i / 2 << ": " << repr(slots[i]);
    }
}

TEST_F(Sharing, SpansPools)
{
    std::vector<PyObject *> first = load_section("constants.cross_a");
    std::vector<PyObject *> second = load_section("constants.cross_b");
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); i++) {
        EXPECT_EQ(first[i], second[i]) << repr(first[i]);
    }
    // Nested tuples are shared first, so the dicts' values are one tuple.
    EXPECT_EQ(PyDict_GetItemString(first[2], "cross"), first[0]);
}

TEST_F(Sharing, RepeatCopiesThePreviousSlotOfItsRun)
{
    std::vector<PyObject *> slots = load_section("constants.repeat");
    ASSERT_EQ(slots.size(), 5u);
    EXPECT_EQ(slots[0], slots[1]);
    EXPECT_EQ(utf8(slots[0]), "pool run");

    PyObject *tuple = slots[2];
    ASSERT_EQ(PyTuple_GET_SIZE(tuple), 3);
    EXPECT_EQ(PyTuple_GET_ITEM(tuple, 0), PyTuple_GET_ITEM(tuple, 1));
    EXPECT_EQ(PyTuple_GET_ITEM(tuple, 1), PyTuple_GET_ITEM(tuple, 2));

    PyObject *list = slots[3];
    ASSERT_EQ(PyList_GET_SIZE(list), 2);
    EXPECT_EQ(PyList_GET_ITEM(list, 0), PyList_GET_ITEM(list, 1));

    // Keys and item values are runs of their own.
    PyObject *dict = slots[4];
    ASSERT_EQ(PyDict_GET_SIZE(dict), 2);
    PyObject *value = PyDict_GetItemString(dict, "key");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(utf8(value), "value run");
    EXPECT_EQ(PyDict_GetItemString(dict, "other key"), value);
}

// Thousands of constants of a kind: equal ones still meet after the tables
// have grown many times over.
TEST_F(Sharing, HoldsAcrossTableGrowth)
{
    auto varint = [](uint32_t value) {
        std::string out;
        for (; value >= 0x80; value >>= 7) {
            out += static_cast<char>((value & 0x7F) | 0x80);
        }
        return out + static_cast<char>(value);
    };
    constexpr uint32_t n = 3000;
    std::string run;
    for (uint32_t k = 0; k < n; k++) {
        run += "l" + varint(1000000 + k);
        run += "T\x01"s + "b\x02" + static_cast<char>(k & 0xFF) + static_cast<char>(k >> 8);
    }
    std::string blob = make_blob({{"many", payload(4 * n, run + run)}});
    use_blob(blob);
    std::vector<PyObject *> slots(4 * n, nullptr);
    load_constant_pool(tstate, slots.data(), "many");
    for (uint32_t i = 0; i < 2 * n; i++) {
        ASSERT_EQ(slots[i], slots[i + 2 * n]) << "slot " << i << ": " << repr(slots[i]);
    }
    EXPECT_NE(slots[0], slots[2]);
    EXPECT_NE(slots[1], slots[3]);
}

// Values the manifest cannot spell: raw encodings at the edges of the
// number rules, and blob references, which point into the blob itself.
using RawValues = ConstantsTest;

struct RawCase {
    const char *name;
    std::string values;
    const char *expected;
};

TEST_F(RawValues, EdgeEncodingsDecodeAsTheNumberRulesSay)
{
    const RawCase cases[] = {
        {"l takes the low 32 bits, signed", "l\xff\xff\xff\xff\x0f"s, "-1"},
        {"l drops bits above 32", "l\x85\x80\x80\x80\x10"s, "5"},
        {"q of 0", "q\x00"s, "0"},
        {"g folds an oversized chunk", "g\x02\x01\x80\x80\x80\x80\x08"s, "2**32"},
        {"g of many chunks", "g\x05\x01\x00\x00\x00\x00"s, "2**124"},
        {"G of five full chunks", "G\x05"s + repeat("\xff\xff\xff\xff\x07", 5),
         "-(2**155 - 1)"},
        {"an over-long varint keeps its low 64 bits",
         "g\x01\x81\x80\x80\x80\x80\x80\x80\x80\x80\x80\x81\x00"s, "1"},
    };
    for (const RawCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string blob = make_blob({{"raw", payload(1, c.values)}});
        use_blob(blob);
        PyObject *slot = nullptr;
        load_constant_pool(tstate, &slot, "raw");
        PyObject *expected = eval(c.expected);
        EXPECT_EQ(Py_TYPE(slot), Py_TYPE(expected));
        EXPECT_EQ(repr(slot), repr(expected));
        Py_XDECREF(expected);
    }
}

TEST_F(RawValues, BlobReferencesPointIntoTheBlobAndSkipTheirBytes)
{
    std::string blob =
        make_blob({{"refs", payload(3, "X\x03"s + "abc" + "p" + "u" + text0("after"))}});
    use_blob(blob);
    PyObject *slots[3] = {};
    load_constant_pool(tstate, slots, "refs");

    auto address = reinterpret_cast<const unsigned char *>(slots[0]);
    ASSERT_GE(address, bytes_of(blob));
    ASSERT_LT(address, bytes_of(blob) + blob.size());
    EXPECT_EQ(std::memcmp(address, "abc", 3), 0);
    EXPECT_EQ(address[-1], 3) << "the address is that of the byte after the length";
    EXPECT_EQ(slots[1], slots[0]);
    EXPECT_EQ(utf8(slots[2]), "after");
}

struct VarintCase {
    std::string bytes;
    uint64_t value;
};

TEST_F(RawValues, ReadVarintTakesSevenBitGroupsLowFirst)
{
    const VarintCase cases[] = {
        {"\x00"s, 0},
        {"\x7f", 127},
        {"\x80\x01", 128},
        {"\xff\x7f", 16383},
        {"\xff\xff\xff\xff\x0f", 0xFFFFFFFFu},
        {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", UINT64_MAX},
        // Groups past bit 63 are dropped, not shifted in.
        {"\x80\x80\x80\x80\x80\x80\x80\x80\x80\x7e", 0},
        {"\x82\x80\x80\x80\x80\x80\x80\x80\x80\x80\x81\x00"s, 2},
    };
    for (const VarintCase &c : cases) {
        // Read from a verified blob: the reader is bounded by its end.
        std::string blob = make_blob({{"v", payload(0, c.bytes + "tail")}});
        use_blob(blob);
        load_constant_pool(tstate, nullptr, "v");
        const unsigned char *start = bytes_of(blob) + blob.size() - 5 - c.bytes.size();
        const unsigned char *cursor = start;
        EXPECT_EQ(read_varint(&cursor), c.value) << c.value;
        EXPECT_EQ(cursor, start + c.bytes.size());
    }
}

TEST(MakeConstantString, DecodesWithSurrogatesAndInternsOnRequest)
{
    PyObject *surrogate = make_constant_string("x\xed\xa0\x80", 4, false);
    ASSERT_NE(surrogate, nullptr);
    EXPECT_EQ(PyUnicode_GET_LENGTH(surrogate), 2);
    EXPECT_EQ(PyUnicode_READ_CHAR(surrogate, 1), 0xD800u);
    EXPECT_FALSE(PyUnicode_CHECK_INTERNED(surrogate));

    PyObject *one = make_constant_string("k", 1, false);
    PyObject *ordinal = PyUnicode_FromOrdinal('k');
    EXPECT_EQ(one, ordinal);

    PyObject *interned = make_constant_string("an interned constant", 20, true);
    ASSERT_NE(interned, nullptr);
    EXPECT_TRUE(PyUnicode_CHECK_INTERNED(interned));
    PyObject *again = PyUnicode_InternFromString("an interned constant");
    EXPECT_EQ(interned, again);

    EXPECT_EQ(make_constant_string("\xff", 1, true), nullptr);
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_UnicodeDecodeError));
    PyErr_Clear();

    Py_DECREF(surrogate);
    Py_DECREF(one);
    Py_DECREF(ordinal);
    Py_DECREF(interned);
    Py_DECREF(again);
}

} // namespace
} // namespace constants_test
