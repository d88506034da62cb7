"""Fatal stops seen from outside: the report, what was printed before it,
and how the process ends, with standard output a pipe (as under CI) and a
terminal."""

import os
import pty
import signal
import subprocess
import struct
import textwrap
import unittest
import zlib

from tarvtest import PYTHON, LibraryTestCase, generated_path, library_path


def corrupted_library():
    """The built library with one byte of its constants blob changed."""
    with open(library_path(), "rb") as f:
        data = bytearray(f.read())
    with open(generated_path("blob.bin"), "rb") as f:
        blob = f.read()
    at = data.find(blob)
    assert at >= 0 and data.find(blob, at + 1) < 0, "blob not found once in the library"
    data[at + 8 + len(blob) // 2] ^= 0x01
    return bytes(data)


def damaged_pool_library():
    """The built library whose global pool's first value, the empty tuple,
    claims one item, with the CRC made to match: every later slot then holds
    its neighbour's value, keyword names of print included."""
    with open(library_path(), "rb") as f:
        data = bytearray(f.read())
    with open(generated_path("blob.bin"), "rb") as f:
        blob = bytearray(f.read())
    at = data.find(blob)
    first_value = 0x20
    assert blob[first_value:first_value + 2] == b"T\x00", blob[first_value:first_value + 2]
    blob[first_value + 1] = 1
    blob[0:4] = struct.pack("<I", zlib.crc32(blob[8:]))
    data[at:at + len(blob)] = blob
    return bytes(data)


class FatalStopTest(LibraryTestCase):

    def assert_stop(self, result, report, before="before\n"):
        self.assertTrue(result.aborted, result)
        self.assertEqual(result.stdout, before + report, result)

    def test_reports_reach_a_pipe_after_earlier_output(self):
        cases = [
            ("corrupted blob", dict(data=corrupted_library()), "",
             "Error, corrupted constants object\n"),
            ("undecodable constant", dict(variant="bad_constant"), "",
             "Missing decoding for 48\n"),
            ("hard import of os", {}, "sys.modules['os'] = None",
             "IMPORT_HARD_OS : \"Unexpected failure of hard import of 'os'\"\n"),
        ]
        for name, install, setup, report in cases:
            with self.subTest(name):
                self.install(**install)
                result = self.run_python(f"""
                    import sys
                    print("before")
                    {setup}
                    import tarv_tools
                    print("after")
                """)
                self.assert_stop(result, report)

    def test_reports_print_cannot_deliver_still_reach_stdout(self):
        cases = [
            ("damaged global pool", dict(data=damaged_pool_library()), ""),
            ("stdout that refuses", dict(variant="bad_constant"), """
                class Refusing:
                    def write(self, text):
                        raise OSError("refused")
                    def flush(self):
                        pass
                sys.stdout = Refusing()"""),
        ]
        for name, install, setup in cases:
            with self.subTest(name):
                self.install(**install)
                result = self.run_python(f"""
                    import sys
                    print("before", flush=True)
                    {textwrap.indent(textwrap.dedent(setup), " " * 20).strip()}
                    import tarv_tools
                """)
                self.assertTrue(result.aborted, result)
                self.assertTrue(result.stdout.startswith("before\n"), result)
                report = result.stdout[len("before\n"):]
                self.assertRegex(report, r"^(Missing blob values|Missing decoding for \d+)\n$")

    def test_report_reaches_a_terminal(self):
        self.install(data=corrupted_library())
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.dir)
            os.execv(PYTHON, [PYTHON, "-c", "print('before'); import tarv_tools"])
        output = b""
        while True:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        self.assertTrue(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGABRT)
        self.assertEqual(output.replace(b"\r\n", b"\n"),
                         b"before\nError, corrupted constants object\n")

    def test_report_goes_through_replaced_stdout(self):
        self.install(variant="bad_constant")
        result = self.run_python("""
            import sys
            class Upper:
                def write(self, text):
                    sys.__stdout__.write(text.upper())
                def flush(self):
                    sys.__stdout__.flush()
            sys.stdout = Upper()
            import tarv_tools
        """)
        self.assert_stop(result, "MISSING DECODING FOR 48\n", before="")


if __name__ == "__main__":
    unittest.main()
