// The module frame seen from Python code called while it is pushed, after
// its pop, and in the tracebacks that carry it.
#include <Python.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ground/objects.h"
#include "runtime/runtime.h"

namespace {

// Py_XDECREF accepts null, so a Ref may hold the null result of a failed call and still be
// destroyed.
struct Decref {
    void operator()(PyObject *object) const { Py_XDECREF(object); }
};
using Ref = std::unique_ptr<PyObject, Decref>;

// Every module code object here carries this filename; describe and module_entry compare against
// it.
const char module_file[] = "/srv/pkg/tarv_tools/__init__.py";

// Python side: functions called while module frames are pushed, and readers
// of what they saw. `run(frames, callback)` pushes the frames, calls
// callback() and pops them.
const char helpers_source[] = R"(
import gc, io, sys, traceback

def caller_view():
    return sys._getframe(0), sys._getframe(1)

def outer(run, frames, callback):
    return run(frames, callback), sys._getframe(0)

def fail():
    raise ValueError("raised below the module frame")

def describe(frame):
    gc.collect()
    return (frame.f_code.co_name, frame.f_code.co_filename, frame.f_lineno,
            frame.f_globals["marker"], frame.f_locals is frame.f_globals,
            frame.f_builtins["len"] is len)

def format_python(exc):
    return "".join(traceback.format_exception(exc))

def format_c(exc):
    saved = sys.stderr
    sys.stderr = io.StringIO()
    try:
        sys.__excepthook__(type(exc), exc, exc.__traceback__)
        return sys.stderr.getvalue()
    finally:
        sys.stderr = saved
)";

// A global because run_in_frames has no object to report through; call_under clears it before each
// run, so a value left from an earlier run cannot pass.
bool chain_restored; // set by run_in_frames after its pops

// Pushes the frames of the tuple in order, calls the callback with no arguments, then pops them in
// reverse; the pops happen whether or not the callback raised, and its result or null is returned
// after them, so an exception reaches the caller with the chain already restored.
PyObject *
run_in_frames(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    // Only the tuple is checked here; a callback that is not callable fails inside
    // PyObject_CallNoArgs, still between the pushes and the pops.
    if (nargs != 2 || !PyTuple_Check(args[0])) {
        PyErr_SetString(PyExc_TypeError, "run(frames, callback)");
        return nullptr;
    }
    PyThreadState *tstate = PyThreadState_Get();
    // The frame that is current before the pushes, compared after the pops to set chain_restored.
    struct _PyInterpreterFrame *before = tstate->cframe->current_frame;
    Py_ssize_t count = PyTuple_GET_SIZE(args[0]);
    // Index 0 is pushed first, so the last frame of the tuple is current when the callback runs:
    // with (first, second), second is the callback's caller.
    for (Py_ssize_t i = 0; i < count; i++) {
        runtime_push_frame(tstate, PyTuple_GET_ITEM(args[0], i));
    }
    PyObject *result = PyObject_CallNoArgs(args[1]);
    // Reverse order keeps each pop on the current frame; popping any other one ends the process,
    // as PopOfAFrameThatIsNotCurrentEndsTheProcess shows.
    for (Py_ssize_t i = count - 1; i >= 0; i--) {
        runtime_pop_frame(tstate, PyTuple_GET_ITEM(args[0], i));
    }
    chain_restored = tstate->cframe->current_frame == before;
    return result;
}

// METH_FASTCALL makes the interpreter pass an argument array and a count, which is the signature
// of run_in_frames; the double cast only changes the pointer type.
PyMethodDef run_method = {
    "run", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(run_in_frames)),
    METH_FASTCALL, nullptr};

// Gives "<error>" for a null object or a failed conversion; a failed conversion leaves its
// exception pending, and TearDown then reports it.
std::string
text_of(PyObject *object)
{
    const char *text = object != nullptr ? PyUnicode_AsUTF8(object) : nullptr;
    return text != nullptr ? text : "<error>";
}

// The reference is borrowed and lives only as long as the tuple; an index out of range gives null
// with IndexError set.
PyObject *
item(PyObject *tuple, Py_ssize_t index)
{
    return PyTuple_GetItem(tuple, index); // borrowed
}

