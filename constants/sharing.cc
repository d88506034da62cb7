// The eight sharing tables: equal constants of a kind are one object across
// all pools of the process.
//
// Ints and bytes compare with their own equality, floats by bit pattern, and
// containers by the identity of their elements: each table is keyed on that
// directly instead of bending the types' own hash and comparison.
#include "constants/internal.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Element identities in the order that decides sharing: items of a tuple or
// list in place; for a dict each key then its value, for a set each member,
// in iteration order (collected).
class IdentityKey {
  public:
    IdentityKey(share_kind kind, PyObject *op)
    {
        if (kind == share_kind::tuple) {
            items_ = reinterpret_cast<PyTupleObject *>(op)->ob_item;
            size_ = PyTuple_GET_SIZE(op);
            return;
        }
        if (kind == share_kind::list) {
            items_ = reinterpret_cast<PyListObject *>(op)->ob_item;
            size_ = PyList_GET_SIZE(op);
            return;
        }
        Py_ssize_t pos = 0;
        PyObject *key;
        if (kind == share_kind::dict) {
            PyObject *value;
            storage_.reserve(2 * PyDict_GET_SIZE(op));
            while (PyDict_Next(op, &pos, &key, &value)) {
                storage_.push_back(key);
                storage_.push_back(value);
            }
        }
        else {
            Py_hash_t hash;
            storage_.reserve(PySet_GET_SIZE(op));
            while (_PySet_NextEntry(op, &pos, &key, &hash)) {
                storage_.push_back(key);
            }
        }
        items_ = storage_.data();
        size_ = static_cast<Py_ssize_t>(storage_.size());
    }

    std::size_t hash() const
    {
        std::uint64_t h = 0xcbf29ce484222325u ^ static_cast<std::uint64_t>(size_);
        for (Py_ssize_t i = 0; i < size_; i++) {
            h ^= reinterpret_cast<std::uintptr_t>(items_[i]) >> 4;
            h *= 0x100000001b3u;
        }
        return static_cast<std::size_t>(h ^ (h >> 29));
    }

    bool operator==(const IdentityKey &other) const
    {
        return size_ == other.size_ &&
               (size_ == 0 ||
                std::memcmp(items_, other.items_, size_ * sizeof(PyObject *)) == 0);
    }

  private:
    PyObject *const *items_ = nullptr;
    Py_ssize_t size_ = 0;
    std::vector<PyObject *> storage_;
};

// The constants in the order they were added, each with its key: a 64-bit
// digest of what decides sameness (a float's bit pattern, the interpreter's
// hash of an int or bytes, a hash of element identities), taken once, on
// insertion. A constant list or dict that user code mutates later no longer
// matches, but it cannot corrupt the table.
//
// The index over them is open addressing with linear probing, one word per
// slot (32 bits of the key's digest, the position in the list): a small index
// keeps the probes of constants seen once, the common case, in cache.
class SharingTable {
  public:
    // The constant under `key` that `same` accepts, or null after `fresh`
    // was added under `key`.
    template <typename Same>
    PyObject *find_or_add(std::uint64_t key, PyObject *fresh, Same same)
    {
        if (4 * (constants_.size() + 1) > 3 * capacity_) {
            grow();
        }
        std::uint64_t digest = spread(key);
        std::uint64_t tag = digest >> 32;
        std::size_t mask = capacity_ - 1;
        for (std::size_t i = digest & mask;; i = (i + 1) & mask) {
            std::uint64_t slot = slots_[i];
            if (slot == 0) {
                constants_.push_back({key, fresh});
                slots_[i] = tag << 32 | constants_.size();
                return nullptr;
            }
            if ((slot >> 32) == tag) {
                const Entry &entry = constants_[(slot & 0xFFFFFFFFu) - 1];
                if (entry.key == key && same(entry.constant)) {
                    return entry.constant;
                }
            }
        }
    }

  private:
    struct Entry {
        std::uint64_t key;
        PyObject *constant;
    };

    // Keys such as bit patterns and small-int hashes differ in few bits.
    static std::uint64_t spread(std::uint64_t key)
    {
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdu;
        key ^= key >> 33;
        return key;
    }

    void grow()
    {
        std::size_t capacity = capacity_ == 0 ? 256 : 2 * capacity_;
        std::unique_ptr<std::uint64_t[]> slots(new std::uint64_t[capacity]());
        for (std::size_t n = 0; n < constants_.size(); n++) {
            std::uint64_t digest = spread(constants_[n].key);
            std::size_t i = digest & (capacity - 1);
            while (slots[i] != 0) {
                i = (i + 1) & (capacity - 1);
            }
            slots[i] = (digest >> 32) << 32 | (n + 1);
        }
        slots_ = std::move(slots);
        capacity_ = capacity;
    }

    std::vector<Entry> constants_;
    std::unique_ptr<std::uint64_t[]> slots_;
    std::size_t capacity_ = 0;
};

// One table per kind, made once and never released, like the constants in
// them.
SharingTable *tables;

SharingTable &
table_of(share_kind kind)
{
    return tables[static_cast<int>(kind)];
}

// The one constant for `fresh`, which is released when another stands for it.
PyObject *
resolve(PyObject *fresh, PyObject *found)
{
    if (found == nullptr) {
        return fresh;
    }
    Py_DECREF(fresh);
    return found;
}

// Ints and bytes: their own hash and equality.
PyObject *
share_by_equality(share_kind kind, PyObject *fresh)
{
    Py_hash_t hash = PyObject_Hash(fresh);
    if (hash == -1) {
        Py_DECREF(fresh);
        return nullptr;
    }
    PyObject *found = table_of(kind).find_or_add(
        static_cast<std::uint64_t>(hash), fresh, [fresh](PyObject *constant) {
            return PyObject_RichCompareBool(constant, fresh, Py_EQ) == 1;
        });
    return resolve(fresh, found);
}

PyObject *
share_float(PyObject *fresh)
{
    double value = PyFloat_AS_DOUBLE(fresh);
    // A NaN's float hash depends on the object, so equal NaN bits never met
    // in a table; keep them apart.
    if (std::isnan(value)) {
        return fresh;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    PyObject *found =
        table_of(share_kind::float_).find_or_add(bits, fresh, [](PyObject *) { return true; });
    return resolve(fresh, found);
}

PyObject *
share_by_identity(share_kind kind, PyObject *fresh)
{
    IdentityKey key(kind, fresh);
    PyObject *found =
        table_of(kind).find_or_add(key.hash(), fresh, [&key, kind](PyObject *constant) {
            return IdentityKey(kind, constant) == key;
        });
    return resolve(fresh, found);
}

} // namespace

void
create_sharing_tables(void)
{
    if (tables == nullptr) {
        tables = new SharingTable[8];
    }
}

PyObject *
share_constant(share_kind kind, PyObject *fresh)
{
    if (tables == nullptr) {
        return fresh;
    }
    switch (kind) {
    case share_kind::int_:
    case share_kind::bytes:
        return share_by_equality(kind, fresh);
    case share_kind::float_:
        return share_float(fresh);
    default:
        return share_by_identity(kind, fresh);
    }
}
