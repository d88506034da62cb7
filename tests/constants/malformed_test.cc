// Malformed values end the process: the decoder's reports, values cut short
// by the end of the blob, and interpreter errors while decoding.
#include <csignal>

#include "constants_test_support.h"

namespace constants_test {
namespace {

struct MalformedCase {
    const char *name;
    // The section's payload as it stands at the very end of the blob.
    std::string payload;
    const char *output;
};

using MalformedDeathTest = ConstantsTest;

void
expect_abort_with(PyThreadState *tstate, const MalformedCase &c)
{
    SCOPED_TRACE(c.name);
    // make_blob is given a single section named "bad", so the payload is the last thing in the
    // blob and any read past the payload is a read past the blob.
    std::string blob = make_blob({{"bad", c.payload}});
    // EXPECT_EXIT runs the block in a child process, so each abort ends only that child. It
    // matches c.output against stderr only, which is why stdout is sent to stderr before decoding.
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            constants_use_blob(bytes_of(blob), blob.size());
            PyObject *slots[4] = {};
            load_constant_pool(tstate, slots, "bad");
        },
        ::testing::KilledBySignal(SIGABRT), c.output);
}

// Each report names the offending byte in decimal: the tag '0' prints as 48 and 0xc3 as 195. A bad
// code after 'Z' is reported as the tag itself (90). After 'M' and 'Q' the code is named, each
// from its own message.
TEST_F(MalformedDeathTest, UndecodableValuesAreReported)
{
    const MalformedCase cases[] = {
        {"unknown tag", payload(1, "0"), "^Missing decoding for 48\n$"},
        {"unknown high tag", payload(1, "\xc3"), "^Missing decoding for 195\n$"},
        {"special float code 6", payload(1, "Z\x06"), "^Missing decoding for 90\n$"},
        {"anon code 8", payload(1, "M\x08"), "^Missing anon value for 8\n$"},
        {"special value code 3", payload(1, "Q\x03"), "^Missing special value for 3\n$"},
        {"end marker for a value", payload(2, "n"), "^Missing blob values\n$"},
        {"end marker for an item", payload(1, "T\x02n"), "^Missing blob values\n$"},
        // Implementation's choices for malformed runs: the tag has no
        // decoding there.
        {"repeat first in a pool", payload(1, "p"), "^Missing decoding for 112\n$"},
        {"repeat first in a tuple", payload(1, "T\x01p"), "^Missing decoding for 112\n$"},
        {"repeat first in item values", payload(1, "D\x01np"), "^Missing decoding for 112\n$"},
        {"blob reference inside a tuple", payload(1, "T\x01X\x00"s),
         "^Missing decoding for 88\n$"},
        {"union of an empty tuple", payload(1, "HT\x00"s), "^Missing decoding for 72\n$"},
        {"union of a non-tuple", payload(1, "Hn"), "^Missing decoding for 72\n$"},
    };
    // Every case dies in its own child, so one abort does not stop the cases after it.
    for (const MalformedCase &c : cases) {
        expect_abort_with(tstate, c);
    }
}

// Without the end marker, each value below runs past the end of the blob.
TEST_F(MalformedDeathTest, ValuesCutByTheEndOfTheBlobAreMissing)
{
    // A single message covers every truncation, whichever value was cut.
    const char *missing = "^Missing blob values\n$";
    // Each payload but the first starts with le16(1), a count of one value. The first is a lone
    // byte, one short of the two-byte count. Each value lacks exactly its last part: 'f' with 7
    // bytes where a double takes 8, 'j' with 15 of 16, "\x80" with its continuation bit set and
    // nothing after. The two-to-the-64 reference checks that a length near the limit still ends as
    // a missing value. The four 'n' values after each large count fall short of it.
    const MalformedCase cases[] = {
        {"value count", "\x01", missing},
        {"tag", le16(1), missing},
        {"varint", le16(1) + "l\x80", missing},
        {"varint after its tag", le16(1) + "q", missing},
        {"code byte", le16(1) + "Z", missing},
        {"text", le16(1) + "aabc", missing},
        {"bytes text", le16(1) + "cab", missing},
        {"builtins name", le16(1) + "Elen", missing},
        {"double", le16(1) + "f" + std::string(7, '\0'), missing},
        {"second double", le16(1) + "j" + std::string(15, '\0'), missing},
        {"counted bytes", le16(1) + "b\x05" + "abcd", missing},
        {"bytearray", le16(1) + "B\x02" + "a", missing},
        {"counted text", le16(1) + "v\x03" + "ab", missing},
        {"blob reference", le16(1) + "X\x04" + "abc", missing},
        {"blob reference of 2**64 - 1 bytes",
         le16(1) + "X\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", missing},
        {"tuple items", le16(1) + "T\x03nn", missing},
        {"dict item values", le16(1) + "D\x02nnn", missing},
        {"negative count", le16(1) + "L\xff\xff\xff\xff\x0f" + "nnnn", missing},
        {"huge count", le16(1) + "S\xfe\xff\xff\xff\x07" + "nnnn", missing},
        {"big int chunk", le16(1) + "g\x02\x01", missing},
        {"code record", le16(1) + "C\x00"s + "n\x00"s, missing},
        {"slice operand", le16(1) + ":nn", missing},
    };
    // Same driver as above: one child process per case.
    for (const MalformedCase &c : cases) {
        expect_abort_with(tstate, c);
    }
}

// A null result of the interpreter is never stored: its error is printed.
TEST_F(MalformedDeathTest, InterpreterErrorsArePrinted)
{
    // These regexes are unanchored, so they need to match only the exception line within the
    // printed traceback. Parentheses in "range()" are escaped because the text is a regex.
    const MalformedCase cases[] = {
        {"range step 0", payload(1, ";l\x00l\x05l\x00"s),
         "ValueError: range\\(\\) arg 3 must not be zero"},
        {"range of a str", payload(1, ";u\0l\x05l\x01"s), "TypeError"},
        {"unhashable dict key", payload(1, "D\x01L\x00n"s),
         "TypeError: unhashable type: 'list'"},
        {"unhashable set member", payload(1, "P\x01L\x00"s),
         "TypeError: unhashable type: 'list'"},
        {"complex of None", payload(1, "Jnn"), "TypeError"},
        {"union of int and a str", payload(1, "HT\x02"s + "l\x01" + "u" + text0("")),
         "TypeError"},
        {"code without a str name", payload(1, "C\x00n\x00T\x00\x00"s), "TypeError"},
        {"code with a non-str variable name",
         payload(1, "C\x00"s + "u" + text0("f") + "\x00T\x01n\x00"s), "TypeError"},
        {"code with fewer names than arguments",
         payload(1, "C\x00"s + "u" + text0("f") + "\x00T\x00\x02"s), "ValueError"},
        {"invalid UTF-8", payload(1, "w\xff"), "UnicodeDecodeError"},
        {"absent builtin", payload(1, "E" + text0("no_such_builtin")), "AttributeError"},
    };
    // Each case must abort with the interpreter's error printed, not store a null value.
    for (const MalformedCase &c : cases) {
        expect_abort_with(tstate, c);
    }
}

} // namespace
} // namespace constants_test
