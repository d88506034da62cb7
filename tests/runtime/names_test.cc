// The runtime's names, made when its types are readied: each one the
// interned text its lookups need, made once however often the types are
// readied, and the readied generator type without the __await__ name that
// the interpreter's generators lack.
#include <Python.h>
#include <gtest/gtest.h>

#include "runtime/internal.h"
#include "runtime/runtime.h"

namespace {

class NamesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        // The runtime's types, as the preparation readies them.
        ASSERT_EQ(runtime_ready_types(), 0);
    }
};

TEST_F(NamesTest, EachNameIsTheInternedTextItsLookupsNeed)
{
    const struct {
        PyObject *const *name;
        const char *text;
    } cases[] = {
        {&runtime_names.builtins, "__builtins__"},
        {&runtime_names.doc, "__doc__"},
        {&runtime_names.module, "__name__"},
        {&runtime_names.close, "close"},
        {&runtime_names.throw_, "throw"},
        {&runtime_names.cr_await, "cr_await"},
        {&runtime_names.warnings, "warnings"},
        {&runtime_names.warn_unawaited_coroutine, "_warn_unawaited_coroutine"},
    };
    for (const auto &c : cases) {
        ASSERT_NE(*c.name, nullptr) << c.text;
        PyObject *interned = PyUnicode_InternFromString(c.text);
        ASSERT_NE(interned, nullptr);
        // Identity: dictionary lookups by these names take the fast path.
        EXPECT_EQ(*c.name, interned) << c.text;
        Py_DECREF(interned);
    }
}

TEST_F(NamesTest, ReadyingAgainKeepsTheNamesAndTheHiddenAwait)
{
    PyObject *close = runtime_names.close;
    ASSERT_EQ(runtime_ready_types(), 0);
    EXPECT_EQ(runtime_names.close, close);
    EXPECT_FALSE(PyErr_Occurred());

    PyObject *dict = compiled_generator_type.tp_dict;
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(PyDict_GetItemString(dict, "__await__"), nullptr);
    // The slot stays: a generator with CO_ITERABLE_COROUTINE is awaitable.
    ASSERT_NE(compiled_generator_type.tp_as_async, nullptr);
    EXPECT_NE(compiled_generator_type.tp_as_async->am_await, nullptr);
}

} // namespace
