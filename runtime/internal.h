// Shared between the files of runtime/ only: the layouts of the compiled
// objects and the operations the runtime's types use on each other.
#pragma once

#include <Python.h>
#include <frameobject.h>

#define Py_BUILD_CORE 1
#include <internal/pycore_frame.h>
#undef Py_BUILD_CORE

#include "runtime/compiled.h"
#include "runtime/runtime.h"

// --- compiled_frame (compiled_frame.cc) ---------------------------------------
//
// The interpreter's traceback printer, PyFrame_GetCode, PyFrame_GetBack and
// the frame type's descriptors read a frame object's fields and its f_frame
// data unchecked, so the frame keeps the whole frame-object prefix and real
// interpreter-frame data, placed after the runtime's own fields. The slots
// (locals, free-variable cells, temporaries) follow the data.
struct compiled_frame {
    PyFrameObject base;  // base.f_frame == &data; base._f_frame_data unused
    // The generator, coroutine or async generator whose body runs in this
    // frame (borrowed: the generator owns the frame), or null.
    PyObject *generator;
    int nslots;          // data.localsplus holds nslots (>= co_nlocalsplus)
    _PyInterpreterFrame data;  // last: its localsplus runs on
};

// A frame for `code` with `nslots` empty slots (at least co_nlocalsplus),
// belonging to `function` (a compiled_function: its globals and builtins;
// held strongly as the data's function object). GC-tracked, not pushed.
// New reference, or null with an exception set.
compiled_frame *compiled_frame_new(PyObject *function, PyCodeObject *code, int nslots);

// Makes the frame the thread's current frame (it must not be on a chain).
void compiled_frame_push(PyThreadState *tstate, compiled_frame *frame);
// Takes it off again; it must be the current frame. A pending exception is
// kept. Pass `keep_back` only when somebody else holds the frame, so that it
// outlives the call (a traceback, sys._getframe): it then keeps the frame
// below as f_back, which may make that frame's object. Without it the frame
// has no f_back (a cached call frame, a suspended generator's frame).
void compiled_frame_pop(PyThreadState *tstate, compiled_frame *frame, bool keep_back);

// Releases every slot, the f_locals dictionary, f_trace, f_back and the
// function, and puts the line back to the code's first line: an idle frame
// holds nothing but its code, so a function's cached frame makes no cycle.
void compiled_frame_clear(compiled_frame *frame);
// Readies a cleared frame for a call of `function` (held strongly again).
void compiled_frame_attach(compiled_frame *frame, PyObject *function);

// Adds an entry for the frame at its current line to the pending
// exception's traceback. The exception stays pending (a failure to add the
// entry loses the entry, never the exception).
void compiled_frame_add_traceback(compiled_frame *frame);

// --- compiled_function (function.cc) ------------------------------------------
//
// A fully initialised function-object prefix: the function type's
// descriptors (__code__, __defaults__, __dict__, __name__, ...) read and
// write it, and interpreter code that reads a frame's function object finds a
// function there.
struct compiled_function {
    PyFunctionObject base;
    const runtime_function_def *def;
    // The code object the function was made with: the parameter names that
    // keywords bind to, and the frames' code when __code__ no longer fits.
    PyCodeObject *code;
    // The frame of the last call, kept for the next one while nobody else
    // holds it. Never on a chain when only this holds it.
    compiled_frame *frame_cache;
    // The shape of the parameters, fixed when the function is made: a later
    // __code__ assignment cannot change what the body reads.
    int argcount;       // positional, including positional-only
    int posonlyargcount;
    int kwonlyargcount;
    int code_flags;     // CO_VARARGS, CO_VARKEYWORDS, kind bits
    int nlocals;        // co_nlocals
    int nfree;          // len(co_freevars)
    int nslots;         // nlocals + nfree + def->temporaries
    // The keyword-only defaults as last looked up (kwonlyargcount entries,
    // borrowed), good while __kwdefaults__ is the dict kwdefaults_seen at
    // version kwdefaults_version: calls then skip the lookups.
    PyObject **kwdefault_values;
    PyObject *kwdefaults_seen;
    uint64_t kwdefaults_version;
};

// --- compiled_generator family (generator.cc) ---------------------------------

// A new generator, coroutine or async generator (by the code flags of
// `function`) whose body runs in `frame`, which holds the bound arguments.
// Steals `frame`. New reference, or null with an exception set.
PyObject *compiled_generator_new(compiled_function *function, compiled_frame *frame);

// frame.clear() on a generator's frame: closes the generator (an error when
// it is running). 0, or -1 with an exception set.
int compiled_generator_clear_frame(PyObject *generator);
