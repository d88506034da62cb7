"""The Windows backend of the platform layer and the blob container, built
with mingw-w64 (tests/windows/CMakeLists.txt), run under Wine with no
display: the library's own path and directory, the blob resource and its
check, and extension libraries loaded and refused.

platform_probe.dll holds the code under test, where the library keeps it;
probe.exe loads it and runs one probe command (see probe_library.cc). Every
run gets a fixed locale and a Wine prefix inside the build directory. Wine
ends the lines of a Windows program with CR LF.

Usage: check.py WINDOWS_BUILD_DIR BLOB WINE"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

BUILD_DIR = os.path.abspath(sys.argv[1])
BLOB_PATH = os.path.abspath(sys.argv[2])
WINE = sys.argv[3]
RUN_DIR = os.path.join(BUILD_DIR, "run")
# Spaces, accents, CJK and a character beyond the BMP (two UTF-16 units)
# on the way to every file.
TOP = os.path.join(RUN_DIR, "Ünïcode dir 名前 𝄞")
BIN = os.path.join(TOP, "bin")
EXT = os.path.join(TOP, "ext")
LONELY = os.path.join(TOP, "lonely")

ENV = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
ENV.update(
    WINEPREFIX=os.path.join(BUILD_DIR, "wineprefix"),
    WINEDEBUG="-all",
    LC_ALL="C.UTF-8",
    # No Mono or Gecko installer when the prefix is made.
    WINEDLLOVERRIDES="mscoree,mshtml=",
)

CORRUPTED_REPORT = b"Error, corrupted constants object\r\n"
ABORT_EXIT_STATUS = 3  # abort() in the Windows C runtime

ERROR_MOD_NOT_FOUND = 126
ERROR_BAD_EXE_FORMAT = 193
ERROR_INVALID_PARAMETER = 87
SEM_FAILCRITICALERRORS = 1
SEM_NOGPFAULTERRORBOX = 2  # what the probe sets before a load
DEPENDENCY_VALUE = 42  # returned by sample_dependency.dll


def windows_path(path):
    """The drive-letter form under which Wine shows a file of this machine."""
    return "Z:" + path.replace("/", "\\")


def utf16_units(text):
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


def first_units(text, count):
    """The first `count` UTF-16 units of `text`, a lone surrogate kept."""
    data = text.encode("utf-16-le", "surrogatepass")[: 2 * count]
    return data.decode("utf-16-le", "surrogatepass")


def copy_programs(directory):
    os.makedirs(directory)
    for name in ("probe.exe", "platform_probe.dll"):
        shutil.copy(os.path.join(BUILD_DIR, name), directory)


def run_wine(args, cwd=None):
    """Runs a Windows program; its output goes through files, since Wine's
    server and services outlive the program and would hold pipes open."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        result = subprocess.run([WINE, *args], cwd=cwd, env=ENV, stdout=out, stderr=err,
                                timeout=300)
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(result.args, result.returncode, out.read(), err.read())


def run_probe(bin_dir, *args, cwd=None):
    return run_wine([os.path.join(bin_dir, "probe.exe"), *args], cwd=cwd or bin_dir)


def output_lines(test, result):
    """The probe's lines; each must end in CR LF and the run must succeed."""
    test.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
    text = result.stdout.decode("utf-8", "surrogatepass")
    test.assertTrue(text.endswith("\r\n"), repr(text))
    lines = text[:-2].split("\r\n")
    for line in lines:
        test.assertNotIn("\n", line)
        test.assertNotIn("\r", line)
    return lines


def setUpModule():
    shutil.rmtree(RUN_DIR, ignore_errors=True)
    copy_programs(BIN)
    os.makedirs(EXT)
    os.makedirs(LONELY)
    for name in ("sample.pyd", "sample_dependency.dll"):
        shutil.copy(os.path.join(BUILD_DIR, name), EXT)
    shutil.copy(os.path.join(BUILD_DIR, "sample.pyd"), LONELY)
    with open(os.path.join(EXT, "not_a_library.pyd"), "w") as f:
        f.write("plain text, not a library\n")
    # The prefix is made on first use (some seconds); later runs take well
    # under a second.
    if not os.path.isdir(ENV["WINEPREFIX"]):
        made = run_wine(["wineboot", "--init"])
        if made.returncode != 0:
            raise RuntimeError("no Wine prefix: " + made.stderr.decode(errors="replace"))


