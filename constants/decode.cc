// The value decoder: one tagged value of a section into one interpreter
// object, shared with equal constants where its kind is shared, then made
// immortal and untracked.
//
// Every read is bounded by the end of the blob: a value that would run past
// it ends the process like an end marker where a value belongs.
#include "constants/constants.h"
#include "constants/internal.h"

#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <limits>
#include <memory>

#include "ground/ground.h"
#include "ground/objects.h"
#include "runtime/runtime.h"

namespace {

const unsigned char *blob_begin;
const unsigned char *blob_end;

// Objects made once per process: the "Z" floats and the empty frozenset.
PyObject *special_floats[6];
PyObject *empty_frozenset;

// Slots for dict members and set members: on the stack when few; counts come
// from the blob, so large runs go to the heap rather than to an unbounded
// stack array.
class TempSlots {
  public:
    explicit TempSlots(Py_ssize_t count)
        : heap_(count > stack_count ? new PyObject *[count]() : nullptr)
    {
    }
    PyObject **data() { return heap_ ? heap_.get() : stack_; }

  private:
    static constexpr Py_ssize_t stack_count = 32;
    PyObject *stack_[stack_count] = {};
    std::unique_ptr<PyObject *[]> heap_;
};

[[noreturn]] void
missing_decoding(int tag)
{
    fatal_report("Missing decoding for %d\n", tag);
}

// A result of the interpreter while decoding: null ends the process with
// the pending error printed, so that no slot ever holds null.
PyObject *
checked(PyObject *op)
{
    if (op == nullptr) {
        fatal_print_error_and_abort();
    }
    return op;
}

[[noreturn]] void
fail_with(PyObject *type, const char *message)
{
    PyErr_SetString(type, message);
    fatal_print_error_and_abort();
}

PyObject *
shared(share_kind kind, PyObject *fresh)
{
    return checked(share_constant(kind, fresh));
}

bool
in_blob(const unsigned char *cursor)
{
    auto at = reinterpret_cast<std::uintptr_t>(cursor);
    return blob_begin != nullptr && at >= reinterpret_cast<std::uintptr_t>(blob_begin) &&
           at <= reinterpret_cast<std::uintptr_t>(blob_end);
}

int
code_flags(std::uint64_t bits)
{
    static constexpr int kinds[4] = {0, CO_GENERATOR, CO_COROUTINE, CO_ASYNC_GENERATOR};
    static constexpr struct {
        std::uint64_t bit;
        int flag;
    } others[] = {
        {0x40, CO_OPTIMIZED},
        {0x80, CO_NEWLOCALS},
        {0x100, CO_VARARGS},
        {0x200, CO_VARKEYWORDS},
        {0x400, CO_FUTURE_UNICODE_LITERALS},
        {0x800, CO_FUTURE_ANNOTATIONS},
        {0x1000, CO_FUTURE_BARRY_AS_BDFL},
    };
    int flags = kinds[(bits >> 4) & 3];
    for (const auto &other : others) {
        if (bits & other.bit) {
            flags |= other.flag;
        }
    }
    return flags;
}

bool
is_str_tuple(PyObject *op)
{
    if (!PyTuple_Check(op)) {
        return false;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(op); i++) {
        if (!PyUnicode_CheckExact(PyTuple_GET_ITEM(op, i))) {
            return false;
        }
    }
    return true;
}

// make_constant_string, told whether the bytes are all ASCII.
PyObject *
make_string(const char *data, Py_ssize_t size, bool intern, bool ascii)
{
    PyObject *string;
    if (ascii && size >= 2) {
        // What the UTF-8 decoder makes of ASCII, without its checks.
        string = PyUnicode_New(size, 127);
        if (string == nullptr) {
            return nullptr;
        }
        std::memcpy(PyUnicode_1BYTE_DATA(string), data, size);
    }
    else {
        // One byte: the interpreter's own one-character strings.
        string = size == 1 ? PyUnicode_FromStringAndSize(data, 1)
                           : PyUnicode_DecodeUTF8(data, size, "surrogatepass");
        if (string == nullptr) {
            return nullptr;
        }
    }
    if (!intern) {
        return string;
    }
    PyUnicode_InternInPlace(&string);
    // From 3.12.7 on, the interpreter keeps static interned strings apart;
    // constants live as long as it does. Checked against the loaded one.
    if (Py_Version >= 0x030C0700) {
        _PyASCIIObject_CAST(string)->state.interned = SSTATE_INTERNED_IMMORTAL_STATIC;
    }
    return string;
}

bool
all_ascii(const char *data, Py_ssize_t size)
{
    unsigned char high = 0;
    for (Py_ssize_t i = 0; i < size; i++) {
        high |= static_cast<unsigned char>(data[i]);
    }
    return (high & 0x80) == 0;
}

// A cursor over the blob and the decoding of the values at it.
class Decoder {
  public:
    Decoder(PyThreadState *tstate, const unsigned char *at) : tstate_(tstate), at_(at) {}

