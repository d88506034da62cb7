// The directory of this library file, and paths built on it.
#include "ground/ground.h"

#include <string>

#include "platform/platform.h"

namespace {

PyObject *containing_dir; // cached for the life of the process

} // namespace

PyObject *
containing_directory(void)
{
    if (containing_dir == nullptr) {
        std::string path = platform_containing_directory();
        containing_dir =
            PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
    }
    return containing_dir;
}

PyObject *
path_in_containing_directory(PyObject *relative)
{
    PyObject *directory = containing_directory();
    if (directory == nullptr) {
        return nullptr;
    }
    if (PyUnicode_GET_LENGTH(directory) == 0) {
        return Py_NewRef(relative);
    }
    return PyUnicode_FromFormat("%U%c%U", directory, PLATFORM_SEP, relative);
}
