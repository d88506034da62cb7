"""What scripts/compile-library does with input it cannot compile: the
message, a non-zero exit, and no library in OUT_DIR."""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import traceback
import unittest

from tarvtest import BUILD_DIR, LIBRARY_NAME, SOURCE_DIR

COMMAND = os.path.join(SOURCE_DIR, "scripts", "compile-library")

class BadInputTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarv_bad_input_")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.out = os.path.join(self.dir, "out")

    def compile_library(self, *sources):
        build = os.path.join(BUILD_DIR, "compiler-bad-input")
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
        proc = subprocess.run([COMMAND, "--build-dir", build, self.out, *sources],
                              cwd=self.dir, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=600)
        return proc.returncode, proc.stderr.decode()

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return name

    def assertRefused(self, status, stderr, message):
        self.assertNotEqual(status, 0, stderr)
        self.assertEqual(stderr.rstrip("\n"), message)
        self.assertFalse(os.path.exists(os.path.join(self.out, LIBRARY_NAME)))

    def test_syntax_error_gives_the_interpreters_text(self):
        # The parser's errors, and the ones only the interpreter's compiler finds.
        for source, line in [("def f(:\n    pass\n", 1),
                             ("async def f():\n    pass\ndef g():\n    await f()\n", 4),
                             ("class C:\n    x = yield\n", 2),
                             ("match x:\n    case y:\n        pass\n    case 1:\n        pass\n", 2),
                             ("match x:\n    case {'a': 1, 'a': 2}:\n        pass\n", 2),
                             ("match x:\n    case [a, a]:\n        pass\n", 2)]:
            with self.subTest(source):
                name = self.write("broken.py", source)
                # As the interpreter shows it where the file is (it reads the
                # line it shows from the file).
                here = os.getcwd()
                os.chdir(self.dir)
                try:
                    compile(source, name, "exec")
                except SyntaxError as e:
                    expected = "".join(traceback.format_exception_only(type(e), e)).rstrip("\n")
                finally:
                    os.chdir(here)
                status, stderr = self.compile_library(self.write("fine.py", "x = 1\n"), name)
                self.assertIn(f'File "broken.py", line {line}', expected)
                self.assertRefused(status, stderr, expected)

    def test_a_fault_of_the_compiler_names_what_it_was_compiling(self):
        # Faults planted in the lowering of `x + 3` and in the emission of a
        # list display: the message names the node (the line, for an operation).
        name = self.write("faulty.py", "x = 1\ny = [x + 3]\n")
        for planted, expected in [
                ("lower.FunctionLowerer.e_BinOp", "faulty.py:2:6: internal compiler error: "
                                                  "RuntimeError: planted"),
                ("emit.FunctionEmitter.op_build", "faulty.py:2:1: internal compiler error: "
                                                  "RuntimeError: planted")]:
            with self.subTest(planted):
                script = textwrap.dedent(f"""
                    import sys
                    from compiler import emit, lower, main
                    def fault(*args):
                        raise RuntimeError("planted")
                    {planted} = fault
                    sys.exit(main.main(sys.argv[1:]))
                    """)
                env = dict(os.environ, PYTHONPATH=SOURCE_DIR)
                out = os.path.join(self.dir, planted)
                proc = subprocess.run([sys.executable, "-c", script, "--out", out, name],
                                      cwd=self.dir, env=env, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=120)
                self.assertEqual((proc.returncode, proc.stderr.decode().rstrip("\n")),
                                 (1, expected))
                self.assertFalse(os.path.exists(out))

    def test_missing_source(self):
        status, stderr = self.compile_library("nowhere.py")
        self.assertRefused(status, stderr, "nowhere.py: no such file or directory")

    def test_nothing_half_written_in_out_dir_after_a_refusal(self):
        os.makedirs(self.out)
        status, _ = self.compile_library(
            self.write("refused.py", "x = 1\ndef f(:\n    pass\n"))
        self.assertNotEqual(status, 0)
        self.assertEqual(os.listdir(self.out), [])


if __name__ == "__main__":
    unittest.main()
