// Code objects made by the runtime: the values introspection reads, and
// placeholder instructions that raise when run.
#include <Python.h>
#include <gtest/gtest.h>

#include <string>

#include "ground/objects.h"
#include "runtime/runtime.h"

namespace {

// Evaluates a Python expression with `code` bound to the name "code".
std::string
eval_with(PyObject *code, const char *expression)
{
    // A fresh dictionary serves as both globals and locals, so the expression sees only the
    // builtins and the name `code`.
    Ref globals(PyDict_New());
    // Binding the builtins lets the expressions below call list, set, str and __import__.
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(globals.get(), "code", code);
    // Py_eval_input accepts a single expression and returns its value, or null with the exception
    // pending.
    Ref result(PyRun_String(expression, Py_eval_input, globals.get(), globals.get()));
    // On failure the exception is printed, which also clears it, and the failure is recorded; the
    // empty string returned then makes the caller's comparison fail as well.
    if (result.get() == nullptr) {
        PyErr_Print();
        ADD_FAILURE() << "evaluating " << expression;
        return "";
    }
    // str() of a tuple shows its items by repr, so the expected strings read like Python literals,
    // for example ('f.py', 1, 0, ...).
    Ref text(PyObject_Str(result.get()));
    // The std::string is built from the UTF-8 buffer before `text` is destroyed.
    return PyUnicode_AsUTF8(text.get());
}

// Each case builds a code object and reads back, through Python attributes, the filename, first
// line, flags, names, variable tuples, argument counts and co_nlocals.
TEST(CodeObject, CarriesTheGivenValues)
{
    // `varnames` is Python tuple text, evaluated per case; a null qualname is passed on as null,
    // and the first case shows co_qualname then equal to co_name, 'name'.
    struct {
        int flags;
        const char *varnames;
        int argcount, kwonly, posonly;
        const char *qualname;
        const char *expected;
    } cases[] = {
        {0, "()", 0, 0, 0, nullptr, "('f.py', 1, 0, 'name', 'name', (), (), 0, 0, 0, 0)"},
        {CO_OPTIMIZED | CO_NEWLOCALS | CO_GENERATOR, "('a', 'b', 'c')", 2, 1, 1, "Outer.name",
         "('f.py', 7, 35, 'name', 'Outer.name', ('a', 'b', 'c'), (), 2, 1, 1, 3)"},
    };
    // In the second case co_flags reads 35, the sum of CO_OPTIMIZED (1), CO_NEWLOCALS (2) and
    // CO_GENERATOR (32), and co_nlocals reads 3, the length of its varnames; the first case has 0
    // for both.
    for (const auto &c : cases) {
        Ref filename(PyUnicode_FromString("f.py"));
        Ref name(PyUnicode_FromString("name"));
        Ref qualname(c.qualname ? PyUnicode_FromString(c.qualname) : nullptr);
        // The tuple literal is evaluated with the builtins dictionary as both namespaces; only
        // literal syntax is needed.
        Ref varnames(PyRun_String(c.varnames, Py_eval_input, PyEval_GetBuiltins(),
                                  PyEval_GetBuiltins()));
        int line = c.flags ? 7 : 1;
        // Arguments follow the order filename, first line, flags, name, qualname, varnames, free
        // variables (none here), then the positional, keyword-only and positional-only counts.
        Ref code(runtime_make_code_object(filename.get(), line, c.flags, name.get(),
                                          qualname.get(), varnames.get(), nullptr, c.argcount,
                                          c.kwonly, c.posonly));
        // ASSERT stops this test at once, since every later step reads the object.
        ASSERT_NE(code.get(), nullptr);
        EXPECT_EQ(eval_with(code.get(),
                            "(code.co_filename, code.co_firstlineno, code.co_flags, "
                            "code.co_name, code.co_qualname, code.co_varnames, "
                            "code.co_freevars, code.co_argcount, code.co_kwonlyargcount, "
                            "code.co_posonlyargcount, code.co_nlocals)"),
                  c.expected);
        // Line information is well formed and names the first line.
        EXPECT_EQ(eval_with(code.get(),
                            "{l for _, _, l in code.co_lines()} == {code.co_firstlineno}"),
                  "True");
    }
}

// Cell variables keep their slots among the locals, and the prologue makes
// them as the interpreter's does, so that its views of a frame read them
// through their cells; the body's lines still start at RESUME.
TEST(CodeObject, CellVariablesAndTheirPrologue)
{
    // All three tuples are Python literals evaluated per case; in the first, cellvars ('c', 'a')
    // comes back as ('a', 'c'), in slot order, and MAKE_CELL takes the slots 0 and 2 that a and c
    // hold in varnames.
    struct {
        const char *varnames, *cellvars, *freevars;
        const char *expected;
    } cases[] = {
        {"('a', 'b', 'c')", "('c', 'a')", "()",
         "(('a', 'b', 'c'), ('a', 'c'), (), 3, [('MAKE_CELL', 0), ('MAKE_CELL', 2), "
         "('RESUME', 0)], {4, 5, 6})"},
        {"('a',)", "('a',)", "('f',)",
         "(('a',), ('a',), ('f',), 1, [('COPY_FREE_VARS', 1), ('MAKE_CELL', 0), "
         "('RESUME', 0)], {4, 5, 6})"},
        {"('a',)", "()", "('f', 'g')",
         "(('a',), (), ('f', 'g'), 1, [('COPY_FREE_VARS', 2), ('RESUME', 0)], {4, 5, 6})"},
    };
    // The second and third cases add free variables: COPY_FREE_VARS comes first with their count,
    // 1 or 2, and co_nlocals stays the number of varnames.
    for (const auto &c : cases) {
        Ref name(PyUnicode_FromString("name"));
        PyObject *builtins = PyEval_GetBuiltins();
        Ref varnames(PyRun_String(c.varnames, Py_eval_input, builtins, builtins));
        Ref cellvars(PyRun_String(c.cellvars, Py_eval_input, builtins, builtins));
        Ref freevars(PyRun_String(c.freevars, Py_eval_input, builtins, builtins));
        Ref code(runtime_make_code_object(nullptr, 4, CO_OPTIMIZED | CO_NEWLOCALS, name.get(),
                                          nullptr, varnames.get(), freevars.get(), 1, 0, 0, 3,
                                          cellvars.get()));
        ASSERT_NE(code.get(), nullptr);
        // The message streamed after the comparison names the failing case by its cellvars.
        EXPECT_EQ(eval_with(code.get(),
                            "(code.co_varnames, code.co_cellvars, code.co_freevars, "
                            "code.co_nlocals, [(i.opname, i.arg) for i in "
                            "__import__('dis').get_instructions(code)][:-7], "
                            "{l for _, _, l in code.co_lines()})"),
                  c.expected)
            << c.cellvars;
    }
}

// Cells, names and positions as the interpreter's code objects carry them:
// the slots a parameter that is a cell shares, and the line table of the
// positions (line deltas back and forth, columns past one varint byte).
TEST(CodeObject, CarriesCellsNamesAndPositions)
{
    // varnames holds the two parameters a and b (argcount 2), then a local; cellvars ('a', 'c')
    // has a as a parameter that keeps its slot 0 and c as a new slot after the three locals.
    Ref name(PyUnicode_FromString("name"));
    Ref varnames(PyRun_String("('a', 'b', 'local')", Py_eval_input, PyEval_GetBuiltins(),
                              PyEval_GetBuiltins()));
    Ref cellvars(
        PyRun_String("('a', 'c')", Py_eval_input, PyEval_GetBuiltins(), PyEval_GetBuiltins()));
    Ref freevars(
        PyRun_String("('f',)", Py_eval_input, PyEval_GetBuiltins(), PyEval_GetBuiltins()));
    Ref names(PyRun_String("('len', 'attr')", Py_eval_input, PyEval_GetBuiltins(),
                           PyEval_GetBuiltins()));
    // Four positions, one per instruction: the line goes from 12 back to 10, stretches to 14,
    // jumps to 1000 and returns to 11, while the columns reach 70, 200 and 5000.
    const runtime_position positions[] = {
        {12, 12, 4, 9}, {10, 14, 70, 200}, {1000, 1000, 0, 5000}, {11, 11, 3, 3}};
    Ref code(runtime_make_code_object(nullptr, 10, CO_OPTIMIZED | CO_NEWLOCALS, name.get(),
                                      nullptr, varnames.get(), freevars.get(), 2, 0, 0, 5,
                                      cellvars.get(), names.get(), positions, 4));
    ASSERT_NE(code.get(), nullptr);
    // _varname_from_oparg(3) resolves slot 3, past the three varnames, to the cell variable c;
    // co_nlocals stays 3 because that slot is not a local.
    EXPECT_EQ(eval_with(code.get(),
                        "(code.co_varnames, code.co_cellvars, code.co_freevars, code.co_names, "
                        "code.co_nlocals, code._varname_from_oparg(3))"),
              "(('a', 'b', 'local'), ('a', 'c'), ('f',), ('len', 'attr'), 3, 'c')");
    // The positions, the prologue (COPY_FREE_VARS, two MAKE_CELL) and RESUME
    // on the first line, then the body's lines.
    EXPECT_EQ(eval_with(code.get(), "list(code.co_positions())[:9]"),
              "[(12, 12, 4, 9), (10, 14, 70, 200), (1000, 1000, 0, 5000), (11, 11, 3, 3), "
              "(10, 10, None, None), (10, 10, None, None), (10, 10, None, None), "
              "(10, 10, None, None), (11, 11, None, None)]");
    // The lines still follow from the first line on, after the positions.
    EXPECT_EQ(eval_with(code.get(), "[l for _, _, l in code.co_lines()][-5:]"),
              "[10, 11, 12, 13, 14]");
}

// Runs a code object through exec and through a function built over it; both must raise
// RuntimeError with the runtime's message rather than execute anything.
TEST(CodeObject, RunningThePlaceholderRaises)
{
    Ref name(PyUnicode_FromString("<module x>"));
    Ref empty(PyTuple_New(0));
    // With a null filename co_filename reads as the empty string, checked next.
    Ref module_code(runtime_make_code_object(nullptr, 1, 0, name.get(), nullptr, empty.get(),
                                             nullptr, 0, 0, 0));
    ASSERT_NE(module_code.get(), nullptr);
    EXPECT_EQ(eval_with(module_code.get(), "code.co_filename"), "");

    // co_flags=3 is CO_OPTIMIZED | CO_NEWLOCALS, so types.FunctionType can wrap the module code as
    // a function, which is then called with no arguments.
    const char *runs[] = {
        "exec(code, {})",
        "__import__('types').FunctionType(code.replace(co_flags=3), {})()",
    };
    for (const char *run : runs) {
        std::string check = std::string("(lambda: [") + run + ", None])";
        Ref globals(PyDict_New());
        PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
        PyDict_SetItemString(globals.get(), "code", module_code.get());
        // exec(...) is itself an expression, so Py_eval_input works here; success would return
        // None rather than null.
        Ref result(PyRun_String(run, Py_eval_input, globals.get(), globals.get()));
        ASSERT_EQ(result.get(), nullptr) << run;
        // ASSERT rather than EXPECT, since the steps below need a pending exception to take.
        ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_RuntimeError)) << run;
        // PyErr_GetRaisedException takes the pending exception and clears it, returning a new
        // reference that the Py_DECREF below gives back.
        PyObject *error = PyErr_GetRaisedException();
        Ref text(PyObject_Str(error));
        EXPECT_STREQ(PyUnicode_AsUTF8(text.get()), "Compiled function bytecode used");
        Py_DECREF(error);
    }
}

} // namespace
