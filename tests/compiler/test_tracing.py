"""Debuggers and coverage tools over compiled code (corpus/tracing_events.py,
whose event streams test_corpus compares): pdb steps through a compiled
function as through its source, the trace module counts the same lines,
and what a compiled body cannot do (jump to another line, run another code
object) is refused with a clear error instead of being ignored."""

import json
import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

import corpus_library
from corpus_library import CORPUS_DIR
from tarvtest import LIBRARY_NAME, PYTHON

SOURCE = os.path.join(CORPUS_DIR, "tracing_events.py")


def setUpModule():
    global COMPILED_DIR
    COMPILED_DIR = corpus_library.build()


class ToolsTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarv_tracing_")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        # Both trees hold the source where the compiled code says it lies,
        # so that debuggers show its lines.
        self.compiled = os.path.join(self.dir, "compiled")
        self.interpreted = os.path.join(self.dir, "interpreted")
        for root in (self.compiled, self.interpreted):
            os.makedirs(os.path.join(root, "tarv_tools"))
            shutil.copy(SOURCE, os.path.join(root, "tarv_tools"))
        open(os.path.join(self.interpreted, "tarv_tools", "__init__.py"), "w").close()
        shutil.copy(os.path.join(COMPILED_DIR, LIBRARY_NAME), self.compiled)

    def run_in(self, root, snippet):
        """Runs the snippet in a child in `root`; its last line of output,
        as JSON, with the tree's path taken out."""
        proc = subprocess.run([PYTHON, "-c", textwrap.dedent(snippet)], cwd=root,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        if proc.returncode != 0:
            raise AssertionError(proc.stderr.decode(errors="replace")[-3000:])
        return json.loads(proc.stdout.decode().splitlines()[-1].replace(root, "<root>"))

    def both(self, snippet):
        compiled = self.run_in(self.compiled, snippet)
        interpreted = self.run_in(self.interpreted, snippet)
        self.assertEqual(compiled.pop("kind"), "compiled_function")
        self.assertEqual(interpreted.pop("kind"), "function")
        return compiled, interpreted

    def test_pdb_steps_through_a_compiled_function(self):
        commands = ["step", "next", "next", "p total", "next", "next", "p i, total",
                    "until", "where", "step", "return", "next", "continue"]
        compiled, interpreted = self.both(f"""
            import io, json, pdb
            from tarv_tools import tracing_events as t
            out = io.StringIO()
            debugger = pdb.Pdb(stdin=io.StringIO({"\n".join(commands)!r} + "\\n"),
                               stdout=out, nosigint=True, readrc=False)
            debugger.use_rawinput = False
            result = debugger.runcall(t.loops, 4)
            # The frames of pdb and of this snippet differ by their paths only.
            lines = [line for line in out.getvalue().splitlines()
                     if "bdb.py" not in line and "<string>" not in line]
            print(json.dumps({{"kind": type(t.loops).__name__, "result": result,
                              "transcript": lines}}))
            """)
        self.assertEqual(compiled, interpreted)
        transcript = "\n".join(compiled["transcript"])
        self.assertIn("-> for i in range(n):", transcript)
        self.assertIn("(1, 0)", transcript)  # p i, total in the second turn

    def test_breakpoint_in_compiled_code(self):
        # pdb.set_trace() from a running compiled body: the tracer starts
        # with the next line of the frame that called it.
        compiled, interpreted = self.both("""
            import io, json, pdb, sys
            from tarv_tools import tracing_events as t
            out = io.StringIO()

            def hook():
                debugger = pdb.Pdb(stdin=io.StringIO("next\\np total\\nnext\\np total\\ncontinue\\n"),
                                   stdout=out, nosigint=True, readrc=False)
                debugger.use_rawinput = False
                debugger.set_trace(sys._getframe(1))

            sys.breakpointhook = hook
            result = t.breaks_here(3)
            lines = [line for line in out.getvalue().splitlines() if "bdb.py" not in line]
            print(json.dumps({"kind": type(t.loops).__name__, "result": result,
                              "transcript": lines}))
            """)
        self.assertEqual(compiled, interpreted)
        self.assertEqual(compiled["result"], 8)
        self.assertIn("(Pdb) 4", compiled["transcript"])  # p total, after total += 1

    def test_pdb_refuses_a_jump_in_compiled_code(self):
        compiled = self.run_in(self.compiled, """
            import io, json, pdb
            from tarv_tools import tracing_events as t
            out = io.StringIO()
            back = t.straight.__code__.co_firstlineno + 1
            commands = f"step\\nnext\\njump {back}\\np b\\ncontinue\\n"
            debugger = pdb.Pdb(stdin=io.StringIO(commands), stdout=out, nosigint=True,
                               readrc=False)
            debugger.use_rawinput = False
            result = debugger.runcall(t.straight, 1)
            print(json.dumps({"result": result, "out": out.getvalue()}))
            """)
        # The jump fails and the function goes on from where it stood.
        self.assertRegex(compiled["out"], r"\*\*\* Jump failed: cannot jump to line \d+ in "
                                          r"compiled code")
        self.assertIn("(Pdb) 2\n", compiled["out"])  # p b, after b = a + 1 ran
        self.assertEqual(compiled["result"], [2, 1])

    def test_trace_module_counts_the_same_lines(self):
        compiled, interpreted = self.both("""
            import json, trace
            from tarv_tools import tracing_events as t
            tracer = trace.Trace(count=1, trace=0)
            for function, args in t.CASES:
                tracer.runfunc(t.run, function, args)
            counts = tracer.results().counts
            lines = sorted([line, n] for (path, line), n in counts.items()
                           if path.endswith("tracing_events.py"))
            print(json.dumps({"kind": type(t.loops).__name__, "lines": lines}))
            """)
        self.assertEqual(compiled, interpreted)
        self.assertGreater(len(compiled["lines"]), 100)

    def test_f_lineno_assignment(self):
        seen = self.run_in(self.compiled, """
            import json, sys
            from tarv_tools import tracing_events as t
            outcomes = []

            def tracer(frame, event, arg):
                if frame.f_code is t.straight.__code__ and event == "line":
                    for target in (frame.f_lineno, frame.f_lineno + 1, "x"):
                        try:
                            frame.f_lineno = target
                            outcomes.append(["ok", frame.f_lineno - t.straight.__code__.co_firstlineno])
                        except ValueError as e:
                            outcomes.append(["ValueError", str(e)])
                return tracer

            sys.settrace(tracer)
            result = t.straight(1)
            sys.settrace(None)
            print(json.dumps({"result": result, "outcomes": outcomes}))
            """)
        self.assertEqual(seen["result"], [2, 1])
        first = seen["outcomes"][:3]
        self.assertEqual(first[0], ["ok", 1])  # staying on the line changes nothing
        self.assertEqual(first[1][0], "ValueError")
        self.assertRegex(first[1][1], r"cannot jump to line \d+ in compiled code")
        self.assertEqual(first[2], ["ValueError", "lineno must be an integer"])

    def test_code_assignment(self):
        seen = self.run_in(self.compiled, """
            import json, traceback
            from tarv_tools import tracing_events as t
            outcomes = []
            for value in (t.loops.__code__, (lambda: 0).__code__, "code"):
                try:
                    t.straight.__code__ = value
                    outcomes.append("ok")
                except (TypeError, ValueError) as e:
                    outcomes.append([type(e).__name__, str(e)])
            # A copy of its own code takes effect in what frames show.
            t.straight.__code__ = t.straight.__code__.replace(co_name="renamed")
            renamed = t.straight.__code__.co_name
            try:
                t.straight(None)
            except TypeError as e:
                names = [f.name for f in traceback.extract_tb(e.__traceback__)]
            print(json.dumps({"outcomes": outcomes, "renamed": renamed, "names": names,
                              "result": t.straight(1)}))
            """)
        self.assertEqual(seen["outcomes"][0][0], "ValueError")
        self.assertIn("cannot replace the code of compiled function straight",
                      seen["outcomes"][0][1])
        self.assertEqual(seen["outcomes"][1][0], "ValueError")
        self.assertEqual(seen["outcomes"][2], ["TypeError", "__code__ must be set to a code object"])
        self.assertEqual(seen["renamed"], "renamed")
        self.assertEqual(seen["names"][-1], "renamed")
        self.assertEqual(seen["result"], [2, 1])


if __name__ == "__main__":
    unittest.main()