class OwnPath(unittest.TestCase):
    def test_the_library_file_and_its_directory(self):
        lines = output_lines(self, run_probe(BIN, "path"))
        self.assertEqual(lines, [
            f"library [{windows_path(BIN)}\\platform_probe.dll]",
            f"directory [{windows_path(BIN)}]",
        ])

    def test_a_long_path_is_cut_to_255_units_before_the_directory(self):
        base = utf16_units(windows_path(RUN_DIR)) + 1
        # Where the 255th unit falls: inside the file name (the directory
        # stays whole), or halfway through the two units of a character in
        # the last directory's name (the path ends in a lone surrogate and
        # the directory is the one above).
        in_name = os.path.join(RUN_DIR, "n" * (255 - base - len("\\platform_")))
        upper = os.path.join(RUN_DIR, "u" * 100)
        in_character = os.path.join(upper, "c" * (254 - base - 101) + "𝄞tail")
        cases = [
            ("cut in the file name", in_name, windows_path(in_name)),
            ("cut in a character", in_character, windows_path(upper)),
        ]
        for label, directory, expected_directory in cases:
            with self.subTest(label):
                copy_programs(directory)
                full = windows_path(directory) + "\\platform_probe.dll"
                self.assertGreater(utf16_units(full), 256)
                lines = output_lines(self, run_probe(directory, "path"))
                self.assertEqual(lines, [
                    f"library [{first_units(full, 255)}]",
                    f"directory [{expected_directory}]",
                ])


class Blob(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(BLOB_PATH, "rb") as f:
            cls.blob = f.read()

    def test_the_resource_is_checked_and_its_sections_found(self):
        lines = output_lines(self, run_probe(BIN, "blob"))
        crc = zlib.crc32(self.blob[8:])
        self.assertEqual(crc, int.from_bytes(self.blob[:4], "little"))
        self.assertEqual(lines, [
            f"size {len(self.blob)}",
            "in image 1",
            f"crc {crc:08x}",
            # The layout of the production blob: where each payload starts
            # and its value count.
            "section [.bytecode] at 0x16 count 0",
            "section [] at 0x1e count 98",
            "section [tarv_tools] at 0x35f count 17",
            "section [tarv_tool] none",
            "section [missing] none",
        ])

    def test_a_copy_with_one_byte_changed_is_refused(self):
        with open(os.path.join(BUILD_DIR, "platform_probe.dll"), "rb") as f:
            library = f.read()
        self.assertEqual(library.count(self.blob), 1)
        start = library.find(self.blob)
        cases = [
            ("the stored CRC", 0),
            ("the size, beyond the resource", 5),
            ("the first section's name", 8),
            ("a value in the middle", len(self.blob) // 2),
            ("the last end marker", len(self.blob) - 1),
        ]
        for label, offset in cases:
            with self.subTest(label):
                directory = os.path.join(RUN_DIR, f"damaged-{offset}")
                copy_programs(directory)
                damaged = bytearray(library)
                damaged[start + offset] ^= 0x01
                with open(os.path.join(directory, "platform_probe.dll"), "wb") as f:
                    f.write(damaged)
                result = run_probe(directory, "blob")
                self.assertEqual(result.stdout, CORRUPTED_REPORT)
                self.assertEqual(result.returncode, ABORT_EXIT_STATUS)


class Loader(unittest.TestCase):
    FAILED = re.compile(r"failed code (\d+) text \[(.*)\]")

    def test_a_library_found_with_its_dependency_beside_it(self):
        # Neither the program's directory nor the current one holds the
        # dependency: only the search beside the library finds it.
        library = windows_path(EXT) + "\\sample.pyd"
        lines = output_lines(self, run_probe(BIN, "load", library, "PyInit_sample"))
        self.assertEqual(lines, [
            "loaded",
            f"error mode after {SEM_NOGPFAULTERRORBOX}",
            # The error mode while it loaded, and the dependency's value.
            f"symbol PyInit_sample returns {SEM_FAILCRITICALERRORS * 1000 + DEPENDENCY_VALUE}",
        ])

    def test_a_symbol_the_library_does_not_export(self):
        library = windows_path(EXT) + "\\sample.pyd"
        lines = output_lines(self, run_probe(BIN, "load", library, "PyInit_other"))
        self.assertEqual(lines[0], "loaded")
        self.assertEqual(lines[2], "symbol PyInit_other none")

    def test_failures_give_the_system_code_and_text(self):
        # Codes, not texts: Wine's texts follow its locale. The relative
        # path names a library that is there, seen from the current
        # directory.
        cases = [
            ("no such file", windows_path(EXT) + "\\missing.pyd", ERROR_MOD_NOT_FOUND),
            ("a dependency missing", windows_path(LONELY) + "\\sample.pyd", ERROR_MOD_NOT_FOUND),
            ("not a library", windows_path(EXT) + "\\not_a_library.pyd", ERROR_BAD_EXE_FORMAT),
            ("a relative path", "ext\\sample.pyd", ERROR_INVALID_PARAMETER),
        ]
        for label, library, code in cases:
            with self.subTest(label):
                lines = output_lines(self, run_probe(BIN, "load", library, cwd=TOP))
                self.assertEqual(len(lines), 2, lines)
                failed = self.FAILED.fullmatch(lines[0])
                self.assertIsNotNone(failed, lines[0])
                self.assertEqual(int(failed[1]), code)
                self.assertTrue(failed[2], "no system text")
                self.assertEqual(lines[1], f"error mode after {SEM_NOGPFAULTERRORBOX}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