    const unsigned char *position() const { return at_; }

    std::uint64_t varint()
    {
        // Most are counts and small numbers of one byte.
        if (at_ != blob_end && *at_ < 0x80) {
            return *at_++;
        }
        std::uint64_t value = 0;
        unsigned shift = 0;
        for (;;) {
            if (at_ == blob_end) {
                decoder_missing_values();
            }
            unsigned char byte = *at_++;
            if (shift < 64) {
                value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            }
            if (!(byte & 0x80)) {
                return value;
            }
            shift += 7;
        }
    }

    // Decodes one value into *slot. `run` is the first slot of the run of
    // consecutive slots that *slot belongs to ("p" repeats the slot before,
    // inside the run); `top_level` admits "X", whose address is no object.
    void value(PyObject **slot, PyObject **run, bool top_level)
    {
        *slot = nullptr;
        unsigned char tag = byte();
        PyObject *result;
        switch (tag) {
        case '.':
            decoder_missing_values();
        case ':':
            result = slice();
            break;
        case ';':
            result = range();
            break;
        case 'A':
            result = generic_alias();
            break;
        case 'B': {
            Py_ssize_t n = count(1);
            result = checked(PyByteArray_FromStringAndSize(bytes(n), n));
            break;
        }
        case 'C':
            result = code();
            break;
        case 'D':
            result = shared(share_kind::dict, dict());
            break;
        case 'E':
        case 'O':
            result = builtins_attribute();
            break;
        case 'F':
            result = Py_NewRef(Py_False);
            break;
        case 'G':
        case 'g':
            result = big_int(tag == 'G');
            break;
        case 'H':
            result = in_place_or();
            break;
        case 'J':
            result = complex_call();
            break;
        case 'L':
            result = shared(share_kind::list, list());
            break;
        case 'M':
            result = builtin_type();
            break;
        case 'P':
            result = frozenset();
            break;
        case 'Q':
            result = special_value();
            break;
        case 'S':
            result = shared(share_kind::set, set());
            break;
        case 'T':
            result = shared(share_kind::tuple, tuple());
            break;
        case 'X': {
            if (!top_level) {
                missing_decoding(tag);
            }
            std::uint64_t n = varint();
            if (n > static_cast<std::uint64_t>(blob_end - at_)) {
                decoder_missing_values();
            }
            // An address in place of an object: no sharing, no finishing.
            *slot = reinterpret_cast<PyObject *>(const_cast<unsigned char *>(at_));
            at_ += n;
            return;
        }
        case 'Z':
            result = special_float();
            break;
        case 'a':
        case 'u': {
            Py_ssize_t length;
            bool ascii;
            const char *data = text(&length, &ascii);
            result = checked(make_string(data, length, tag == 'a', ascii));
            break;
        }
        case 'b': {
            Py_ssize_t n = count(1);
            result = checked(share_bytes(bytes(n), n));
            break;
        }
        case 'c': {
            Py_ssize_t length;
            const char *data = text(&length);
            // Lengths 0 and 1 give the interpreter's own objects, unshared.
            result = checked(share_bytes(data, length));
            break;
        }
        case 'd': {
            char c = static_cast<char>(byte());
            result = checked(PyBytes_FromStringAndSize(&c, 1));
            break;
        }
        case 'f':
            result = checked(share_float(real()));
            break;
        case 'j': {
            double re = real();
            double im = real();
            result = checked(PyComplex_FromDoubles(re, im));
            break;
        }
        case 'l':
            result = checked(share_int(small_number()));
            break;
        case 'n':
            result = Py_NewRef(Py_None);
            break;
        case 'p':
            if (slot == run) {
                missing_decoding(tag);
            }
            // Already finished when it was stored (or a blob reference).
            *slot = slot[-1];
            return;
        case 'q': {
            auto magnitude = static_cast<std::uint32_t>(varint());
            result = checked(share_int(static_cast<std::int32_t>(0u - magnitude)));
            break;
        }
        case 't':
            result = Py_NewRef(Py_True);
            break;
        case 'v': {
            Py_ssize_t n = count(1);
            result = checked(make_constant_string(bytes(n), n, false));
            break;
        }
        case 'w': {
            char c = static_cast<char>(byte());
            result = checked(make_constant_string(&c, 1, true));
            break;
        }
        default:
            missing_decoding(tag);
        }
        finish_constant(result);
        *slot = result;
    }

