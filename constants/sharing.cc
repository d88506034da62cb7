// The eight sharing tables: equal constants of a kind are one object across
// all pools of the process.
//
// Ints and bytes compare by value, floats by bit pattern, and containers by
// the identity of their elements: the tables are keyed on that directly
// instead of bending the types' own hash and comparison. Ints, floats and
// bytes are looked up by their value before an object is made, so a repeated
// constant costs no allocation.
//
// The eight tables live in one index: every key carries its kind, and every
// match checks the type of the constant found.
#include "constants/internal.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr std::size_t large_table_bytes = std::size_t{64} * 1024;

// Zeroed memory for a table. A table is touched at random places, where
// faulting its pages in one by one costs more than all the probes: large
// ones are mapped with their pages in place.
void *
table_memory(std::size_t bytes)
{
#if defined(__linux__) && defined(MAP_POPULATE)
    if (bytes >= large_table_bytes) {
        void *memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        return memory == MAP_FAILED ? nullptr : memory;
    }
#endif
    return std::calloc(1, bytes);
}

void
release_table_memory(void *memory, std::size_t bytes)
{
#if defined(__linux__) && defined(MAP_POPULATE)
    if (bytes >= large_table_bytes) {
        munmap(memory, bytes);
        return;
    }
#endif
    std::free(memory);
}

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

    std::uint64_t hash() const
    {
        std::uint64_t h = 0xcbf29ce484222325u ^ static_cast<std::uint64_t>(size_);
        for (Py_ssize_t i = 0; i < size_; i++) {
            h ^= reinterpret_cast<std::uintptr_t>(items_[i]) >> 4;
            h *= 0x100000001b3u;
        }
        return h ^ (h >> 29);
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
// digest of what decides sameness, taken once, on insertion. A constant list
// or dict that user code mutates later no longer matches, but it cannot
// corrupt the table. The table holds the constants it hands out, which are
// immortal once decoded, without references of its own.
//
// Every page the tables use is one more the process has to fault in while the
// decoder streams through new memory for its objects, so they are small: the
// list is kept in fixed chunks that are never copied, and the index over it
// is open addressing with linear probing, one 32-bit word per slot: the
// position in the list in the low bits, the key's digest in the bits above.
// The list is read only on a probable match.
class SharingIndex {
  public:
    SharingIndex() = default;
    // The slots may be the table's own.
    SharingIndex(const SharingIndex &) = delete;
    SharingIndex &operator=(const SharingIndex &) = delete;

    // The constant under `key` that `same` accepts, or null with *hole set
    // to the slot for the key's constant (add). Room for that one addition
    // is made first, so the hole stays valid until the next lookup.
    template <typename Same> PyObject *find(std::uint64_t key, Same same, std::size_t *hole)
    {
        if (4 * (size_ + 1) > 3 * capacity_ || size_ == entry_capacity()) {
            reserve(1);
        }
        std::uint64_t digest = digest_of(key);
        std::uint32_t tag = static_cast<std::uint32_t>(digest) & ~mask_;
        for (std::size_t i = digest >> shift_;; i = (i + 1) & mask_) {
            std::uint32_t slot = slots_[i];
            if (slot == 0) {
                *hole = i;
                return nullptr;
            }
            if ((slot & ~mask_) == tag) {
                const Entry &entry = entry_at((slot & mask_) - 1);
                if (entry.key == key && same(entry.constant)) {
                    return entry.constant;
                }
            }
        }
    }

    void add(std::size_t hole, std::uint64_t key, PyObject *constant)
    {
        entry_at(size_) = {key, constant};
        size_++;
        slots_[hole] = (static_cast<std::uint32_t>(digest_of(key)) & ~mask_) |
                       static_cast<std::uint32_t>(size_);
    }

    // Room for `more` additions without growing on the way.
    void reserve(std::size_t more)
    {
        std::size_t needed = size_ + more;
        while (entry_capacity() < needed) {
            auto *chunk = static_cast<Entry *>(table_memory(chunk_entries * sizeof(Entry)));
            if (chunk == nullptr) {
                out_of_memory();
            }
            chunks_.push_back(chunk);
        }
        std::size_t capacity = capacity_;
        while (4 * needed > 3 * capacity) {
            capacity *= 2;
        }
        if (capacity != capacity_) {
            rebuild(capacity);
        }
    }

  private:
    struct Entry {
        std::uint64_t key;
        PyObject *constant;
    };

    // The start-up pools fit in the first entries and slots, kept in the
    // table itself; only large sections need more, 64 KiB of entries a chunk.
    static constexpr std::size_t first_entries = 256;
    static constexpr std::size_t chunk_entries = 4096;

    [[noreturn]] static void out_of_memory()
    {
        // The decoder has no way to go on without its tables.
        std::abort();
    }

    // Keys such as consecutive ints or bit patterns differ in few bits; the
    // home slot comes from the top bits of the digest, the tag from the low.
    static std::uint64_t digest_of(std::uint64_t key)
    {
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdu;
        key ^= key >> 33;
        key *= 0xc4ceb9fe1a85ec53u;
        key ^= key >> 33;
        return key;
    }

    std::size_t entry_capacity() const
    {
        return first_entries + chunks_.size() * chunk_entries;
    }

    Entry &entry_at(std::size_t n)
    {
        if (n < first_entries) {
            return first_entries_[n];
        }
        n -= first_entries;
        return chunks_[n / chunk_entries][n % chunk_entries];
    }

    void rebuild(std::size_t capacity)
    {
        // Positions and tags share 32 bits: the index cannot go further.
        if (capacity > (std::size_t{1} << 31)) {
            out_of_memory();
        }
        auto *slots =
            static_cast<std::uint32_t *>(table_memory(capacity * sizeof(std::uint32_t)));
        if (slots == nullptr) {
            out_of_memory();
        }
        if (slots_ != first_slots_) {
            release_table_memory(slots_, capacity_ * sizeof(std::uint32_t));
        }
        slots_ = slots;
        capacity_ = capacity;
        mask_ = static_cast<std::uint32_t>(capacity - 1);
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
        for (std::size_t n = 0; n < size_; n++) {
            std::uint64_t digest = digest_of(entry_at(n).key);
            std::size_t i = digest >> shift_;
            while (slots_[i] != 0) {
                i = (i + 1) & mask_;
            }
            slots_[i] = (static_cast<std::uint32_t>(digest) & ~mask_) |
                        static_cast<std::uint32_t>(n + 1);
        }
    }

    Entry first_entries_[first_entries];
    std::vector<Entry *> chunks_;
    std::size_t size_ = 0;
    std::uint32_t first_slots_[first_entries] = {};
    std::uint32_t *slots_ = first_slots_;
    std::size_t capacity_ = first_entries;
    std::uint32_t mask_ = first_entries - 1;
    unsigned shift_ = 64 - std::countr_zero(first_entries);
};

// Made once and never released, like the constants in it.
SharingIndex *sharing;

// A key of `kind`: the same digest under two kinds gives two keys.
std::uint64_t
kind_key(share_kind kind, std::uint64_t digest)
{
    return digest + static_cast<std::uint64_t>(kind) * 0xD6E8FEB86659FD93u;
}

// The one constant for `fresh` under `key`, which is released when another
// stands for it. New reference.
template <typename Same>
PyObject *
share_object(std::uint64_t key, PyObject *fresh, Same same)
{
    std::size_t hole = 0;
    PyObject *found = sharing->find(key, same, &hole);
    if (found != nullptr) {
        Py_DECREF(fresh);
        return Py_NewRef(found);
    }
    sharing->add(hole, key, fresh);
    return fresh;
}

// The constant of a value under `key` that `same` accepts, else the one that
// `make` makes (new reference or null), which is added.
template <typename Same, typename Make>
PyObject *
share_value(std::uint64_t key, Same same, Make make)
{
    std::size_t hole = 0;
    PyObject *found = sharing->find(key, same, &hole);
    if (found != nullptr) {
        return Py_NewRef(found);
    }
    PyObject *fresh = make();
    if (fresh != nullptr) {
        sharing->add(hole, key, fresh);
    }
    return fresh;
}

bool
int_equals(PyObject *constant, long long value)
{
    if (!PyLong_CheckExact(constant)) {
        return false;
    }
    auto *op = reinterpret_cast<PyLongObject *>(constant);
    if (PyUnstable_Long_IsCompact(op)) {
        return PyUnstable_Long_CompactValue(op) == value;
    }
    int overflow;
    long long other = PyLong_AsLongLongAndOverflow(constant, &overflow);
    return overflow == 0 && other == value;
}

std::uint64_t
int_key(long long value)
{
    return kind_key(share_kind::int_, static_cast<std::uint64_t>(value));
}

// Ints beyond 64 bits: the interpreter's hash and equality.
PyObject *
share_big_int(PyObject *fresh)
{
    Py_hash_t hash = PyObject_Hash(fresh);
    if (hash == -1) {
        Py_DECREF(fresh);
        return nullptr;
    }
    return share_object(int_key(hash), fresh, [fresh](PyObject *constant) {
        return PyLong_CheckExact(constant) &&
               PyObject_RichCompareBool(constant, fresh, Py_EQ) == 1;
    });
}

std::uint64_t
float_bits(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

auto
same_float_bits(std::uint64_t bits)
{
    return [bits](PyObject *constant) {
        return PyFloat_CheckExact(constant) && float_bits(PyFloat_AS_DOUBLE(constant)) == bits;
    };
}

std::uint64_t
bytes_digest(const char *data, Py_ssize_t size)
{
    std::uint64_t h = 0x243F6A8885A308D3u ^ static_cast<std::uint64_t>(size);
    Py_ssize_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        h = (h ^ word) * 0x9E3779B97F4A7C15u;
        h ^= h >> 32;
    }
    std::uint64_t tail = 0;
    for (Py_ssize_t k = 0; i < size; i++, k++) {
        tail |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])) << (8 * k);
    }
    h = (h ^ tail) * 0x9E3779B97F4A7C15u;
    return h ^ (h >> 29);
}