class ModuleFrameTest : public ::testing::Test {
  protected:
    // builtins must be set before new_frame, which reads it; each test starts with a frame over
    // globals whose marker is "first".
    void SetUp() override
    {
        helpers.reset(PyDict_New());
        ASSERT_NE(helpers, nullptr);
        ASSERT_EQ(PyDict_SetItemString(helpers.get(), "__builtins__", PyEval_GetBuiltins()), 0);
        // Py_file_input runs the helper definitions into the dictionary, which then serves as
        // their module globals.
        Ref done(PyRun_String(helpers_source, Py_file_input, helpers.get(), helpers.get()));
        ASSERT_NE(done, nullptr);
        run.reset(PyCFunction_New(&run_method, nullptr));
        ASSERT_NE(run, nullptr);
        // PyEval_GetBuiltins returns a borrowed dictionary, so a new reference is taken and kept
        // for the frames made later.
        builtins.reset(Py_NewRef(PyEval_GetBuiltins()));
        globals = new_globals("first");
        frame = new_frame(globals.get());
        ASSERT_NE(frame, nullptr);
    }

    void TearDown() override
    {
        // Any exception a test leaves set is printed, which clears it, and is counted as a
        // failure.
        if (PyErr_Occurred()) {
            PyErr_Print();
            ADD_FAILURE() << "exception left pending";
        }
    }

    // A module dictionary with a marker to recognise it through a frame.
    Ref new_globals(const char *marker)
    {
        // Both __name__ and marker get the given text; any failure returns null, which new_frame
        // and the tests' ASSERTs catch.
        Ref dict(PyDict_New());
        Ref value(PyUnicode_FromString(marker));
        if (dict == nullptr || value == nullptr ||
            PyDict_SetItemString(dict.get(), "__name__", value.get()) < 0 ||
            PyDict_SetItemString(dict.get(), "marker", value.get()) < 0) {
            return nullptr;
        }
        return dict;
    }

    Ref new_frame(PyObject *module_globals)
    {
        Ref file(PyUnicode_FromString(module_file));
        Ref name(PyUnicode_FromString("<module tarv_tools>"));
        Ref no_names(PyTuple_New(0));
        if (file == nullptr || name == nullptr || no_names == nullptr) {
            return nullptr;
        }
        Ref code(runtime_make_code_object(file.get(), 1, 0, name.get(), name.get(),
                                          no_names.get(), nullptr, 0, 0, 0));
        if (code == nullptr) {
            return nullptr;
        }
        // The builtins come from the fixture, not from the globals' __builtins__, which the first
        // test relies on.
        return Ref(runtime_make_module_frame(code.get(), module_globals, builtins.get()));
    }

    // helpers[name](*args); null with the exception pending on failure.
    Ref call(const char *name, std::vector<PyObject *> args)
    {
        // A borrowed lookup; the vector is passed as the argument array, with its size as the
        // count.
        PyObject *function = PyDict_GetItemString(helpers.get(), name);
        return Ref(PyObject_Vectorcall(function, args.data(), args.size(), nullptr));
    }

    // outer(run, frames, caller_view): ((inner frame, its caller), outer frame).
    Ref call_under(std::vector<PyObject *> frames)
    {
        // PyTuple_SET_ITEM steals a reference, hence Py_NewRef for each frame; the caller keeps
        // its own.
        Ref tuple(PyTuple_New(static_cast<Py_ssize_t>(frames.size())));
        if (tuple == nullptr) {
            return nullptr;
        }
        for (size_t i = 0; i < frames.size(); i++) {
            PyTuple_SET_ITEM(tuple.get(), i, Py_NewRef(frames[i]));
        }
        chain_restored = false;
        // Control goes outer, then run, the pushes and caller_view, so caller_view's own frame is
        // the inner one and its caller is the last pushed frame; outer returns (caller_view's
        // pair, outer's own frame).
        return call("outer", {run.get(), tuple.get(),
                              PyDict_GetItemString(helpers.get(), "caller_view")});
    }

    Ref attribute(PyObject *object, const char *name)
    {
        // A missing attribute is an EXPECT failure, and its error is cleared so that TearDown does
        // not count it twice; the result is then null.
        Ref value(PyObject_GetAttrString(object, name));
        EXPECT_NE(value, nullptr) << name;
        PyErr_Clear();
        return value;
    }

    // helpers holds the Python functions, run the C function object and builtins the frames'
    // builtins; globals and frame are the default module namespace and its frame.
    Ref helpers, run, builtins, globals, frame;
};