  private:
    unsigned char byte()
    {
        if (at_ == blob_end) {
            decoder_missing_values();
        }
        return *at_++;
    }

    // Counts and small numbers: the varint's low 32 bits, signed.
    std::int32_t small_number()
    {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(varint()));
    }

    // A number stored minus 1 (lines and the optional counts of code).
    std::int32_t stored_minus_one()
    {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(small_number()) + 1u);
    }

    // A count of items that take at least `item_size` bytes each; one that
    // the rest of the blob cannot hold (or a negative one) runs past its end.
    Py_ssize_t count(std::size_t item_size)
    {
        std::int32_t n = small_number();
        if (n < 0 || static_cast<std::uint64_t>(n) * item_size >
                         static_cast<std::uint64_t>(blob_end - at_)) {
            decoder_missing_values();
        }
        return n;
    }

    const char *bytes(Py_ssize_t n)
    {
        const char *data = reinterpret_cast<const char *>(at_);
        at_ += n; // count() has checked n against the blob
        return data;
    }

    // Bytes up to a NUL, which is consumed.
    const char *text(Py_ssize_t *length)
    {
        bool ascii;
        return text(length, &ascii);
    }

    // The same, and whether the bytes are all below 0x80, found in the same
    // pass.
    const char *text(Py_ssize_t *length, bool *ascii)
    {
        const unsigned char *nul = find_nul(at_, ascii);
        const char *data = reinterpret_cast<const char *>(at_);
        *length = nul - at_;
        at_ = nul + 1;
        return data;
    }

    static const unsigned char *find_nul(const unsigned char *p, bool *ascii)
    {
        unsigned high = 0;
#ifdef __SSE2__
        const __m128i zero = _mm_setzero_si128();
        while (blob_end - p >= 16) {
            __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            unsigned nuls =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, zero)));
            unsigned highs = static_cast<unsigned>(_mm_movemask_epi8(chunk));
            if (nuls != 0) {
                // Only the bytes before the first NUL count.
                *ascii = (high | (highs & ((nuls & (0u - nuls)) - 1))) == 0;
                return p + __builtin_ctz(nuls);
            }
            high |= highs;
            p += 16;
        }
