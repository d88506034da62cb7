// Decoding a large constants section against marshal.loads of the same
// values, in one process: prints "decode_vs_marshal: RATIO (target 1.25)",
// the median decode time over the median marshal time.
//
// The values (ints small and large, floats, short and long strings, bytes,
// nested tuples) are built in Python, then encoded both as a blob section and
// with marshal.dumps. The sharing tables live as long as the process, so a
// second decode in the same process would find every value again, and its
// tables would be larger than start-up ever sees: each repetition runs in a
// fresh child process (forked before anything was decoded), which decodes
// the section once and loads the marshal data once, in alternating order.
#include <Python.h>
#include <marshal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "constants/constants.h"
#include "constants/constants_testing.h"
#include "module/module.h"

namespace {

constexpr int repetitions = 21;
// Top-level values per section (a section holds at most 65535); with the
// items of the nested tuples, about 120,000 values in all.
constexpr int top_level_values = 60000;

const char *const generator = R"(
import marshal, struct, zlib

def varint(v):
    out = bytearray()
    while True:
        low, v = v & 0x7F, v >> 7
        if not v:
            out.append(low)
            return bytes(out)
        out.append(low | 0x80)

def encode(v):
    t = type(v)
    if t is int:
        if 0 <= v < 2**31:
            return b"l" + varint(v)
        if -2**31 <= v < 0:
            return b"q" + varint(-v)
        m, chunks = abs(v), []
        while m:
            chunks.append(m & 0x7FFFFFFF)
            m >>= 31
        return (b"g" if v > 0 else b"G") + varint(len(chunks)) + b"".join(map(varint, reversed(chunks)))
    if t is float:
        return b"f" + struct.pack("<d", v)
    if t is str:
        return b"u" + v.encode() + b"\0"
    if t is bytes:
        return b"b" + varint(len(v)) + v
    if t is tuple:
        return b"T" + varint(len(v)) + b"".join(map(encode, v))
    raise TypeError(t)

def make_values(seed, n):
    values = []
    for i in range(n):
        kind = i % 6
        if kind == 0:
            values.append(seed * 10_000_000 + i * 37 if i % 4 else -(seed << 40) - i)
        elif kind == 1:
            values.append(seed + i / 7919)
        elif kind == 2:
            values.append(f"name_{seed}_{i}")
        elif kind == 3:
            values.append(f"a longer text {seed} {i} " * 12)
        elif kind == 4:
            values.append(f"{seed}:{i}".encode() * 3)
        else:
            values.append((i, f"k{seed}_{i}", (seed - i / 3, f"{i}".encode() * 2)))
    return values

def count_values(v):
    return 1 + (sum(map(count_values, v)) if type(v) is tuple else 0)

def make_case(seed, n):
    values = make_values(seed, n)
    payload = struct.pack("<H", len(values)) + b"".join(map(encode, values)) + b"."
    empty = struct.pack("<H", 0) + b"."
    body = b"".join(name + b"\0" + struct.pack("<I", len(p)) + p
                    for name, p in ((b"warm", empty), (b"bench", payload)))
    blob = struct.pack("<II", zlib.crc32(body), len(body)) + body
    return blob, marshal.dumps(tuple(values)), sum(map(count_values, values))
)";

using clock_type = std::chrono::steady_clock;

struct sample {
    double decode;
    double marshal;
};

double
median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

PyObject *
run_generator(PyObject *globals)
{
    PyObject *result = PyRun_String(generator, Py_file_input, globals, globals);
    if (result == nullptr) {
        PyErr_Print();
    }
    return result;
}

double
time_decode(PyThreadState *tstate, PyObject *blob)
{
    // Verification (the CRC) happens on the first load of a blob and is not
    // part of decoding: load the empty section first.
    constants_use_blob(reinterpret_cast<const unsigned char *>(PyBytes_AS_STRING(blob)),
                       PyBytes_GET_SIZE(blob));
    std::vector<PyObject *> slots(top_level_values);
    load_constant_pool(tstate, slots.data(), "warm");
    PyGC_Collect();
    auto start = clock_type::now();
    load_constant_pool(tstate, slots.data(), "bench");
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double
time_marshal(PyObject *data)
{
    PyGC_Collect();
    auto start = clock_type::now();
    PyObject *loaded =
        PyMarshal_ReadObjectFromString(PyBytes_AS_STRING(data), PyBytes_GET_SIZE(data));
    double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
    if (loaded == nullptr) {
        PyErr_Print();
        _exit(1);
    }
    Py_DECREF(loaded);
    return elapsed;
}

// One repetition in a forked child; false when the child failed.
bool
measure_in_child(PyThreadState *tstate, PyObject *blob, PyObject *marshalled, bool decode_first,
                 sample *out)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    PyOS_BeforeFork();
    pid_t pid = fork();
    if (pid == 0) {
        PyOS_AfterFork_Child();
        close(fds[0]);
        sample s{};
        if (decode_first) {
            s.decode = time_decode(tstate, blob);
            s.marshal = time_marshal(marshalled);
        }
        else {
            s.marshal = time_marshal(marshalled);
            s.decode = time_decode(tstate, blob);
        }
        bool written = write(fds[1], &s, sizeof(s)) == static_cast<ssize_t>(sizeof(s));
        _exit(written ? 0 : 1);
    }
    PyOS_AfterFork_Parent();
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    bool read_all = read(fds[0], out, sizeof(*out)) == static_cast<ssize_t>(sizeof(*out));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int
main()
{
    Py_InitializeEx(0);
    prepare_builtins();
    prepare_version_info();
    PyThreadState *tstate = PyThreadState_Get();

    PyObject *globals = PyDict_New();
    PyObject *defined = globals != nullptr ? run_generator(globals) : nullptr;
    if (defined == nullptr) {
        return 1;
    }
    Py_DECREF(defined);
    PyObject *made = PyObject_CallFunction(PyDict_GetItemString(globals, "make_case"), "ii", 1,
                                           top_level_values);
    if (made == nullptr) {
        PyErr_Print();
        return 1;
    }
    PyObject *blob = PyTuple_GET_ITEM(made, 0);
    PyObject *marshalled = PyTuple_GET_ITEM(made, 1);
    long value_count = PyLong_AsLong(PyTuple_GET_ITEM(made, 2));

    std::vector<double> decode_times;
    std::vector<double> marshal_times;
    for (int rep = 0; rep < repetitions; rep++) {
        sample s{};
        if (!measure_in_child(tstate, blob, marshalled, rep % 2 == 0, &s)) {
            std::fprintf(stderr, "decode_vs_marshal: repetition %d failed\n", rep);
            return 1;
        }
        decode_times.push_back(s.decode);
        marshal_times.push_back(s.marshal);
    }

    double decode = median(decode_times);
    double marshal = median(marshal_times);
    std::printf(
        "# %ld values in one section (%d top-level): blob %zd bytes, marshal data %zd bytes\n",
        value_count, top_level_values, PyBytes_GET_SIZE(blob), PyBytes_GET_SIZE(marshalled));
    std::printf("# median of %d fresh processes: decode %.3f ms, marshal.loads %.3f ms\n",
                repetitions, decode * 1e3, marshal * 1e3);
    std::printf("decode_vs_marshal: %.2f (target 1.25)\n", decode / marshal);
    return 0;
}
