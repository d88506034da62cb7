// Per-site caches of attribute loads and stores in compiled code
// (attribute_cache.c): what the interpreter's specialised attribute
// instructions do for instances whose attributes live in their inline values
// and for methods found on the type. An entry holds while the type's version
// tag is the one it was filled under: any change of the type or of a class on
// its MRO (PyType_Modified) clears the tag, and the entry stops matching.
#pragma once

#include <Python.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    RUNTIME_ATTRIBUTE_EMPTY = 0,
    // The attribute is slot `index` of the instance's inline values; the
    // type has no attribute of that name and the generic getattro/setattro.
    RUNTIME_ATTRIBUTE_VALUE = 1,
    // A method descriptor (or a plain class attribute, `unbound` 0) found on
    // the type, which the instance cannot shadow: it has no dict, or inline
    // values whose shared keys had `entries` entries, none of them the name
    // (shared keys only grow).
    RUNTIME_ATTRIBUTE_TYPE_NO_DICT = 2,
    RUNTIME_ATTRIBUTE_TYPE_VALUES = 3,
    // A property (exactly) found on the type: a data descriptor, which the
    // instance cannot shadow. `found` is the property and `index` the offset
    // of its getter in it, read at each load: property.__init__ may replace
    // the getter in place.
    RUNTIME_ATTRIBUTE_PROPERTY = 4,
};

// Zero-initialised static storage, one per site.
typedef struct runtime_attribute_cache {
    unsigned int version; // the type's tp_version_tag; never 0 when filled
    int kind;
    int unbound;        // TYPE_*: 1 for a method descriptor
    Py_ssize_t index;   // VALUE: the slot in the inline values; PROPERTY: see above
    Py_ssize_t entries; // TYPE_VALUES: the shared keys' size when filled
    PyObject *found;    // TYPE_*, PROPERTY: borrowed from the type (its version holds it)
} runtime_attribute_cache;

// Slow paths: the generic protocol, after filling the cache when the site
// qualifies. Same results and errors as PyObject_GetAttr, PyObject_SetAttr
// and _PyObject_GetMethod.
PyObject *runtime_load_attribute_slow(PyObject *owner, PyObject *name,
                                      runtime_attribute_cache *cache);
int runtime_store_attribute_slow(PyObject *owner, PyObject *name, PyObject *value,
                                 runtime_attribute_cache *cache);
int runtime_load_method_slow(PyObject *owner, PyObject *name, PyObject **method,
                             runtime_attribute_cache *cache);
// The size of the shared keys of `owner`'s type, for TYPE_VALUES entries.
Py_ssize_t runtime_shared_keys_entries(PyTypeObject *type);

// Where an instance with a managed dict keeps its dict or, tagged with its
// low bit, its inline values less one byte (checked when a cache fills).
#define RUNTIME_DICT_OR_VALUES_OFFSET (-3 * (Py_ssize_t)sizeof(PyObject *))

#ifdef __cplusplus
}
#endif