#endif
        for (; p < blob_end; p++) {
            if (*p == 0) {
                *ascii = high == 0;
                return p;
            }
            high |= *p & 0x80u;
        }
        decoder_missing_values();
    }

    // IEEE 754 binary64, little-endian.
    double real()
    {
        if (blob_end - at_ < 8) {
            decoder_missing_values();
        }
        std::uint64_t bits = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::memcpy(&bits, at_, sizeof(bits));
#else
        for (int i = 7; i >= 0; i--) {
            bits = (bits << 8) | at_[i];
        }
#endif
        at_ += 8;
        double value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

    // A value that stands alone (no run around it): borrowed, immortal.
    PyObject *nested()
    {
        PyObject *slot;
        value(&slot, &slot, false);
        return slot;
    }

    PyObject *tuple()
    {
        Py_ssize_t n = count(1);
        Ref tuple(checked(PyTuple_New(n)));
        PyObject **items = reinterpret_cast<PyTupleObject *>(tuple.get())->ob_item;
        for (Py_ssize_t i = 0; i < n; i++) {
            value(&items[i], items, false);
        }
        return tuple.release();
    }

    PyObject *list()
    {
        Py_ssize_t n = count(1);
        Ref list(checked(PyList_New(n)));
        PyObject **items = reinterpret_cast<PyListObject *>(list.get())->ob_item;
        for (Py_ssize_t i = 0; i < n; i++) {
            value(&items[i], items, false);
        }
        return list.release();
    }

    // n values into consecutive temporary slots (one run).
    void run(PyObject **slots, Py_ssize_t n)
    {
        for (Py_ssize_t i = 0; i < n; i++) {
            value(&slots[i], slots, false);
        }
    }

    PyObject *dict()
    {
        Py_ssize_t n = count(2);
        Ref dict(checked(_PyDict_NewPresized(n)));
        TempSlots slots(2 * n);
        PyObject **keys = slots.data();
        PyObject **values = keys + n;
        run(keys, n);
        run(values, n);
        for (Py_ssize_t i = 0; i < n; i++) {
            if (PyDict_SetItem(dict.get(), keys[i], values[i]) < 0) {
                fatal_print_error_and_abort();
            }
        }
        return dict.release();
    }

    PyObject *set()
    {
        Py_ssize_t n = count(1);
        Ref set(checked(PySet_New(nullptr)));
        add_members(set.get(), n);
        return set.release();
    }

    PyObject *frozenset()
    {
        Py_ssize_t n = count(1);
        if (n == 0) {
            if (empty_frozenset == nullptr) {
                Ref empty_bytes(checked(PyBytes_FromStringAndSize(nullptr, 0)));
                empty_frozenset = checked(
                    call1(reinterpret_cast<PyObject *>(&PyFrozenSet_Type), empty_bytes.get()));
            }
            return Py_NewRef(empty_frozenset);
        }
        // PySet_Add accepts a frozenset while it is brand-new (one reference).
        Ref set(checked(PyFrozenSet_New(nullptr)));
        add_members(set.get(), n);
        return shared(share_kind::frozenset, set.release());
    }

    void add_members(PyObject *set, Py_ssize_t n)
    {
        TempSlots slots(n);
        PyObject **members = slots.data();
        run(members, n);
        for (Py_ssize_t i = 0; i < n; i++) {
            if (PySet_Add(set, members[i]) < 0) {
                fatal_print_error_and_abort();
            }
        }
    }

    // Magnitude from 31-bit chunks, most significant first: in 64 bits while
    // it fits, in interpreter ints beyond. Shared.
    PyObject *big_int(bool negative)
    {
        Py_ssize_t k = count(1);
        std::uint64_t small = 0;
        Ref big;
        for (Py_ssize_t i = 0; i < k; i++) {
            std::uint64_t chunk = varint();
            if (big.get() == nullptr && small < (std::uint64_t{1} << 33) &&
                chunk < (std::uint64_t{1} << 31)) {
                small = (small << 31) | chunk;
                continue;
            }
            if (big.get() == nullptr) {
                big.reset(checked(PyLong_FromUnsignedLongLong(small)));
            }
            Ref shift(checked(PyLong_FromLong(31)));
            Ref shifted(checked(PyNumber_Lshift(big.get(), shift.get())));
            Ref addend(checked(PyLong_FromUnsignedLongLong(chunk)));
            big.reset(checked(PyNumber_Add(shifted.get(), addend.get())));
        }
        constexpr std::uint64_t int64_limit = std::uint64_t{1} << 63;
        if (big.get() == nullptr && (negative ? small <= int64_limit : small < int64_limit)) {
            return checked(share_int(negative ? static_cast<long long>(0u - small)
                                              : static_cast<long long>(small)));
        }
        if (big.get() == nullptr) {
            big.reset(checked(PyLong_FromUnsignedLongLong(small)));
        }
        if (negative) {
            big.reset(checked(PyNumber_Negative(big.get())));
        }
        return shared(share_kind::int_, big.release());
    }

    PyObject *special_float()
    {
        unsigned char code = byte();
        if (code > 5) {
            missing_decoding('Z');
        }
        if (special_floats[code] == nullptr) {
            double value = code < 2   ? 0.0
                           : code < 4 ? std::numeric_limits<double>::quiet_NaN()
                                      : std::numeric_limits<double>::infinity();
            if (code & 1) {
                value = std::copysign(value, -1.0);
            }
            special_floats[code] = checked(PyFloat_FromDouble(value));
        }
        return shared(share_kind::float_, Py_NewRef(special_floats[code]));
    }

    PyObject *builtins_attribute()
    {
        Py_ssize_t length;
        const char *name = text(&length);
        return checked(PyObject_GetAttrString(builtins(), name));
    }

    static PyObject *builtins()
    {
        PyObject *module = startup_builtins_module();
        if (module == nullptr) {
            fail_with(PyExc_RuntimeError, "constants need the builtins module");
        }
        return module;
    }

    PyObject *builtin_type()
    {
        // Not static: two of them are only known at run time.
        PyTypeObject *const types[8] = {
            Py_TYPE(Py_None), &PyEllipsis_Type, Py_TYPE(Py_NotImplemented),
            &PyFunction_Type, &PyGen_Type,      &PyCFunction_Type,
            &PyCode_Type,     &PyModule_Type,
        };
        unsigned char code = byte();
        if (code > 7) {
            fatal_report("Missing anon value for %d\n", code);
        }
        return Py_NewRef(reinterpret_cast<PyObject *>(types[code]));
    }

    PyObject *special_value()
    {
        unsigned char code = byte();
        switch (code) {
        case 0:
            return checked(PyObject_GetAttrString(builtins(), "Ellipsis"));
        case 1:
            return checked(PyObject_GetAttrString(builtins(), "NotImplemented"));
        case 2: {
            PyObject *version_info = startup_version_info();
            if (version_info == nullptr) {
                fail_with(PyExc_RuntimeError, "constants need sys.version_info");
            }
            return Py_NewRef(version_info);
        }
        default:
            fatal_report("Missing special value for %d\n", code);
        }
    }

    PyObject *slice()
    {
        PyObject *start = nested();
        PyObject *stop = nested();
        PyObject *step = nested();
        return checked(PySlice_New(start, stop, step));
    }

    // The built-in range itself gives the index conversions and the length.
    PyObject *range()
    {
        PyObject *start = nested();
        PyObject *stop = nested();
        PyObject *step = nested();
        Ref arguments(checked(PyTuple_Pack(3, start, stop, step)));
        return checked(call_args(reinterpret_cast<PyObject *>(&PyRange_Type), arguments.get()));
    }

    PyObject *generic_alias()
    {
        PyObject *origin = nested();
        PyObject *arguments = nested();
        return checked(Py_GenericAlias(origin, arguments));
    }

    PyObject *complex_call()
    {
        PyObject *re = nested();
        PyObject *im = nested();
        return checked(call2(reinterpret_cast<PyObject *>(&PyComplex_Type), re, im));
    }

    PyObject *in_place_or()
    {
        PyObject *items = nested();
        if (!PyTuple_Check(items) || PyTuple_GET_SIZE(items) == 0) {
            missing_decoding('H');
        }
        Ref result(Py_NewRef(PyTuple_GET_ITEM(items, 0)));
        for (Py_ssize_t i = 1; i < PyTuple_GET_SIZE(items); i++) {
            result.reset(checked(PyNumber_InPlaceOr(result.get(), PyTuple_GET_ITEM(items, i))));
        }
        return result.release();
    }

    PyObject *code()
    {
        std::uint64_t bits = varint();
        PyObject *name = nested();
        int line = stored_minus_one();
        PyObject *varnames = nested();
        int argcount = small_number();
        PyObject *qualname = (bits & 0x1) ? nested() : name;
        PyObject *freevars = (bits & 0x2) ? nested() : nullptr;
        int kwonly = (bits & 0x4) ? stored_minus_one() : 0;
        int posonly = (bits & 0x8) ? stored_minus_one() : 0;

        // The maker relies on these kinds.
        if (!PyUnicode_Check(name) || !PyUnicode_Check(qualname) || !is_str_tuple(varnames) ||
            (freevars != nullptr && !is_str_tuple(freevars))) {
            fail_with(PyExc_TypeError, "code constant with names of the wrong type");
        }
        PyObject *code =
            runtime_make_code_object(nullptr, line, code_flags(bits), name, qualname, varnames,
                                     freevars, argcount, kwonly, posonly);
        if (code == nullptr) {
            fatal_print_error_and_abort();
        }
        return code;
    }

    [[maybe_unused]] PyThreadState *tstate_;
    const unsigned char *at_;
};

} // namespace

