// The module table: walks, lookups and name qualification.
#include "loader/loader.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Every walk clears ENTRY_UNPREPARED on the entries it visits.
inline void
visit(loader_entry *entry)
{
    entry->flags &= ~ENTRY_UNPREPARED;
}

}  // namespace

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
    constexpr std::size_t buffer_size = 2048;
    if (prefix.size() >= buffer_size - 1) {
        abort();
    }
    for (loader_entry *entry = module_table; entry->name != nullptr; entry++) {
        visit(entry);
        std::string_view name(entry->name);
        bool inside = name.size() > last.size() && name.substr(0, last.size()) == last &&
                      name[last.size()] == '.';
        if (name != last && !inside) {
            continue;
        }
        if (prefix.size() + name.size() >= buffer_size) {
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
    }
}