TEST_F(ModuleFrameTest, NewFrameHasTheModuleNamespaceAndLineOne)
{
    // __builtins__ in the module dictionary does not choose the frame's builtins.
    Ref other_builtins(PyDict_New());
    // A different dictionary under __builtins__ must not be taken up by the frame made next.
    ASSERT_EQ(PyDict_SetItemString(globals.get(), "__builtins__", other_builtins.get()), 0);
    Ref own(new_frame(globals.get()));
    ASSERT_NE(own, nullptr);

    // An exact type check: the module frame is the interpreter's frame type, not a subclass.
    EXPECT_TRUE(Py_IS_TYPE(own.get(), &PyFrame_Type));
    EXPECT_EQ(attribute(own.get(), "f_builtins").get(), builtins.get());
    EXPECT_EQ(attribute(own.get(), "f_globals").get(), globals.get());
    EXPECT_EQ(attribute(own.get(), "f_locals").get(), globals.get());
    // While not pushed, the frame has no caller.
    EXPECT_EQ(attribute(own.get(), "f_back").get(), Py_None);
    Ref lineno(attribute(own.get(), "f_lineno"));
    EXPECT_EQ(PyLong_AsLong(lineno.get()), 1);
    Ref code(attribute(own.get(), "f_code"));
    EXPECT_EQ(text_of(attribute(code.get(), "co_name").get()), "<module tarv_tools>");
}

TEST_F(ModuleFrameTest, RejectsWhatIsNotCodeOrDictionaries)
{
    // A real code object, taken from the default frame, so that each case has exactly one wrong
    // argument, a list.
    Ref code(attribute(frame.get(), "f_code"));
    Ref list(PyList_New(0));
    struct {
        PyObject *code, *globals, *builtins;
    } cases[] = {
        {list.get(), globals.get(), builtins.get()},
        {code.get(), list.get(), builtins.get()},
        {code.get(), globals.get(), list.get()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(runtime_make_module_frame(c.code, c.globals, c.builtins), nullptr);
        // Each rejection raises SystemError and returns null; the error is cleared before the next
        // case.
        EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_SystemError));
        PyErr_Clear();
    }
}

// Pushed from C with no Python call, the frame is what the C API reports as current, together with
// its globals and builtins.
TEST_F(ModuleFrameTest, PushedFrameIsTheCurrentFrameOfCCode)
{
    PyThreadState *tstate = PyThreadState_Get();
    struct _PyInterpreterFrame *before = tstate->cframe->current_frame;
    runtime_push_frame(tstate, frame.get());
    EXPECT_EQ(reinterpret_cast<PyObject *>(PyEval_GetFrame()), frame.get());
    EXPECT_EQ(PyEval_GetGlobals(), globals.get());
    EXPECT_EQ(PyEval_GetBuiltins(), builtins.get());
    runtime_pop_frame(tstate, frame.get());
    // After the pop the thread's frame is the one recorded before the push, and the frame again
    // has no caller.
    EXPECT_EQ(tstate->cframe->current_frame, before);
    EXPECT_EQ(attribute(frame.get(), "f_back").get(), Py_None);
}

TEST_F(ModuleFrameTest, PythonCalledWhilePushedSeesTheFrameAsItsCaller)
{
    // One frame is pushed under outer: the callback's caller must be that frame, and run must have
    // restored the chain.
    Ref seen(call_under({frame.get()}));
    ASSERT_NE(seen, nullptr);
    EXPECT_TRUE(chain_restored);
    PyObject *view = item(seen.get(), 0);
    PyObject *inner = item(view, 0);
    PyObject *caller = item(view, 1);
    PyObject *outer = item(seen.get(), 1);
    EXPECT_EQ(caller, frame.get());
    Ref described(call("describe", {caller}));
    ASSERT_NE(described, nullptr);
    EXPECT_EQ(text_of(item(described.get(), 0)), "<module tarv_tools>");
    EXPECT_EQ(text_of(item(described.get(), 1)), module_file);
    EXPECT_EQ(PyLong_AsLong(item(described.get(), 2)), 1);
    EXPECT_EQ(text_of(item(described.get(), 3)), "first");
    EXPECT_EQ(attribute(caller, "f_globals").get(), globals.get());
    // The chain seen through f_back survives both the pop and the return of
    // the inner Python function: inner -> module frame -> outer.
    EXPECT_EQ(attribute(inner, "f_back").get(), frame.get());
    EXPECT_EQ(attribute(frame.get(), "f_back").get(), outer);
}

