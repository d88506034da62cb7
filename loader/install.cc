// Start-up's part of the loader: the types, the loader's place in
// sys.meta_path and its path hook in sys.path_hooks.
#include "ground/ground.h"
#include "ground/objects.h"
#include "loader/internal.h"
#include "loader/loader.h"
#include "loader/methods.h"

const loader_resource_operations *loader_resources;

void
install_loader(const loader_resource_operations *resources)
{
    loader_resources = resources;
    if (ready_static_type(&anneal_module_loader_type, nullptr) < 0) {
        fatal_print_error_and_abort();
    }
    resources->ready_types();
    PyObject *loader = new_loader_object(nullptr);
    PyObject *meta_path = PySys_GetObject("meta_path"); // borrowed
    if (loader == nullptr || meta_path == nullptr) {
        fatal_abort();
    }
    // After the builtin and frozen importers, ahead of the path finder;
    // appended when the list is shorter.
    list_insert_clamped(meta_path, 2, loader);
    install_path_hook(loader);
    Py_DECREF(loader);
}
