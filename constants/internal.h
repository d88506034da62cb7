// Shared between the files of constants/ only.
#pragma once

#include <Python.h>

// --- Decoder (decode.cc) ------------------------------------------------------

// The bytes the decoder may read: the sections of the verified blob. Set by
// the container before the first value of a blob is decoded.
void decoder_set_bounds(const unsigned char *begin, const unsigned char *end);

// Decodes value `index` of a pool into slots[index]; earlier slots of the
// same pool are what "p" may repeat.
const unsigned char *decode_pool_value(PyThreadState *tstate, PyObject **slots,
                                       Py_ssize_t index, const unsigned char *cursor);

// Ends the process with the decoder's message for a value that runs past the
// end of the blob.
[[noreturn]] void decoder_missing_values(void);

// --- Sharing tables (sharing.cc) ---------------------------------------------

enum class share_kind { int_, float_, bytes, tuple, list, dict, set, frozenset };

// Creates the eight tables once; later calls do nothing.
void create_sharing_tables(void);

// Makes room for `count` more constants (a section's value count, known
// before its values are decoded) so that the tables do not grow on the way.
void reserve_sharing_tables(Py_ssize_t count);

// The one constant equal to an int, float or bytes value, looked up before
// any object is made: made and added when it is the first. Before the tables
// exist, a new object. New reference, or null with an exception set.
PyObject *share_int(long long value);
PyObject *share_float(double value);
PyObject *share_bytes(const char *data, Py_ssize_t size);

// Takes a new reference to a freshly decoded object of `kind` and returns the
// one object that stands for all equal constants of that kind: `fresh`
// itself when it is the first, else the earlier one (and `fresh` is
// released). Before the tables exist, returns `fresh`. Null with an
// exception set on failure (fresh released).
PyObject *share_constant(share_kind kind, PyObject *fresh);
