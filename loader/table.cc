// The module table: walks, lookups and name qualification.
#include "loader/loader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ground/ground.h"
#include "platform/platform.h"

namespace {

// The buffers of the path rules; longer names end the process.
constexpr size_t path_buffer_size = 1024;
constexpr size_t qualified_name_size = 2048;

// Every walk clears ENTRY_UNPREPARED on the entries it visits.
inline void
visit(loader_entry *entry)
{
    entry->flags &= ~ENTRY_UNPREPARED;
}

} // namespace

loader_entry *
entry_by_name(const char *name)
{
    for (loader_entry *entry = module_table; entry->name != nullptr; entry++) {
        visit(entry);
        if (strcmp(entry->name, name) == 0) {
            return entry;
        }
    }
    return nullptr;
}

namespace {

// What qualification added: the parent prefix ("a.b.") and the names it
// made. Paths are computed from the rest of the name, since the library
// already lies in the directory of its parent package.
std::size_t qualified_prefix_length;
const char **qualified_names;
std::size_t qualified_count;

} // namespace

const char *
entry_relative_name(const loader_entry *entry)
{
    for (std::size_t i = 0; i < qualified_count; i++) {
        if (qualified_names[i] == entry->name) {
            return entry->name + qualified_prefix_length;
        }
    }
    return entry->name;
}

int
check_parent_package(const char *full_name)
{
    std::string_view full(full_name);
    std::string_view::size_type dot = full.rfind('.');
    if (dot == std::string_view::npos) {
        return 0;
    }
    std::size_t longest = 0;
    for (loader_entry *entry = module_table; entry->name != nullptr; entry++) {
        longest = std::max(longest, strlen(entry->name));
    }
    // Qualified names must fit in qualified_name_size bytes.
    std::size_t limit = qualified_name_size - 2 - longest;
    if (dot > limit) {
        PyErr_Format(PyExc_ImportError,
                     "cannot import the package under a parent package name of %zu bytes "
                     "(at most %zu)",
                     dot, limit);
        return -1;
    }
    return 0;
}

void
qualify_entry_names(const char *full_name)
{
    std::string_view full(full_name);
    std::string_view::size_type dot = full.rfind('.');
    if (dot == std::string_view::npos) {
        return;
    }
    std::string_view prefix = full.substr(0, dot + 1);
    std::string_view last = full.substr(dot + 1);
    // check_parent_package turned longer names away before the preparation.
    if (prefix.size() >= qualified_name_size - 1) {
        abort();
    }
    std::size_t entries = 0;
    while (module_table[entries].name != nullptr) {
        entries++;
    }
    // Lives for the life of the process, as the table does.
    qualified_names = static_cast<const char **>(calloc(entries + 1, sizeof(const char *)));
    if (qualified_names == nullptr) {
        abort();
    }
    qualified_count = 0;
    qualified_prefix_length = prefix.size();
    for (loader_entry *entry = module_table; entry->name != nullptr; entry++) {
        visit(entry);
        std::string_view name(entry->name);
        bool inside = name.size() > last.size() && name.substr(0, last.size()) == last &&
                      name[last.size()] == '.';
        if (name != last && !inside) {
            continue;
        }
        if (prefix.size() + name.size() >= qualified_name_size) {
            abort();
        }
        // Lives for the life of the process, as the table does.
        char *qualified = static_cast<char *>(malloc(prefix.size() + name.size() + 1));
        if (qualified == nullptr) {
            abort();
        }
        memcpy(qualified, prefix.data(), prefix.size());
        memcpy(qualified + prefix.size(), name.data(), name.size());
        qualified[prefix.size() + name.size()] = '\0';
        entry->name = qualified;
        qualified_names[qualified_count++] = qualified;
    }
}

loader_entry *
package_entry_for(const char *name)
{
    const char *last_dot = strrchr(name, '.');
    if (last_dot == nullptr) {
        return nullptr;
    }
    size_t prefix_length = static_cast<size_t>(last_dot - name);
    for (loader_entry *entry = module_table; entry->name != nullptr; entry++) {
        visit(entry);
        if ((entry->flags & ENTRY_PACKAGE) && strncmp(entry->name, name, prefix_length) == 0 &&
            entry->name[prefix_length] == '\0') {
            return entry;
        }
    }
    return nullptr;
}

PyObject *
entry_directory(const loader_entry *entry)
{
    char relative[path_buffer_size];
    const char *name = entry_relative_name(entry);
    size_t length = strlen(name);
    if (length >= path_buffer_size) {
        abort();
    }
    if (!(entry->flags & ENTRY_PACKAGE)) {
        const char *last_dot = strrchr(name, '.');
        // A top-level plain module lies in the containing directory itself,
        // where its bytecode module reports its file.
        length = last_dot != nullptr ? static_cast<size_t>(last_dot - name) : 0;
    }
    if (length == 0) {
        return Py_XNewRef(containing_directory());
    }
    for (size_t i = 0; i < length; i++) {
        relative[i] = name[i] == '.' ? PLATFORM_SEP : name[i];
    }
    PyObject *text = PyUnicode_FromStringAndSize(relative, static_cast<Py_ssize_t>(length));
    if (text == nullptr) {
        return nullptr;
    }
    PyObject *directory = path_in_containing_directory(text);
    Py_DECREF(text);
    return directory;
}

PyObject *
entry_file_path(const loader_entry *entry)
{
    const char *base = "__init__";
    if (!(entry->flags & ENTRY_PACKAGE)) {
        const char *last_dot = strrchr(entry->name, '.');
        base = last_dot != nullptr ? last_dot + 1 : entry->name;
    }
    // Extension modules carry the platform's library suffix.
    const char *suffix = (entry->flags & ENTRY_EXTENSION) ? ".so" : ".py";
    size_t base_length = strlen(base);
    if (base_length >= path_buffer_size || base_length + strlen(suffix) >= path_buffer_size) {
        abort();
    }
    PyObject *directory = entry_directory(entry);
    if (directory == nullptr) {
        return nullptr;
    }
    PyObject *path;
    if (PyUnicode_GET_LENGTH(directory) == 0) {
        path = PyUnicode_FromFormat("%s%s", base, suffix);
    }
    else {
        path = PyUnicode_FromFormat("%U%c%s%s", directory, PLATFORM_SEP, base, suffix);
    }
    Py_DECREF(directory);
    return path;
}
