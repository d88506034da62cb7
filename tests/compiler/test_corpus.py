"""The differential corpus: each program of corpus/ runs interpreted from
source and compiled into a library by scripts/compile-library, and what it
prints, returns and raises (type, message, the traceback's function names
and lines in the program) must be the same."""

import json
import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

import corpus_library
from corpus_library import CORPUS
from tarvtest import LIBRARY_NAME, PYTHON

# Imports tarv_tools.<name>, calls its main(), prints one JSON line.
DRIVER = textwrap.dedent("""
    import contextlib, importlib, io, json, os, sys, traceback
    name = sys.argv[1]
    out = io.StringIO()
    result = {}
    with contextlib.redirect_stdout(out):
        try:
            module = importlib.import_module("tarv_tools." + name)
            result["kind"] = type(module.main).__name__
            result["returned"] = repr(module.main())
        except BaseException as e:
            result["raised"] = [type(e).__name__, str(e)]
            # A run of one entry counts once: the depth at which recursion
            # stops is the interpreter's stack limit, not the program's.
            entries = []
            for f in traceback.extract_tb(e.__traceback__):
                entry = [os.path.basename(f.filename), f.name, f.lineno]
                if (f.filename.endswith(os.sep + "tarv_tools" + os.sep + name + ".py")
                        and entries[-1:] != [entry]):
                    entries.append(entry)
            result["traceback"] = entries
    result["stdout"] = out.getvalue()
    print(json.dumps(result))
""")


def setUpModule():
    global COMPILED_DIR
    COMPILED_DIR = corpus_library.build()


