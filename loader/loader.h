// The module loader: the module table and the operations on it.
#pragma once

#include <Python.h>

#include <cstdint>

struct loader_entry;

// The compiled module function of a table entry.
typedef PyObject *(*loader_init_function)(PyThreadState *tstate, PyObject *module,
                                          loader_entry *entry);

struct loader_entry {
    const char *name;
    loader_init_function init_function;
    int32_t bytecode_index;
    int32_t bytecode_size;
    uint32_t flags;
};

inline constexpr uint32_t ENTRY_EXTENSION = 0x01;
inline constexpr uint32_t ENTRY_PACKAGE = 0x02;
inline constexpr uint32_t ENTRY_BYTECODE = 0x04;
inline constexpr uint32_t ENTRY_ABORT_ON_FAILURE = 0x08;
inline constexpr uint32_t ENTRY_UNPREPARED = 0x10;

// Written by the build tool from the manifest; ends with a null name.
// Writable: walks clear ENTRY_UNPREPARED and qualification renames entries.
extern loader_entry module_table[];

// Exact lookup by UTF-8 name; null when the table has no such entry.
loader_entry *entry_by_name(const char *name);

// Under a parent package (full name "a.b.tarv_tools"), prefixes the entries
// named after the package, or inside it, with "a.b.". Runs once.
void qualify_entry_names(const char *full_name);
// 0 when the package may run as `full_name`; -1 with ImportError when its
// parent package's name is too long for the qualified names.
int check_parent_package(const char *full_name);

// What the loader serves from resources/, which stands beside it and builds
// on its table: the readying of the resource types along with the loader's
// own, and the bodies of the loader methods get_resource_reader(module) and
// find_distributions(context), after the loader parsed their arguments.
// Start-up, above both, hands them over; the loader keeps the pointer.
struct loader_resource_operations {
    void (*ready_types)(void);
    PyObject *(*get_resource_reader)(PyObject *module);
    PyObject *(*find_distributions)(PyObject *context);
};

// Registers the module table with the bytecode pool and installs the loader
// in sys.meta_path and its path hook in sys.path_hooks, serving resources
// through `resources` (static storage). Runs once.
void install_loader(const loader_resource_operations *resources);

// A new anneal_module_loader bound to `entry` (or to none). New reference.
PyObject *new_loader_object(loader_entry *entry);

// The module named `name` (UTF-8): the one in sys.modules, or a table or
// frozen module loaded now; None when there is none; null with an exception.
PyObject *import_table_module(const char *name);

// The part of the entry's name below the library's own location: the name
// without the parent prefix that qualification added.
const char *entry_relative_name(const loader_entry *entry);

// Lookups and paths of the module table (new references for the paths).
loader_entry *package_entry_for(const char *name);
PyObject *entry_directory(const loader_entry *entry);
PyObject *entry_file_path(const loader_entry *entry);
