// The report printers, run in the embedded interpreter with sys.stdout and
// builtins.print replaced by recorders.
#include <Python.h>
#include <gtest/gtest.h>

#include <string>

#include "ground/ground.h"
// prepare_builtins: start-up's builtins module type keeps the builtins cache
// current when a test replaces builtins.print.
#include "module/module.h"

namespace {

// Runs Python source in __main__; fails the test on error.
void
run(const char *source)
{
    // PyRun_SimpleString prints any exception itself and returns -1. The streamed source names the
    // failing snippet. ASSERT_EQ returns only from this helper, not from the test.
    ASSERT_EQ(PyRun_SimpleString(source), 0) << source;
}

// The expression is evaluated in __main__'s dict, where the fixture keeps its names. An error is
// printed and gives "". A result that is not a str also gives "".
std::string
main_str(const char *expression)
{
    PyObject *main_dict = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyObject *value = PyRun_String(expression, Py_eval_input, main_dict, main_dict);
    EXPECT_NE(value, nullptr);
    if (value == nullptr) {
        PyErr_Print();
        return std::string();
    }
    const char *text = PyUnicode_AsUTF8(value);
    std::string result = text != nullptr ? text : "";
    Py_DECREF(value);
    return result;
}

// SetUp keeps the real sys.stdout in __main__ as saved_stdout and puts a StringIO in its place.
// TearDown puts both it and builtins.print back. print_original exists only if a test stored it;
// otherwise print is assigned to itself.
class PrintersTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Called before any test replaces builtins.print, so the builtins cache follows the
        // replacement.
        prepare_builtins();
        run("import builtins, io, sys\n"
            "saved_stdout = sys.stdout\n"
            "sys.stdout = io.StringIO()\n");
    }
    void TearDown() override
    {
        run("import builtins, sys\n"
            "sys.stdout = saved_stdout\n"
            "builtins.print = print_original if 'print_original' in globals() else "
            "builtins.print\n");
    }
    std::string captured() { return main_str("sys.stdout.getvalue()"); }
};

TEST_F(PrintersTest, PrintsTextAsGivenWithoutLineBreak)
{
    struct {
        bool (*print)(void);
        const char *expected;
    } cases[] = {
        {[] { return print_c_string("plain"); }, "plain"},
        {[] { return print_c_string(nullptr); }, "<nullstr>"},
        {[] { return print_object_text(nullptr); }, "<NULL>"},
        {[] { return print_formatted("%s : %d\n", "x", 7); }, "x : 7\n"},
    };
    for (const auto &c : cases) {
        // A fresh StringIO per case, so captured() holds only this case's output.
        run("sys.stdout = io.StringIO()");
        EXPECT_TRUE(c.print());
        EXPECT_EQ(captured(), c.expected);
    }
}

// 10000 bytes of input are printed as exactly 4095.
TEST_F(PrintersTest, LongFormattedTextIsCut)
{
    std::string long_text(10000, 'y');
    EXPECT_TRUE(print_formatted("%s", long_text.c_str()));
    EXPECT_EQ(captured(), std::string(4095, 'y'));
}

TEST_F(PrintersTest, PendingExceptionSurvivesAlsoWhenPrintingFails)
{
    // Both a working stdout and object(), which has no write method: the exception pending before
    // printing must be the same object afterwards.
    for (const char *stdout_value : {"io.StringIO()", "object()"}) {
        run((std::string("sys.stdout = ") + stdout_value).c_str());
        PyErr_SetString(PyExc_KeyError, "pending");
        // The pending exception is taken out and a new reference put back, so `before` and the
        // pending one are the same object for the check below.
        PyObject *before = PyErr_GetRaisedException();
        PyErr_SetRaisedException(Py_NewRef(before));
        bool printed = print_c_string("text");
        EXPECT_EQ(printed, std::string(stdout_value) == "io.StringIO()");
        PyObject *after = PyErr_GetRaisedException();
        EXPECT_EQ(after, before);
        Py_XDECREF(after);
        Py_DECREF(before);
    }
}

// Printing with sys.stdout deleted reports false and leaves no Python error pending.
TEST_F(PrintersTest, MissingStdoutFailsQuietly)
{
    run("del sys.stdout");
    EXPECT_FALSE(print_c_string("lost"));
    EXPECT_FALSE(PyErr_Occurred());
    run("sys.stdout = io.StringIO()");
}

// The replacement receives the text as its only positional argument, plus the keywords end and
// file. Nothing reaches sys.stdout.
TEST_F(PrintersTest, ReplacedPrintIsUsed)
{
    run("print_original = builtins.print\n"
        "calls = []\n"
        "builtins.print = lambda *a, **k: calls.append((a, sorted(k)))\n");
    EXPECT_TRUE(print_c_string("via replacement"));
    EXPECT_EQ(main_str("repr(calls)"), "[(('via replacement',), ['end', 'file'])]");
    EXPECT_EQ(captured(), "");
}

// Runs in a child process: with builtins.print deleted, printing exits the process with status 1
// instead of returning false.
TEST_F(PrintersTest, DeletedPrintEndsProcessWithStatusOne)
{
    EXPECT_EXIT(
        {
            run("print_original = builtins.print\n"
                "del builtins.print\n");
            print_c_string("never printed");
        },
        ::testing::ExitedWithCode(1), "");
}

} // namespace