auto
same_bytes(const char *data, Py_ssize_t size)
{
    return [data, size](PyObject *constant) {
        return PyBytes_CheckExact(constant) && PyBytes_GET_SIZE(constant) == size &&
               std::memcmp(PyBytes_AS_STRING(constant), data, size) == 0;
    };
}

PyObject *
share_by_identity(share_kind kind, PyObject *fresh)
{
    IdentityKey key(kind, fresh);
    PyTypeObject *type = Py_TYPE(fresh);
    return share_object(
        kind_key(kind, key.hash()), fresh, [&key, kind, type](PyObject *constant) {
            return Py_TYPE(constant) == type && IdentityKey(kind, constant) == key;
        });
}

} // namespace

void
create_sharing_tables(void)
{
    if (sharing == nullptr) {
        sharing = new SharingIndex;
    }
}

void
reserve_sharing_tables(Py_ssize_t count)
{
    if (sharing != nullptr && count > 0) {
        sharing->reserve(static_cast<std::size_t>(count));
    }
}

PyObject *
share_int(long long value)
{
    // The interpreter keeps one object for each of these itself.
    if (sharing == nullptr || (value >= -5 && value <= 256)) {
        return PyLong_FromLongLong(value);
    }
    return share_value(
        int_key(value), [value](PyObject *constant) { return int_equals(constant, value); },
        [value] { return PyLong_FromLongLong(value); });
}

