// The module table's name rules, path rules and length limits, and the
// loader object free list, in the embedded interpreter. Entry 0 of the
// table is swapped for the length of a test.
#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ground/objects.h"
#include "loader/internal.h"
#include "loader/loader.h"
#include "module/module.h"

namespace {

// Saves all of entry 0 and sets its name and flags; the destructor restores the saved entry. The
// name pointer is stored as given, so the caller's string must outlive the object.
class SwappedEntry {
  public:
    SwappedEntry(const char *name, uint32_t flags) : saved_(module_table[0])
    {
        module_table[0].name = name;
        module_table[0].flags = flags;
    }
    ~SwappedEntry() { module_table[0] = saved_; }

  private:
    loader_entry saved_;
};

// The text of a new str reference, released here.
std::string
take_text(PyObject *text)
{
    EXPECT_NE(text, nullptr);
    if (text == nullptr) {
        PyErr_Print();
        return "<null>";
    }
    // The UTF-8 buffer belongs to `text`, so it is copied into `result` before the reference is
    // dropped.
    std::string result = PyUnicode_AsUTF8(text);
    Py_DECREF(text);
    return result;
}

// The containing directory joined with `relative` ("" for the directory).
std::string
in_containing_directory(const std::string &relative)
{
    std::string directory = PyUnicode_AsUTF8(containing_directory());
    // An empty relative path gives the directory itself, without a trailing slash.
    return relative.empty() ? directory : directory + "/" + relative;
}

// entry_by_name matches only the exact name: other case, a trailing dot, a shorter or longer name
// and the empty name all miss.
TEST(ModuleTable, ExactLookupOnly)
{
    SwappedEntry swapped("tarv_tools", ENTRY_PACKAGE);
    struct {
        const char *name;
        bool found;
    } cases[] = {
        {"tarv_tools", true},  {"TARV_TOOLS", false},
        {"Tarv_tools", false}, {"tarv_tools.", false},
        {"tarv_tool", false},  {"tarv_toolsx", false},
        {"", false},
    };
    for (const auto &c : cases) {
        loader_entry *entry = entry_by_name(c.name);
        EXPECT_EQ(entry, c.found ? &module_table[0] : nullptr) << c.name;
    }
}

// A lookup that finds nothing still clears ENTRY_UNPREPARED on entry 0, so the walk covers the
// table even without a match.
TEST(ModuleTable, WalkClearsUnpreparedBit)
{
    SwappedEntry swapped("tarv_tools", ENTRY_PACKAGE | ENTRY_UNPREPARED);
    EXPECT_EQ(entry_by_name("no such module"), nullptr);
    EXPECT_EQ(module_table[0].flags, ENTRY_PACKAGE);

    // Entries that cannot match are visited all the same.
    module_table[0].flags = ENTRY_UNPREPARED;
    EXPECT_EQ(package_entry_for("tarv_tools.x"), nullptr);
    EXPECT_EQ(module_table[0].flags, 0u);
}

// package_entry_for finds an entry only for a name exactly one level below it, and only if the
// entry has ENTRY_PACKAGE. "tarv_tools.x" matches. The package itself, a grandchild, and near-miss
// prefixes do not.
TEST(ModuleTable, ContainingPackage)
{
    struct {
        uint32_t flags;
        const char *name;
        bool found;
    } cases[] = {
        {ENTRY_PACKAGE, "tarv_tools.x", true},
        {ENTRY_PACKAGE, "tarv_tools.x.y", false},
        {ENTRY_PACKAGE, "tarv_tools", false},
        {ENTRY_PACKAGE, "tarv_toolsx.y", false},
        {ENTRY_PACKAGE, "tarv_tool.x", false},
        {ENTRY_PACKAGE, ".tarv_tools", false},
        {0, "tarv_tools.x", false},
    };
    for (const auto &c : cases) {
        SwappedEntry swapped("tarv_tools", c.flags);
        EXPECT_EQ(package_entry_for(c.name), c.found ? &module_table[0] : nullptr)
            << c.name << " flags " << c.flags;
    }
}

// Each dot in a name becomes a directory. ENTRY_PACKAGE adds the name's own directory and an
// __init__ file. ENTRY_EXTENSION gives ".so" instead of ".py", while ENTRY_BYTECODE still gives
// ".py". A top-level module lives in the containing directory itself.
TEST(ModuleTable, DirectoryAndFileOfEntries)
{
    struct {
        const char *name;
        uint32_t flags;
        const char *directory; // below the containing directory
        const char *file;
    } cases[] = {
        {"tarv_tools", ENTRY_PACKAGE, "tarv_tools", "tarv_tools/__init__.py"},
        {"tarv_tools.a.b", 0, "tarv_tools/a", "tarv_tools/a/b.py"},
        {"tarv_tools.a.b", ENTRY_EXTENSION, "tarv_tools/a", "tarv_tools/a/b.so"},
        {"tarv_tools.a", ENTRY_PACKAGE | ENTRY_EXTENSION, "tarv_tools/a",
         "tarv_tools/a/__init__.so"},
        {"top", 0, "", "top.py"},
        {"top", ENTRY_BYTECODE, "", "top.py"},
    };
    for (const auto &c : cases) {
        SwappedEntry swapped(c.name, c.flags);
        EXPECT_EQ(take_text(entry_directory(&module_table[0])),
                  in_containing_directory(c.directory))
            << c.name;
        EXPECT_EQ(take_text(entry_file_path(&module_table[0])), in_containing_directory(c.file))
            << c.name;
    }
}

// A package name of 1023 bytes gives a path and 1024 aborts. A base name of 1020 bytes plus ".py"
// makes 1023 and works, while 1021 aborts with either suffix.
TEST(ModuleTableDeathTest, PathRuleLengthLimits)
{
    std::string longest_package(1023, 'p');
    std::string longest_base(1020, 'b');
    struct {
        std::string name;
        uint32_t flags;
        std::string file; // below the containing directory; empty: aborts
    } cases[] = {
        {longest_package, ENTRY_PACKAGE, longest_package + "/__init__.py"},
        {longest_package + "p", ENTRY_PACKAGE, ""},
        // Base name and ".py" or ".so" must stay under 1024 bytes.
        {"a." + longest_base, 0, "a/" + longest_base + ".py"},
        {"a." + longest_base + "b", 0, ""},
        {"a." + longest_base + "b", ENTRY_EXTENSION, ""},
    };
    for (const auto &c : cases) {
        SwappedEntry swapped(c.name.c_str(), c.flags);
        if (c.file.empty()) {
            // Py_XDECREF releases the path if the child does not abort. The streamed size labels
            // the case.
            EXPECT_DEATH(Py_XDECREF(entry_file_path(&module_table[0])), "") << c.name.size();
        }
        else {
            EXPECT_EQ(take_text(entry_file_path(&module_table[0])),
                      in_containing_directory(c.file));
        }
    }
}

// The full name's last part is the entry's name. An entry that equals it, or starts with it plus a
// dot, gets the full name's prefix: "tarv_tools.sub" under "parent.tarv_tools" becomes
// "parent.tarv_tools.sub". Names that only share leading text, or already have another parent,
// stay as they are.
TEST(ModuleTable, QualifiedNames)
{
    struct {
        const char *name;
        const char *full_name;
        const char *expected;
    } cases[] = {
        {"tarv_tools", "tarv_tools", "tarv_tools"},
        {"tarv_tools", "a.b.tarv_tools", "a.b.tarv_tools"},
        {"tarv_tools.sub", "parent.tarv_tools", "parent.tarv_tools.sub"},
        {"tarv_tools-preLoad", "parent.tarv_tools", "tarv_tools-preLoad"},
        {"tarv_toolsx", "parent.tarv_tools", "tarv_toolsx"},
        {"other.tarv_tools", "parent.tarv_tools", "other.tarv_tools"},
    };
    for (const auto &c : cases) {
        SwappedEntry swapped(c.name, 0);
        qualify_entry_names(c.full_name);
        EXPECT_STREQ(module_table[0].name, c.expected) << c.full_name;
    }
}

// Worked sizes: 2045 + 1 + "t" gives a 2047-byte name that is kept. Either one more name byte or
// one more prefix byte makes 2048 and aborts.
TEST(ModuleTableDeathTest, QualificationLengthLimits)
{
    struct {
        size_t prefix; // bytes before the dot
        const char *name;
        bool aborts;
    } cases[] = {
        {2045, "t", false}, // prefix with its dot 2046, name 2047
        {2045, "tt", true}, // name 2048
        {2046, "t", true},  // prefix with its dot 2047
    };
    for (const auto &c : cases) {
        SwappedEntry swapped(c.name, 0);
        std::string full_name = std::string(c.prefix, 'p') + "." + c.name;
        if (c.aborts) {
            EXPECT_DEATH(qualify_entry_names(full_name.c_str()), "") << c.prefix;
        }
        else {
            qualify_entry_names(full_name.c_str());
            EXPECT_EQ(std::string(module_table[0].name), full_name);
        }
    }
}

// The ten held objects drain the free list before the test, if it holds ten or fewer. Releasing
// eleven fills the list with released[0..9] and frees released[10]. The list hands objects back
// last-in first-out, starting at released[9]. Each reused object starts at refcount 1, is
// GC-tracked again, and shows the new entry's name in its repr.
TEST(LoaderObject, ReleasedObjectsAreReusedUpToTen)
{
    // The type must be ready before any loader object is made.
    ASSERT_EQ(ready_static_type(&anneal_module_loader_type, nullptr), 0);
    // Whatever the free list holds now is taken out of the way first.
    std::vector<PyObject *> held;
    for (int i = 0; i < 10; i++) {
        held.push_back(new_loader_object(nullptr));
    }
    std::vector<PyObject *> released;
    for (int i = 0; i < 11; i++) {
        released.push_back(new_loader_object(nullptr));
    }
    for (PyObject *loader : released) {
        Py_DECREF(loader);
    }
    for (int i = 9; i >= 0; i--) {
        PyObject *loader = new_loader_object(&module_table[0]);
        EXPECT_EQ(loader, released[i]);
        EXPECT_EQ(Py_REFCNT(loader), 1);
        EXPECT_TRUE(PyObject_GC_IsTracked(loader));
        EXPECT_EQ(take_text(PyObject_Repr(loader)),
                  std::string("<anneal_module_loader for '") + module_table[0].name + "'>");
        held.push_back(loader);
    }
    for (PyObject *loader : held) {
        Py_DECREF(loader);
    }
}

} // namespace
