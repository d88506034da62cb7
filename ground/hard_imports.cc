// Imports of standard modules that must not fail: a failure is reported
// and ends the process.
#include "ground/ground.h"

namespace {

// Null until the first successful lookup, then kept for the process.
PyObject *os_module;
PyObject *os_path_module;
PyObject *importlib_resources_module;

PyObject *
hard_import(PyObject **cache, const char *name, const char *identifier, const char *message)
{
    // Imports only while the cache is empty, so later calls return the kept module.
    if (*cache == nullptr) {
        *cache = PyImport_ImportModule(name);
        if (*cache == nullptr) {
            // fatal_report does not return, so null is never handed back.
            fatal_report("%s : %s\n", identifier, message);
        }
    }
    return *cache;
}

} // namespace

PyObject *
IMPORT_HARD_OS(void)
{
    return hard_import(&os_module, "os", "IMPORT_HARD_OS",
                       "\"Unexpected failure of hard import of 'os'\"");
}

PyObject *
IMPORT_HARD_OS_PATH(void)
{
    if (os_path_module == nullptr) {
        // A failed lookup leaves the cache null and returns null with the error pending, so the
        // next call tries again.
        os_path_module = PyObject_GetAttrString(IMPORT_HARD_OS(), "path");
    }
    return os_path_module;
}

PyObject *
IMPORT_HARD_IMPORTLIB__RESOURCES(void)
{
    return hard_import(&importlib_resources_module, "importlib.resources",
                       "IMPORT_HARD_IMPORTLIB__RESOURCES",
                       "\"Unexpected failure of hard import of 'importlib.resources'\"");
}
