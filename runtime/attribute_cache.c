/* Filling the attribute caches of compiled code (attribute_cache.h). The
 * layouts read here (the dict-or-values word of a managed dict, the shared
 * keys of a class) are declared only by internal headers that compile as C. */
#define Py_BUILD_CORE 1
#include <Python.h>
#include <internal/pycore_dict.h>
#include <internal/pycore_object.h>

#include "runtime/attribute_cache.h"

#include <string.h>
#include <structmember.h>

/* The slot of `name` in the type's shared keys; -1 when absent, -2 when the
 * type has no shared keys or its instances keep their values elsewhere. */
static Py_ssize_t
shared_key_index(PyObject *owner, PyObject *name)
{
    PyTypeObject *type = Py_TYPE(owner);
    if (!(type->tp_flags & Py_TPFLAGS_MANAGED_DICT) ||
        !(type->tp_flags & Py_TPFLAGS_HEAPTYPE) ||
        (char *)_PyObject_DictOrValuesPointer(owner) !=
            (char *)owner + RUNTIME_DICT_OR_VALUES_OFFSET) {
        return -2;
    }
    PyDictKeysObject *keys = ((PyHeapTypeObject *)type)->ht_cached_keys;
    if (keys == NULL || keys->dk_kind != DICT_KEYS_SPLIT) {
        return -2;
    }
    PyDictUnicodeEntry *entries = DK_UNICODE_ENTRIES(keys);
    for (Py_ssize_t i = 0; i < keys->dk_nentries; i++) {
        PyObject *key = entries[i].me_key;
        /* Both exact str: the comparison runs no Python code. */
        if (key == name || (key != NULL && PyObject_Hash(key) == PyObject_Hash(name) &&
                            PyUnicode_Compare(key, name) == 0)) {
            return i;
        }
    }
    return -1;
}

Py_ssize_t
runtime_shared_keys_entries(PyTypeObject *type)
{
    return ((PyHeapTypeObject *)type)->ht_cached_keys->dk_nentries;
}

/* Where a property keeps its getter: the offset of its `fget` member, as
 * the property type declares it; -1 when it declares none. */
static Py_ssize_t
property_getter_offset(void)
{
    static Py_ssize_t offset = -2;
    if (offset == -2) {
        offset = -1;
        for (PyMemberDef *member = PyProperty_Type.tp_members;
             member != NULL && member->name != NULL; member++) {
            if (strcmp(member->name, "fget") == 0 && member->type == T_OBJECT) {
                offset = member->offset;
            }
        }
    }
    return offset;
}

/* An instance attribute in the inline values: the type has nothing of that
 * name (no descriptor, no class attribute) and the generic slot. A load of
 * a property the type has. */
static void
fill_value(PyObject *owner, PyObject *name, runtime_attribute_cache *cache, int store)
{
    PyTypeObject *type = Py_TYPE(owner);
    if (!PyUnicode_CheckExact(name) || (store ? type->tp_setattro != PyObject_GenericSetAttr
                                              : type->tp_getattro != PyObject_GenericGetAttr)) {
        return;
    }
    /* The type's lookup is cached by the interpreter: sites that never
     * qualify (class attributes) leave here cheaply. */
    PyObject *found = _PyType_Lookup(type, name);
    if (found != NULL) {
        if (!store && Py_IS_TYPE(found, &PyProperty_Type) && property_getter_offset() >= 0 &&
            PyUnstable_Type_AssignVersionTag(type)) {
            cache->version = type->tp_version_tag;
            cache->kind = RUNTIME_ATTRIBUTE_PROPERTY;
            cache->index = property_getter_offset();
            cache->found = found;
        }
        return;
    }
    Py_ssize_t index = shared_key_index(owner, name);
    if (index < 0 || !PyUnstable_Type_AssignVersionTag(type)) {
        return;
    }
    cache->version = type->tp_version_tag;
    cache->kind = RUNTIME_ATTRIBUTE_VALUE;
    cache->index = index;
}

PyObject *
runtime_load_attribute_slow(PyObject *owner, PyObject *name, runtime_attribute_cache *cache)
{
    fill_value(owner, name, cache, 0);
    return PyObject_GetAttr(owner, name);
}

int
runtime_store_attribute_slow(PyObject *owner, PyObject *name, PyObject *value,
                             runtime_attribute_cache *cache)
{
    fill_value(owner, name, cache, 1);
    return PyObject_SetAttr(owner, name, value);
}

/* What _PyObject_GetMethod finds on the type when the instance cannot
 * shadow it: a method descriptor, or a class attribute that is no
 * descriptor. */
static void
fill_method(PyObject *owner, PyObject *name, runtime_attribute_cache *cache)
{
    PyTypeObject *type = Py_TYPE(owner);
    if (!PyUnicode_CheckExact(name) || type->tp_getattro != PyObject_GenericGetAttr) {
        return;
    }
    PyObject *found = _PyType_Lookup(type, name);
    if (found == NULL) {
        return;
    }
    int unbound = PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_METHOD_DESCRIPTOR);
    if (!unbound && Py_TYPE(found)->tp_descr_get != NULL) {
        return;
    }
    int kind;
    Py_ssize_t entries = 0;
    if (!(type->tp_flags & Py_TPFLAGS_MANAGED_DICT) && type->tp_dictoffset == 0) {
        kind = RUNTIME_ATTRIBUTE_TYPE_NO_DICT;
    }
    else if (shared_key_index(owner, name) == -1) {
        kind = RUNTIME_ATTRIBUTE_TYPE_VALUES;
        entries = runtime_shared_keys_entries(type);
    }
    else {
        return;
    }
    if (!PyUnstable_Type_AssignVersionTag(type)) {
        return;
    }
    cache->version = type->tp_version_tag;
    cache->kind = kind;
    cache->unbound = unbound;
    cache->entries = entries;
    cache->found = found;
}

int
runtime_load_method_slow(PyObject *owner, PyObject *name, PyObject **method,
                         runtime_attribute_cache *cache)
{
    fill_method(owner, name, cache);
    return _PyObject_GetMethod(owner, name, method);
}