TEST_F(ModuleFrameTest, NestedPushesPopInReverse)
{
    // A second module namespace, marked "second", so that the two frames can be told apart.
    Ref second_globals(new_globals("second"));
    Ref second(new_frame(second_globals.get()));
    ASSERT_NE(second, nullptr);
    Ref seen(call_under({frame.get(), second.get()}));
    ASSERT_NE(seen, nullptr);
    EXPECT_TRUE(chain_restored);
    // The last pushed frame is caller_view's caller, second's caller is the first frame, and the
    // first frame's caller is outer's frame.
    EXPECT_EQ(item(item(seen.get(), 0), 1), second.get());
    EXPECT_EQ(attribute(second.get(), "f_back").get(), frame.get());
    EXPECT_EQ(attribute(frame.get(), "f_back").get(), item(seen.get(), 1));
}

TEST_F(ModuleFrameTest, FramePushedAgainFollowsItsNewCaller)
{
    // Two runs from two calls of outer; each call makes a new frame for outer.
    Ref first(call_under({frame.get()}));
    Ref again(call_under({frame.get()}));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(chain_restored);
    EXPECT_EQ(item(item(again.get(), 0), 1), frame.get());
    // first still holds the earlier outer frame, so the two are distinct objects, and f_back names
    // the later one.
    EXPECT_NE(item(first.get(), 1), item(again.get(), 1));
    EXPECT_EQ(attribute(frame.get(), "f_back").get(), item(again.get(), 1));
}

TEST_F(ModuleFrameTest, FrameKeptPastThePopStaysReadable)
{
    Ref seen(call_under({frame.get()}));
    ASSERT_NE(seen, nullptr);
    // item gives a borrowed reference into seen, so a new one is taken before seen is released.
    Ref inner(Py_NewRef(item(item(seen.get(), 0), 0)));
    // From here only the inner Python frame's f_back holds the module frame,
    // and only the module frame holds its globals.
    seen.reset();
    frame.reset();
    globals.reset();
    // The module frame is now reached only through inner.f_back.
    Ref kept(attribute(inner.get(), "f_back"));
    ASSERT_TRUE(kept != nullptr && PyFrame_Check(kept.get()));
    Ref described(call("describe", {kept.get()}));
    ASSERT_NE(described, nullptr);
    EXPECT_EQ(text_of(item(described.get(), 0)), "<module tarv_tools>");
    EXPECT_EQ(PyLong_AsLong(item(described.get(), 2)), 1);
    EXPECT_EQ(text_of(item(described.get(), 3)), "first");
    // describe runs gc.collect first; the frame still reads its code, line and globals, with
    // f_locals the same object as f_globals and f_builtins holding the real len.
    EXPECT_EQ(item(described.get(), 4), Py_True);
    EXPECT_EQ(item(described.get(), 5), Py_True);
    // Beneath the kept module frame is still outer's frame, whose code is named outer.
    Ref below(attribute(kept.get(), "f_back"));
    Ref below_code(attribute(below.get(), "f_code"));
    EXPECT_EQ(text_of(attribute(below_code.get(), "co_name").get()), "outer");
}

