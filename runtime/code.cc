// Code objects of compiled functions: real code objects carrying the names
// and counts that introspection reads, with placeholder instructions.
#include "runtime/internal.h"

#include <opcode.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The placeholder instructions of 3.12, for a body spanning `lines` lines
// with `positions` positions of its operations:
//   NOP * positions; [COPY_FREE_VARS n; MAKE_CELL i ...;] RESUME 0;
//   NOP * (lines - 1); PUSH_NULL; LOAD_CONST 1 (RuntimeError); LOAD_CONST 2;
//   CALL 1; RAISE_VARARGS 1
// The NOPs before RESUME each stand at one position, for traceback
// entries: a frame that ran none of the code starts at RESUME
// (_co_firsttraceable), so none of them is ever its current instruction.
// The prologue after them is the interpreter's: its views of a frame
// (f_locals, locals(), PyFrame_LocalsToFast) read a cell slot through its
// cell only once a MAKE_CELL for it lies before the frame's position.
// From RESUME on, `lines` instructions stand one on each line of the body,
// so that a frame's instruction position can follow the line its body is at
// (see compiled_frame_set_line). The exception class is a constant, not a name:
// co_names lists only what the source names. Written out rather than
// compiled: compiling a template would cost a third of start-up.
constexpr unsigned char placeholder_tail[] = {
    PUSH_NULL,     0,                               // no self for the call
    LOAD_CONST,    1,                               // RuntimeError
    LOAD_CONST,    2,                               // the message
    CALL,          1, CACHE, 0, CACHE, 0, CACHE, 0, // with its inline caches
    RAISE_VARARGS, 1,                               // raise it
};
constexpr int placeholder_tail_units = sizeof(placeholder_tail) / 2;
constexpr int placeholder_stacksize = 3;

// Line table entries without columns (kind 13): one byte of kind and length,
// then the line delta as a signed varint.
constexpr unsigned char
no_columns_entry(int units)
{
    return static_cast<unsigned char>(0x80 | (13 << 3) | (units - 1));
}
constexpr unsigned char line_delta_zero = 0x00;
constexpr unsigned char line_delta_one = 0x02;
// The long form (kind 14), for one instruction: the line delta as a signed
// varint, then the end line's delta, the column + 1 and the end column + 1
// as varints.
constexpr unsigned char long_entry = 0x80 | (14 << 3);

// Varints of six bits a byte, low bits first, bit 6 telling that more follow.
void
put_varint(std::string &table, unsigned value)
{
    while (value >= 64) {
        table.push_back(static_cast<char>(64 | (value & 63)));
        value >>= 6;
    }
    table.push_back(static_cast<char>(value));
}

void
put_signed_varint(std::string &table, int value)
{
    put_varint(table, value < 0 ? ((0u - static_cast<unsigned>(value)) << 1) | 1
                                : static_cast<unsigned>(value) << 1);
}

// A column as the table stores it: 0 for none.
unsigned
column_code(int column)
{
    return column < 0 ? 0 : static_cast<unsigned>(column) + 1;
}

// A body spans at most this many lines: a longer one keeps its last lines
// on the last instruction.
constexpr int max_lines = 1 << 16;

struct placeholder_parts {
    PyObject *consts;
    PyObject *names;
    PyObject *exceptiontable;
    PyObject *one_line_code; // the instructions for one line
    PyObject *one_line_linetable;
};

placeholder_parts placeholder;