def run_program(directory, name, flags=()):
    # One hash seed for both runs, so that sets of strings iterate alike.
    env = dict(os.environ, PYTHONHASHSEED="0")
    proc = subprocess.run([PYTHON, *flags, "-c", DRIVER, name], cwd=directory, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    if proc.returncode != 0:
        raise AssertionError(f"{name} in {directory} ended with {proc.returncode}:\n"
                             + proc.stderr.decode(errors="replace")[-3000:])
    return json.loads(proc.stdout.decode().splitlines()[-1])


class CorpusTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarv_corpus_")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def interpreted_dir(self):
        package = os.path.join(self.dir, "interpreted", "tarv_tools")
        os.makedirs(package)
        open(os.path.join(package, "__init__.py"), "w").close()
        for path in CORPUS:
            shutil.copy(path, package)
        return os.path.dirname(package)

    def compiled_dir(self):
        directory = os.path.join(self.dir, "compiled")
        os.makedirs(directory)
        shutil.copy(os.path.join(COMPILED_DIR, LIBRARY_NAME), directory)
        return directory

    def test_programs_behave_as_interpreted(self):
        interpreted, compiled = self.interpreted_dir(), self.compiled_dir()
        for path in CORPUS:
            name = os.path.basename(path)[:-3]
            with self.subTest(name):
                expected = run_program(interpreted, name)
                seen = run_program(compiled, name)
                # Really compiled, and really interpreted.
                if "kind" in expected:
                    self.assertEqual((expected.pop("kind"), seen.pop("kind")),
                                     ("function", "compiled_function"))
                self.assertEqual(seen.get("stdout"), expected.get("stdout"))
                self.assertEqual(seen, expected)

    def test_optimization_levels_as_interpreted(self):
        # The interpreter's -O drops asserts (and makes __debug__ False),
        # -OO docstrings too: compiled code follows the level it runs at.
        interpreted, compiled = self.interpreted_dir(), self.compiled_dir()
        for flag in ("-O", "-OO"):
            with self.subTest(flag):
                expected = run_program(interpreted, "optimization_levels", [flag])
                seen = run_program(compiled, "optimization_levels", [flag])
                self.assertEqual(seen.pop("kind"), "compiled_function")
                expected.pop("kind")
                self.assertEqual(seen, expected)


# Runs a snippet against the compiled library in a child; it prints one JSON line.
def run_compiled(directory, snippet, timeout=120):
    proc = subprocess.run([PYTHON, "-c", textwrap.dedent(snippet)], cwd=directory,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    if proc.returncode != 0:
        raise AssertionError(f"ended with {proc.returncode}:\n"
                             + proc.stderr.decode(errors="replace")[-3000:])
    return json.loads(proc.stdout.decode().splitlines()[-1])


class BackEdgeTest(unittest.TestCase):
    """Compiled loops serve signals, their handlers and other threads at their
    back edges (corpus/long_loops.py)."""

    SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "long_loops.py")

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarv_loops_")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        shutil.copy(os.path.join(COMPILED_DIR, LIBRARY_NAME), self.dir)

    def loop_lines(self, function):
        import ast
        with open(self.SOURCE) as f:
            tree = ast.parse(f.read())
        node = next(n for n in tree.body
                    if isinstance(n, ast.FunctionDef) and n.name == function)
        loop = next(n for n in ast.walk(node) if isinstance(n, (ast.While, ast.For, ast.ListComp)))
        return set(range(loop.lineno, loop.end_lineno + 1))

    def test_sigint_raises_keyboard_interrupt_in_the_loop(self):
        for function in ("spin_while", "spin_for", "spin_comprehension"):
            with self.subTest(function):
                seen = run_compiled(self.dir, f"""
                    import json, os, signal, threading, traceback
                    from tarv_tools import long_loops
                    assert type(long_loops.{function}).__name__ == "compiled_function"
                    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
                    timer.start()
                    try:
                        long_loops.{function}()
                        print(json.dumps(None))
                    except KeyboardInterrupt as e:
                        last = traceback.extract_tb(e.__traceback__)[-1]
                        print(json.dumps([last.name, last.lineno]))
                    """)
                self.assertIsNotNone(seen)
                self.assertEqual(seen[0], function)
                self.assertIn(seen[1], self.loop_lines(function))

    def test_another_thread_runs_while_a_loop_spins(self):
        # The worker sleeps first: without the lock handed over at the back
        # edge it never wakes and the child times out.
        seen = run_compiled(self.dir, """
            import json, sys, threading
            from tarv_tools import long_loops
            sys.setswitchinterval(0.001)
            flag = []
            thread = threading.Thread(target=long_loops.worker, args=(flag, 200000))
            thread.start()
            total = long_loops.spin_until(flag)
            thread.join()
            print(json.dumps(total))
            """, timeout=60)
        self.assertEqual(seen, sum(range(200000)))

    def test_signal_handlers_run_inside_a_loop(self):
        seen = run_compiled(self.dir, """
            import json, signal
            from tarv_tools import long_loops
            flag = []
            signal.signal(signal.SIGALRM, long_loops.alarm_handler(flag))
            signal.setitimer(signal.ITIMER_REAL, 0.05)
            first = long_loops.spin_until(flag)

            # A handler's exception leaves the loop as the loop's own would.
            def fail(signum, frame):
                raise ValueError("from the handler")
            signal.signal(signal.SIGALRM, fail)
            signal.setitimer(signal.ITIMER_REAL, 0.05)
            try:
                long_loops.spin_until([])
                raised = None
            except ValueError as e:
                raised = str(e)
            print(json.dumps([first, raised]))
            """, timeout=60)
        self.assertEqual(seen, ["SIGALRM", "from the handler"])

    def test_pending_calls_run_inside_a_loop(self):
        # _testcapi queues a call from another thread with Py_AddPendingCall.
        seen = run_compiled(self.dir, """
            import json, threading
            import _testcapi
            from tarv_tools import long_loops
            flag = []
            def queue():
                while not _testcapi._pending_threadfunc(lambda: flag.append("called")):
                    pass
            # Queued once the loop runs: the timer's thread gets the lock
            # from the loop, the call runs in the loop.
            threading.Timer(0.1, queue).start()
            print(json.dumps(long_loops.spin_until(flag)))
            """, timeout=60)
        self.assertEqual(seen, "called")


if __name__ == "__main__":
    unittest.main()
