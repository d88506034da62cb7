// The interned names the runtime looks up, made once while its types are
// readied. The interpreter keeps its own identifiers the same way: made at
// start-up, where a failure stops it, and never checked on use.
#include "runtime/internal.h"

runtime_name_table runtime_names;

namespace {

struct name_entry {
    PyObject **slot;
    const char *text;
};

const name_entry name_entries[] = {
    {&runtime_names.builtins, "__builtins__"},
    {&runtime_names.import, "__import__"},
    {&runtime_names.doc, "__doc__"},
    {&runtime_names.module, "__name__"},
    {&runtime_names.close, "close"},
    {&runtime_names.throw_, "throw"},
    {&runtime_names.cr_await, "cr_await"},
    {&runtime_names.warnings, "warnings"},
    {&runtime_names.warn_unawaited_coroutine, "_warn_unawaited_coroutine"},
    {&runtime_names.metaclass, "metaclass"},
    {&runtime_names.mro_entries, "__mro_entries__"},
    {&runtime_names.prepare, "__prepare__"},
    {&runtime_names.enter, "__enter__"},
    {&runtime_names.exit, "__exit__"},
    {&runtime_names.aenter, "__aenter__"},
    {&runtime_names.aexit, "__aexit__"},
    {&runtime_names.all, "__all__"},
    {&runtime_names.dict, "__dict__"},
    {&runtime_names.annotations, "__annotations__"},
    {&runtime_names.new_, "__new__"},
    {&runtime_names.init_subclass, "__init_subclass__"},
    {&runtime_names.class_getitem, "__class_getitem__"},
};

static_assert(sizeof name_entries / sizeof name_entries[0] ==
                  sizeof(runtime_name_table) / sizeof(PyObject *),
              "every name of the table is made");

} // namespace

int
runtime_make_names(void)
{
    for (const name_entry &entry : name_entries) {
        if (*entry.slot != nullptr) {
            continue;
        }
        PyObject *name = PyUnicode_InternFromString(entry.text);
        if (name == nullptr) {
            return -1;
        }
        *entry.slot = name;
    }
    return 0;
}