TEST_F(ModuleFrameTest, PoppedFrameIsFreedWithItsNamespace)
{
    struct {
        const char *name;
        bool under_python; // the Python caller's locals and f_back make a cycle
    } cases[] = {{"pushed by C code", false}, {"under a Python caller", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh globals and a fresh frame for each case; a sentinel instance of a new class can
        // take a weak reference, and once sentinel is reset only the globals hold it.
        Ref module_globals(new_globals("freed"));
        Ref module_frame(new_frame(module_globals.get()));
        ASSERT_NE(module_frame, nullptr);
        Ref sentinel(PyRun_String("type('Sentinel', (), {})()", Py_eval_input, helpers.get(),
                                  helpers.get()));
        ASSERT_NE(sentinel, nullptr);
        ASSERT_EQ(PyDict_SetItemString(module_globals.get(), "sentinel", sentinel.get()), 0);
        Ref watch(PyWeakref_NewRef(sentinel.get(), nullptr));
        ASSERT_NE(watch, nullptr);
        sentinel.reset();

        Ref seen;
        // Under Python the run goes through outer; otherwise run is called straight from C with
        // caller_view as the callback.
        if (c.under_python) {
            seen = call_under({module_frame.get()});
        }
        else {
            Ref frames(PyTuple_Pack(1, module_frame.get()));
            ASSERT_NE(frames, nullptr);
            PyObject *args[] = {frames.get(),
                                PyDict_GetItemString(helpers.get(), "caller_view")};
            seen.reset(PyObject_Vectorcall(run.get(), args, 2, nullptr));
        }
        ASSERT_NE(seen, nullptr);
        // Every reference the test holds is dropped; without a cycle, reference counting alone
        // must free the frame, its globals and the sentinel.
        seen.reset();
        module_frame.reset();
        module_globals.reset();
        if (c.under_python) {
            // Under a Python caller the frames and locals form a cycle, which only the collector
            // frees.
            PyGC_Collect();
        }
        // PyWeakref_GetObject gives None once the referent is gone.
        EXPECT_EQ(PyWeakref_GetObject(watch.get()), Py_None);
    }
}

// first and then second are pushed, and popping first while second is current must abort with the
// given message; EXPECT_DEATH runs the block in a child process, so this process's frame stack is
// untouched.
TEST_F(ModuleFrameTest, PopOfAFrameThatIsNotCurrentEndsTheProcess)
{
    Ref second(new_frame(globals.get()));
    ASSERT_NE(second, nullptr);
    EXPECT_DEATH(
        {
            PyThreadState *tstate = PyThreadState_Get();
            runtime_push_frame(tstate, frame.get());
            runtime_push_frame(tstate, second.get());
            runtime_pop_frame(tstate, frame.get());
        },
        "not the thread's current frame");
}

// The entry for the module frame, as both printers show it.
std::string
module_entry(int line)
{
    // Both printers' output is searched for this text; only the line number varies from case to
    // case.
    return std::string("File \"") + module_file + "\", line " + std::to_string(line) +
           ", in <module tarv_tools>";
}

TEST_F(ModuleFrameTest, TracebackEntryGoesAheadOfTheExistingOnes)
{
    // Three cases: an exception with no traceback, one raised by fail with a traceback holding
    // fail's entry, and a line other than the code's first.
    struct {
        const char *name;
        bool raised_below; // by a Python function called under the frame
        int line;
    } cases[] = {
        {"no traceback yet", false, 1},
        {"ahead of a Python entry", true, 1},
        {"a line other than the code's", true, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PyThreadState *tstate = PyThreadState_Get();
        // The frame stays pushed while the exception is made and the entry added.
        runtime_push_frame(tstate, frame.get());
        Ref exception;
        if (c.raised_below) {
            // fail raises, so the result is null; the raised exception is taken and cleared next.
            Ref result(call("fail", {}));
            exception.reset(PyErr_GetRaisedException());
        }
        else {
            // An exception that is made but not raised has no traceback, so existing is null.
            exception.reset(PyObject_CallOneArg(PyExc_ValueError, Py_None));
        }
        Ref existing(exception != nullptr ? PyException_GetTraceback(exception.get())
                                          : nullptr);
        // The new entry names the frame and line and links to the existing traceback as its
        // tb_next, so it goes ahead of fail's entry.
        Ref traceback(runtime_add_traceback(existing.get(), frame.get(), c.line));
        // Popped before the ASSERTs, which return from the test and would otherwise leave the
        // frame pushed for the later cases.
        runtime_pop_frame(tstate, frame.get());
        ASSERT_NE(exception, nullptr);
        ASSERT_NE(traceback, nullptr);
        EXPECT_EQ(existing == nullptr, !c.raised_below);

        EXPECT_EQ(attribute(traceback.get(), "tb_frame").get(), frame.get());
        Ref lineno(attribute(traceback.get(), "tb_lineno"));
        EXPECT_EQ(PyLong_AsLong(lineno.get()), c.line);
        EXPECT_EQ(attribute(traceback.get(), "tb_next").get(),
                  existing != nullptr ? existing.get() : Py_None);

        // Set on the exception so that both printers read the new traceback.
        ASSERT_EQ(PyException_SetTraceback(exception.get(), traceback.get()), 0);
        // format_python uses the traceback module; format_c calls sys.__excepthook__, the
        // interpreter's own printer, with stderr captured.
        for (const char *printer : {"format_python", "format_c"}) {
            SCOPED_TRACE(printer);
            std::string text = text_of(call(printer, {exception.get()}).get());
            // Our entry must appear, and when fail's entry appears it must come after ours.
            size_t ours = text.find(module_entry(c.line));
            ASSERT_NE(ours, std::string::npos) << text;
            size_t below = text.find(", in fail");
            EXPECT_EQ(below != std::string::npos, c.raised_below) << text;
            if (below != std::string::npos) {
                EXPECT_LT(ours, below) << text;
            }
        }
    }
}

} // namespace
