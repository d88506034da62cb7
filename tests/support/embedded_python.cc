// main() of the GoogleTest binaries: one interpreter for the whole run.
#include <Python.h>
#include <gtest/gtest.h>

namespace {

class EmbeddedPython : public ::testing::Environment {
  public:
    void SetUp() override { Py_Initialize(); }
    // The interpreter stays up: decoded constants are immortal by design and
    // finalising them is not a path the library supports.
};

} // namespace

int
main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests fork a child that must see the same interpreter state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::testing::AddGlobalTestEnvironment(new EmbeddedPython);
    return RUN_ALL_TESTS();
}