// The instructions and line table for `lines` lines from `firstline` on and
// the positions. New references.
int
make_instructions(int firstline, int lines, const runtime_position *positions, int npositions,
                  const std::string &prologue, PyObject **code, PyObject **linetable)
{
    std::string units;
    units.reserve(static_cast<size_t>(npositions + lines) * 2 + sizeof(placeholder_tail));
    std::string table;
    table.reserve(static_cast<size_t>(npositions) * 6 + static_cast<size_t>(lines) * 2 + 4);
    int line = firstline;
    for (int i = 0; i < npositions; i++) {
        const runtime_position &at = positions[i];
        units.push_back(static_cast<char>(NOP));
        units.push_back(0);
        table.push_back(static_cast<char>(long_entry));
        put_signed_varint(table, at.line - line);
        put_varint(table,
                   at.end_line < at.line ? 0 : static_cast<unsigned>(at.end_line - at.line));
        put_varint(table, column_code(at.column));
        put_varint(table, column_code(at.end_column));
        line = at.line;
    }
    // The prologue stands on the first line, in entries of at most 8 units.
    units += prologue;
    for (int left = static_cast<int>(prologue.size() / 2); left > 0; left -= 8) {
        table.push_back(static_cast<char>(no_columns_entry(left < 8 ? left : 8)));
        put_signed_varint(table, firstline - line);
        line = firstline;
    }
    units.push_back(static_cast<char>(RESUME));
    units.push_back(0);
    for (int i = 1; i < lines; i++) {
        units.push_back(static_cast<char>(NOP));
        units.push_back(0);
    }
    units.append(reinterpret_cast<const char *>(placeholder_tail), sizeof(placeholder_tail));

    table.push_back(static_cast<char>(no_columns_entry(1)));
    put_signed_varint(table, firstline - line);
    for (int i = 1; i < lines; i++) {
        table.push_back(static_cast<char>(no_columns_entry(1)));
        table.push_back(static_cast<char>(line_delta_one));
    }
    table.push_back(static_cast<char>(no_columns_entry(placeholder_tail_units)));
    table.push_back(static_cast<char>(line_delta_zero));

    *code = PyBytes_FromStringAndSize(units.data(), static_cast<Py_ssize_t>(units.size()));
    *linetable = PyBytes_FromStringAndSize(table.data(), static_cast<Py_ssize_t>(table.size()));
    if (*code == nullptr || *linetable == nullptr) {
        Py_CLEAR(*code);
        Py_CLEAR(*linetable);
        return -1;
    }
    return 0;
}

int
load_placeholder(void)
{
    if (placeholder.consts != nullptr) {
        return 0;
    }
    placeholder_parts parts{};
    PyObject *message = PyUnicode_FromString("Compiled function bytecode used");
    if (message != nullptr) {
        parts.consts = PyTuple_Pack(3, Py_None, PyExc_RuntimeError, message);
        Py_DECREF(message);
    }
    parts.names = PyTuple_New(0);
    parts.exceptiontable = PyBytes_FromStringAndSize(nullptr, 0);
    if (parts.consts == nullptr || parts.names == nullptr || parts.exceptiontable == nullptr ||
        make_instructions(0, 1, nullptr, 0, {}, &parts.one_line_code,
                          &parts.one_line_linetable) < 0) {
        Py_XDECREF(parts.consts);
        Py_XDECREF(parts.names);
        Py_XDECREF(parts.exceptiontable);
        return -1;
    }
    placeholder = parts;
    return 0;
}

// The interpreter's empty str, the same object that decoded constants use.
PyObject *
empty_string(void)
{
    return PyUnicode_FromString("");
}

// A module or class body keeps its names in a mapping; its slots (a class
// body's namespace parameter, the names its comprehensions bind) are the
// body's own, and locals() and f_locals must neither show them nor delete
// them from the mapping: they are hidden, as the interpreter hides its
// inlined comprehensions' names there. The kinds are the new code's own.
void
hide_locals(PyCodeObject *code)
{
    Py_ssize_t count = PyBytes_GET_SIZE(code->co_localspluskinds);
    char *kinds = PyBytes_AS_STRING(code->co_localspluskinds);
    for (Py_ssize_t i = 0; i < count; i++) {
        if (kinds[i] & CO_FAST_LOCAL) {
            kinds[i] = static_cast<char>(kinds[i] | CO_FAST_HIDDEN);
        }
    }
}

// The prologue's instructions for `nfree` free variables and the cells at
// `cells` (their indices in the code's locals): what the interpreter's
// compiler puts before RESUME.
std::string
make_prologue(int nfree, const std::vector<int> &cells)
{
    std::string units;
    auto add = [&units](int opcode, int arg) {
        if (arg > 0xff) {
            units.push_back(static_cast<char>(EXTENDED_ARG));
            units.push_back(static_cast<char>(arg >> 8));
        }
        units.push_back(static_cast<char>(opcode));
        units.push_back(static_cast<char>(arg & 0xff));
    };
    if (nfree > 0) {
        add(COPY_FREE_VARS, nfree);
    }
    for (int index : cells) {
        add(MAKE_CELL, index);
    }
    return units;
}

