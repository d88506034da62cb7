// Snippet modules: which code runs (the build's or the source's), the module
// it runs in, and what is left in sys.modules and pending afterwards.
#include <Python.h>
#include <gtest/gtest.h>
#include <marshal.h>

#include <string>

#include "ground/ground.h"
#include "ground/objects.h"

namespace {

// Marshal data of `source` compiled as the library's build compiles it.
std::string
marshalled(const char *source)
{
    // A null flags pointer and optimize -1, with filename "<exec>", which the next test sees as
    // co_filename.
    Ref code(Py_CompileStringExFlags(source, "<exec>", Py_file_input, nullptr, -1));
    EXPECT_NE(code.get(), nullptr);
    Ref data(PyMarshal_WriteObjectToString(code.get(), Py_MARSHAL_VERSION));
    EXPECT_NE(data.get(), nullptr);
    // The bytes are copied out because `data` is released when its Ref goes out of scope.
    return std::string(PyBytes_AS_STRING(data.get()), PyBytes_GET_SIZE(data.get()));
}

// str(module.<name>), or "<error>" with the error cleared.
std::string
attribute_text(PyObject *module, const char *name)
{
    // A missing attribute and a failing str() both end up as "<error>".
    Ref value(PyObject_GetAttrString(module, name));
    Ref text(value ? PyObject_Str(value.get()) : nullptr);
    if (!text) {
        PyErr_Clear();
        return "<error>";
    }
    return PyUnicode_AsUTF8(text.get());
}

bool
in_sys_modules(const char *name)
{
    // Borrowed lookup; a missing name gives null without setting an error.
    return PyDict_GetItemString(PyImport_GetModuleDict(), name) != nullptr;
}

// Three cases. Compiled code with the interpreter's magic number runs the build's code. The same
// code with magic + 1 falls back to the source. No code at all also falls back to the source.
TEST(SnippetModule, RunsTheBuildsCodeOnlyForTheSameMagicNumber)
{
    // The code and the source differ, so the answer tells which one ran.
    std::string built = marshalled("origin = 'build'\n");
    auto *code = reinterpret_cast<const unsigned char *>(built.data());
    const char *source = "origin = 'source'\n";
    long magic = PyImport_GetMagicNumber();
    struct {
        snippet_module snippet;
        const char *origin;
    } cases[] = {
        {{source, code, static_cast<Py_ssize_t>(built.size()), magic}, "build"},
        {{source, code, static_cast<Py_ssize_t>(built.size()), magic + 1}, "source"},
        {{source, nullptr, 0, magic}, "source"},
    };
    for (const auto &c : cases) {
        Ref module(run_snippet_module("snippet_probe", &c.snippet));
        ASSERT_NE(module.get(), nullptr);
        EXPECT_EQ(attribute_text(module.get(), "origin"), c.origin);
        // Whichever code ran, the module's name is gone from sys.modules afterwards.
        EXPECT_FALSE(in_sys_modules("snippet_probe"));
    }
}

TEST(SnippetModule, RunsAsANamedModuleEnteredWhileItRuns)
{
    // `sys.modules[__name__]` raises KeyError if the name is absent, so `entered` being True shows
    // the module was registered while it ran.
    const char *source = "import sys\n"
                         "entered = sys.modules[__name__] is not None\n"
                         "def f(): pass\n"
                         "where = (f.__module__, f.__code__.co_filename, __spec__, "
                         "'__file__' in globals(), len(__builtins__) > 0)\n";
    std::string built = marshalled(source);
    snippet_module snippet = {source, reinterpret_cast<const unsigned char *>(built.data()),
                              static_cast<Py_ssize_t>(built.size()), PyImport_GetMagicNumber()};
    Ref module(run_snippet_module("snippet_named", &snippet));
    ASSERT_NE(module.get(), nullptr);
    EXPECT_EQ(attribute_text(module.get(), "entered"), "True");
    // f.__module__ is the given name, and the filename is the one the build used. There is no
    // __spec__ and no __file__, but a non-empty __builtins__.
    EXPECT_EQ(attribute_text(module.get(), "where"),
              "('snippet_named', '<exec>', None, False, True)");
    EXPECT_FALSE(in_sys_modules("snippet_named"));
}

// Both a runtime error and a syntax error return null with that exception pending, and leave no
// entry behind. These snippets carry source only: null code and magic 0.
TEST(SnippetModule, FailuresLeaveNothingInSysModules)
{
    struct {
        const char *source;
        PyObject *error;
    } cases[] = {
        {"x = 1\nraise KeyError('inside')\n", PyExc_KeyError},
        {"def broken(:\n", PyExc_SyntaxError},
    };
    for (const auto &c : cases) {
        snippet_module snippet = {c.source, nullptr, 0, 0};
        PyObject *module = run_snippet_module("snippet_failing", &snippet);
        EXPECT_EQ(module, nullptr);
        EXPECT_TRUE(PyErr_ExceptionMatches(c.error)) << c.source;
        PyErr_Clear();
        EXPECT_FALSE(in_sys_modules("snippet_failing"));
    }
    // A module that takes itself out first: nothing to remove, no error.
    snippet_module removes_itself = {"import sys\ndel sys.modules[__name__]\n", nullptr, 0, 0};
    Ref module(run_snippet_module("snippet_gone", &removes_itself));
    EXPECT_NE(module.get(), nullptr);
    EXPECT_FALSE(PyErr_Occurred());
}

// A module already registered under the name is left in sys.modules as it was, without the
// snippet's Made class, after both a run that succeeds and one that raises. A successful run
// returns a different, new module.
TEST(SnippetModule, LeavesAModuleOfTheSameNameAsItWas)
{
    Ref existing(PyModule_New("snippet_taken"));
    ASSERT_NE(existing.get(), nullptr);
    ASSERT_EQ(PyDict_SetItemString(PyImport_GetModuleDict(), "snippet_taken", existing.get()),
              0);
    const char *sources[] = {"class Made:\n    pass\n",
                             "class Made:\n    pass\nraise KeyError(1)\n"};
    for (const char *source : sources) {
        snippet_module snippet = {source, nullptr, 0, 0};
        PyObject *module = run_snippet_module("snippet_taken", &snippet);
        if (module == nullptr) {
            EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_KeyError));
            PyErr_Clear();
        }
        else {
            EXPECT_NE(module, existing.get());
            EXPECT_EQ(PyObject_HasAttrString(module, "Made"), 1);
            Py_DECREF(module);
        }
        EXPECT_EQ(PyDict_GetItemString(PyImport_GetModuleDict(), "snippet_taken"),
                  existing.get());
        EXPECT_EQ(PyObject_HasAttrString(existing.get(), "Made"), 0);
    }
    // The module this test registered is taken out so later tests see the name free.
    ASSERT_EQ(PyDict_DelItemString(PyImport_GetModuleDict(), "snippet_taken"), 0);
}

} // namespace