void
finish_constant(PyObject *object)
{
    // Most constants are of types the collector never tracks.
    if (PyType_IS_GC(Py_TYPE(object)) && PyObject_GC_IsTracked(object)) {
        PyObject_GC_UnTrack(object);
    }
    object->ob_refcnt = _Py_IMMORTAL_REFCNT;
}

void
decoder_set_bounds(const unsigned char *begin, const unsigned char *end)
{
    blob_begin = begin;
    blob_end = end;
}

void
decoder_missing_values(void)
{
    fatal_report("Missing blob values\n");
}

const unsigned char *
decode_pool_value(PyThreadState *tstate, PyObject **slots, Py_ssize_t index,
                  const unsigned char *cursor)
{
    Decoder decoder(tstate, cursor);
    decoder.value(&slots[index], slots, true);
    return decoder.position();
}

const unsigned char *
decode_constant(PyThreadState *tstate, PyObject **slot, const unsigned char *cursor)
{
    if (!in_blob(cursor)) {
        decoder_missing_values();
    }
    Decoder decoder(tstate, cursor);
    decoder.value(slot, slot, true);
    return decoder.position();
}

uint64_t
read_varint(const unsigned char **cursor)
{
    if (!in_blob(*cursor)) {
        decoder_missing_values();
    }
    Decoder decoder(nullptr, *cursor);
    std::uint64_t value = decoder.varint();
    *cursor = decoder.position();
    return value;
}

PyObject *
make_constant_string(const char *data, Py_ssize_t size, bool intern)
{
    return make_string(data, size, intern, all_ascii(data, size));
}
