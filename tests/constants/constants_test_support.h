// Helpers of the constants units: blobs made in the test, a fixture with the
// decoder's prerequisites, and Python expressions to compare against.
#pragma once

#include <Python.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "constants/constants.h"
#include "constants/constants_testing.h"
#include "module/module.h"

namespace constants_test {

using namespace std::string_literals;

// One section of a test blob: its name and its payload as given (value
// count, values and, for a well-formed section, the end marker).
struct Section {
    std::string name;
    std::string payload;
};

inline std::string
le16(unsigned value)
{
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

inline std::string
le32(uint32_t value)
{
    std::string out;
    for (int i = 0; i < 4; i++) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

// A NUL-terminated text as the tags "a", "u", "c" and "E" carry it.
inline std::string
text0(const char *text)
{
    return std::string(text) + '\0';
}

inline std::string
repeat(const std::string &part, int times)
{
    std::string out;
    for (int i = 0; i < times; i++) {
        out += part;
    }
    return out;
}

// A well-formed payload: count, values, end marker.
inline std::string
payload(unsigned count, const std::string &values)
{
    return le16(count) + values + ".";
}

// The sections back to back, behind a header with their size and CRC-32.
inline std::string
make_blob(const std::vector<Section> &sections)
{
    std::string body;
    for (const Section &s : sections) {
        body += s.name;
        body += '\0';
        body += le32(static_cast<uint32_t>(s.payload.size()));
        body += s.payload;
    }
    uint32_t crc =
        constants_crc32(reinterpret_cast<const unsigned char *>(body.data()), body.size());
    return le32(crc) + le32(static_cast<uint32_t>(body.size())) + body;
}

// A new CRC-32 for a blob changed after it was made.
inline void
reseal(std::string &blob)
{
    std::string crc = le32(constants_crc32(
        reinterpret_cast<const unsigned char *>(blob.data()) + 8, blob.size() - 8));
    blob.replace(0, 4, crc);
}

inline const unsigned char *
bytes_of(const std::string &blob)
{
    return reinterpret_cast<const unsigned char *>(blob.data());
}

// Death-test children print where the matcher looks: the C runtime's and
// Python's stdout both go to stderr.
inline void
stdout_to_stderr()
{
    PyRun_SimpleString("import sys; sys.stdout.flush()");
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

// The value of a Python expression (sys, types, math, inspect and
// __future__ imported); new reference.
inline PyObject *
eval(const std::string &expression)
{
    static PyObject *globals = [] {
        PyObject *g = PyDict_New();
        PyObject *r =
            PyRun_String("import sys, types, math, inspect, __future__", Py_file_input, g, g);
        Py_XDECREF(r);
        return g;
    }();
    PyObject *value = PyRun_String(expression.c_str(), Py_eval_input, globals, globals);
    if (value == nullptr) {
        PyErr_Print();
        ADD_FAILURE() << "cannot evaluate " << expression;
    }
    return value;
}

inline std::string
repr(PyObject *object)
{
    if (object == nullptr) {
        return "<null>";
    }
    PyObject *text = PyObject_Repr(object);
    if (text == nullptr) {
        PyErr_Clear();
        return "<repr failed>";
    }
    std::string out = PyUnicode_AsUTF8(text);
    Py_DECREF(text);
    return out;
}

inline std::string
utf8(PyObject *string)
{
    const char *text = PyUnicode_AsUTF8(string);
    return text != nullptr ? text : "<not a str>";
}

// The decoder's prerequisites, and the library's own blob back after a test
// that used one of its own.
class ConstantsTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        prepare_builtins();
        prepare_version_info();
        tstate = PyThreadState_Get();
    }
    void TearDown() override { constants_use_blob(nullptr, 0); }

    // The values of a section of the library's blob (the "unit" variant's
    // manifest): decoded values are never null, so the slots written are
    // the leading non-null ones.
    std::vector<PyObject *> load_section(const char *name)
    {
        std::vector<PyObject *> slots(1024, nullptr);
        load_constant_pool(tstate, slots.data(), name);
        std::size_t count = 0;
        while (count < slots.size() && slots[count] != nullptr) {
            count++;
        }
        slots.resize(count);
        return slots;
    }

    // Points the container at `blob` (kept alive by the test).
    void use_blob(const std::string &blob) { constants_use_blob(bytes_of(blob), blob.size()); }

    PyThreadState *tstate = nullptr;
};

} // namespace constants_test