// The indices the code's locals give the cell variables: a name of
// varnames keeps its place, the others follow varnames in order. -1 with
// an exception set when cellvars is no tuple of str.
int
cell_indices(PyObject *varnames, PyObject *cellvars, std::vector<int> &cells)
{
    if (cellvars == nullptr) {
        return 0;
    }
    if (!PyTuple_Check(cellvars)) {
        PyErr_BadInternalCall();
        return -1;
    }
    Py_ssize_t nvarnames = PyTuple_GET_SIZE(varnames);
    int appended = 0;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(cellvars); i++) {
        PyObject *name = PyTuple_GET_ITEM(cellvars, i);
        int found = -1;
        for (Py_ssize_t j = 0; j < nvarnames && found < 0; j++) {
            int equal = PyUnicode_Compare(PyTuple_GET_ITEM(varnames, j), name);
            if (equal == -1 && PyErr_Occurred()) {
                return -1;
            }
            found = equal == 0 ? static_cast<int>(j) : -1;
        }
        cells.push_back(found >= 0 ? found : static_cast<int>(nvarnames) + appended++);
    }
    std::sort(cells.begin(), cells.end());
    return 0;
}

} // namespace

PyObject *
runtime_make_code_object(PyObject *filename, int firstline, int flags, PyObject *name,
                         PyObject *qualname, PyObject *varnames, PyObject *freevars,
                         int argcount, int kwonlyargcount, int posonlyargcount, int lines,
                         PyObject *cellvars, PyObject *names, const runtime_position *positions,
                         int npositions)
{
    if (load_placeholder() < 0) {
        return nullptr;
    }
    lines = lines < 1 ? 1 : lines > max_lines ? max_lines : lines;
    PyObject *instructions;
    PyObject *linetable;
    std::vector<int> cells;
    if (cell_indices(varnames, cellvars, cells) < 0) {
        return nullptr;
    }
    int nfree = freevars != nullptr ? static_cast<int>(PyTuple_GET_SIZE(freevars)) : 0;
    std::string prologue = make_prologue(nfree, cells);
    npositions = positions == nullptr || npositions < 0 ? 0 : npositions;
    if (lines == 1 && npositions == 0 && prologue.empty()) {
        instructions = Py_NewRef(placeholder.one_line_code);
        linetable = Py_NewRef(placeholder.one_line_linetable);
    }
    else if (make_instructions(firstline, lines, positions, npositions, prologue, &instructions,
                               &linetable) < 0) {
        return nullptr;
    }
    PyObject *file = filename != nullptr ? Py_NewRef(filename) : empty_string();
    PyObject *empty_tuple = PyTuple_New(0);
    PyCodeObject *code = nullptr;
    if (file != nullptr && empty_tuple != nullptr) {
        PyObject *free_names = freevars != nullptr ? freevars : empty_tuple;
        int nlocals = static_cast<int>(PyTuple_GET_SIZE(varnames));
        code = PyUnstable_Code_NewWithPosOnlyArgs(
            argcount, posonlyargcount, kwonlyargcount, nlocals, placeholder_stacksize, flags,
            instructions, placeholder.consts, names != nullptr ? names : placeholder.names,
            varnames, free_names, cellvars != nullptr ? cellvars : empty_tuple, file, name,
            qualname != nullptr ? qualname : name, firstline, linetable,
            placeholder.exceptiontable);
    }
    Py_XDECREF(empty_tuple);
    Py_XDECREF(file);
    Py_DECREF(instructions);
    Py_DECREF(linetable);
    if (code != nullptr && !(flags & CO_OPTIMIZED)) {
        hide_locals(code);
    }
    return reinterpret_cast<PyObject *>(code);
}

int
compiled_code_lines(PyCodeObject *code)
{
    // Placeholder code shares the constants tuple; code that replaced it
    // (a __code__ assignment) has one instruction position for all lines.
    if (code->co_consts != placeholder.consts) {
        return 1;
    }
    Py_ssize_t lines = Py_SIZE(code) - placeholder_tail_units - code->_co_firsttraceable;
    return lines < 1 ? 1 : static_cast<int>(lines);
}

int
compiled_code_positions(PyCodeObject *code)
{
    return code->co_consts == placeholder.consts ? code->_co_firsttraceable : 0;
}
