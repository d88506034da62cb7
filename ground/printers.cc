// Report printers and fatal stops. Every fatal report of the library is
// written through Python's own print, and every fatal stop ends in
// fatal_abort() or Py_Exit(1) here.
#include "ground/ground.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#ifdef TARV_FUZZ
#include "ground/fatal_hook.h"
#endif

namespace {

// The keyword names and the empty end of print: interned strings of the
// ground floor's own, so that no report depends on decoded constants.
PyObject *name_end;
PyObject *name_file;
PyObject *empty_text;

// New reference to the cached print, filling the cache from the builtins
// dictionary. A missing print is fatal.
PyObject *
cached_print(void)
{
    PyObject *print = builtins_cache_print();
    if (print == nullptr) {
        fatal_print_error_and_exit();
    }
    return print;
}

// Flushes a Python text stream through its flush method, ignoring errors.
void
flush_python_stream(const char *name)
{
    PyObject *stream = PySys_GetObject(name); // borrowed
    if (stream == nullptr || stream == Py_None) {
        return;
    }
    PyObject *result = PyObject_CallMethod(stream, "flush", nullptr);
    if (result == nullptr) {
        PyErr_Clear();
    }
    Py_XDECREF(result);
}

void
flush_python_streams(void)
{
    if (!Py_IsInitialized()) {
        return;
    }
    PyObject *pending = PyErr_GetRaisedException();
    flush_python_stream("stdout");
    flush_python_stream("stderr");
    PyErr_SetRaisedException(pending);
}

// The text of a report that print could not deliver, written by the C
// runtime to its stdout after whatever Python wrote before. A pending
// exception is kept.
void
write_undelivered(PyObject *text)
{
    PyObject *pending = PyErr_GetRaisedException();
    PyObject *string = PyObject_Str(text);
    PyObject *encoded = string != nullptr
                            ? PyUnicode_AsEncodedString(string, "utf-8", "backslashreplace")
                            : nullptr;
    if (encoded != nullptr) {
        flush_python_streams();
        fwrite(PyBytes_AS_STRING(encoded), 1, static_cast<size_t>(PyBytes_GET_SIZE(encoded)),
               stdout);
        fflush(stdout);
    }
    Py_XDECREF(encoded);
    Py_XDECREF(string);
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
}

} // namespace

bool
print_object_text(PyObject *text)
{
    if (text == nullptr) {
        return print_c_string("<NULL>");
    }
    PyObject *print = cached_print();
    PyObject *pending = PyErr_GetRaisedException();

    PyObject *result = nullptr;
    PyObject *kwargs = PyDict_New();
    PyObject *args = PyTuple_Pack(1, text);
    if (kwargs != nullptr && args != nullptr) {
        PyObject *end = Py_XNewRef(interned_string(&name_end, "end"));
        PyObject *file = Py_XNewRef(interned_string(&name_file, "file"));
        PyObject *empty = Py_XNewRef(interned_string(&empty_text, ""));
        PyObject *stdout_stream = PySys_GetObject("stdout"); // borrowed
        if (end == nullptr || file == nullptr || empty == nullptr ||
            PyDict_SetItem(kwargs, end, empty) < 0) {
            // nothing printed
        }
        else if (stdout_stream == nullptr) {
            PyErr_SetString(PyExc_RuntimeError, "lost sys.stdout");
        }
        else if (PyDict_SetItem(kwargs, file, stdout_stream) == 0) {
            result = PyObject_Call(print, args, kwargs);
        }
        Py_XDECREF(end);
        Py_XDECREF(file);
        Py_XDECREF(empty);
    }
    bool printed = result != nullptr;
    Py_XDECREF(result);
    Py_XDECREF(args);
    Py_XDECREF(kwargs);
    Py_DECREF(print);

    PyErr_Clear();
    PyErr_SetRaisedException(pending);
    if (!printed) {
        // A report is never lost: print failed (a damaged pool gave it wrong
        // keywords, or sys.stdout refused the text), so the C runtime writes it.
        write_undelivered(text);
    }
    return printed;
}

bool
print_c_string(const char *text)
{
    PyObject *pending = PyErr_GetRaisedException();
    const char *shown = text != nullptr ? text : "<nullstr>";
    PyObject *string = PyUnicode_FromString(shown);
    if (string == nullptr) {
        PyErr_Clear();
        PyErr_SetRaisedException(pending);
        flush_python_streams();
        fputs(shown, stdout);
        fflush(stdout);
        return false;
    }
    PyErr_SetRaisedException(pending);
    bool printed = print_object_text(string);
    Py_DECREF(string);
    return printed;
}

static bool
print_formatted_va(const char *format, va_list arguments)
{
    char buffer[4096];
    int length = vsnprintf(buffer, sizeof(buffer), format, arguments);
    if (length < 0) {
        return false;
    }
    Py_ssize_t size = length < static_cast<int>(sizeof(buffer))
                          ? length
                          : static_cast<Py_ssize_t>(sizeof(buffer)) - 1;

    PyObject *pending = PyErr_GetRaisedException();
    // A cut may split a UTF-8 sequence; replace rather than fail.
    PyObject *string = PyUnicode_DecodeUTF8(buffer, size, "replace");
    if (string == nullptr) {
        PyErr_Clear();
        PyErr_SetRaisedException(pending);
        return false;
    }
    PyErr_SetRaisedException(pending);
    bool printed = print_object_text(string);
    Py_DECREF(string);
    return printed;
}

bool
print_formatted(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    bool printed = print_formatted_va(format, arguments);
    va_end(arguments);
    return printed;
}

void
fatal_abort(void)
{
    flush_python_streams();
    fflush(stdout);
    fflush(stderr);
#ifdef TARV_FUZZ
    fatal_hook_invoke();
#endif
    abort();
}

void
fatal_report(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    print_formatted_va(format, arguments);
    va_end(arguments);
    fatal_abort();
}

void
fatal_c_report(const char *line)
{
    // What Python printed before must stay in front of the report.
    flush_python_streams();
    puts(line);
    fatal_abort();
}

void
fatal_print_error_and_abort(void)
{
    PyErr_PrintEx(0);
    fatal_abort();
}

void
fatal_print_error_and_exit(void)
{
    PyErr_PrintEx(0);
    flush_python_streams();
    fflush(stdout);
    Py_Exit(1);
}