PyObject *
share_float(double value)
{
    // A NaN's float hash depends on the object, so equal NaN bits never met
    // in a table; keep them apart.
    if (sharing == nullptr || std::isnan(value)) {
        return PyFloat_FromDouble(value);
    }
    std::uint64_t bits = float_bits(value);
    return share_value(kind_key(share_kind::float_, bits), same_float_bits(bits),
                       [value] { return PyFloat_FromDouble(value); });
}

PyObject *
share_bytes(const char *data, Py_ssize_t size)
{
    // Lengths 0 and 1 give the interpreter's own objects.
    if (sharing == nullptr || size < 2) {
        return PyBytes_FromStringAndSize(data, size);
    }
    return share_value(kind_key(share_kind::bytes, bytes_digest(data, size)),
                       same_bytes(data, size),
                       [data, size] { return PyBytes_FromStringAndSize(data, size); });
}

PyObject *
share_constant(share_kind kind, PyObject *fresh)
{
    if (sharing == nullptr) {
        return fresh;
    }
    switch (kind) {
    case share_kind::int_: {
        int overflow;
        long long value = PyLong_AsLongLongAndOverflow(fresh, &overflow);
        if (overflow != 0) {
            return share_big_int(fresh);
        }
        if (value == -1 && PyErr_Occurred()) {
            Py_DECREF(fresh);
            return nullptr;
        }
        if (value >= -5 && value <= 256) {
            return fresh;
        }
        return share_object(int_key(value), fresh, [value](PyObject *constant) {
            return int_equals(constant, value);
        });
    }
    case share_kind::float_: {
        double value = PyFloat_AS_DOUBLE(fresh);
        if (std::isnan(value)) {
            return fresh;
        }
        std::uint64_t bits = float_bits(value);
        return share_object(kind_key(kind, bits), fresh, same_float_bits(bits));
    }
    case share_kind::bytes: {
        Py_ssize_t size = PyBytes_GET_SIZE(fresh);
        if (size < 2) {
            return fresh;
        }
        const char *data = PyBytes_AS_STRING(fresh);
        return share_object(kind_key(kind, bytes_digest(data, size)), fresh,
                            same_bytes(data, size));
    }
    default:
        return share_by_identity(kind, fresh);
    }
}
