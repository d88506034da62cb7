"""Tests of build/wheeltool.py: the wheel of the built library, its RECORD, its
platform tag, and libraries the tool must tag otherwise or refuse.

The RECORD and the tag are checked here against readers of their own (zipfile,
hashlib, readelf), not the tool's: pip 23.2 does not check RECORD on install,
so a wrong digest would install silently.
"""

import base64
import csv
import email.parser
import hashlib
import io
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import unittest
import zipfile

SOURCE_DIR = pathlib.Path(os.environ.get("TARV_SOURCE_DIR") or pathlib.Path(__file__).resolve().parents[2])
BUILD_DIR = os.environ.get("TARV_BUILD_DIR")
SANITIZED = bool(os.environ.get("TARV_SANITIZE"))
WHEELTOOL = SOURCE_DIR / "build" / "wheeltool.py"
LIBRARY_NAME = "tarv_tools" + sysconfig.get_config_var("EXT_SUFFIX")
sys.path.insert(0, str(SOURCE_DIR / "build"))

import wheeltool  # noqa: E402


def built_library():
    if not BUILD_DIR:
        raise unittest.SkipTest("TARV_BUILD_DIR is not set: no built library")
    library = pathlib.Path(BUILD_DIR) / LIBRARY_NAME
    if not library.exists():
        raise AssertionError(f"library not built: {library} (run make build first)")
    return library


def project_version():
    return (SOURCE_DIR / "VERSION").read_text().strip()


# --- Readers of our own -----------------------------------------------------------


def record_problems(wheel):
    """What is wrong with the RECORD of a wheel (bytes): every member but RECORD
    listed once with the sha256 and size of its contents, RECORD's own line
    empty, nothing listed that the archive lacks."""
    problems = []
    with zipfile.ZipFile(io.BytesIO(wheel)) as archive:
        contents = {name: archive.read(name) for name in archive.namelist()}
    records = [name for name in contents if re.fullmatch(r"[^/]+\.dist-info/RECORD", name)]
    if len(records) != 1:
        return [f"RECORD files: {records}"]
    rows = list(csv.reader(io.StringIO(contents[records[0]].decode("utf-8"))))
    seen = set()
    for row in rows:
        if len(row) != 3:
            problems.append(f"row of {len(row)} fields: {row}")
            continue
        path, digest, size = row
        if path in seen:
            problems.append(f"listed twice: {path}")
        seen.add(path)
        if path not in contents:
            problems.append(f"listed, not in the archive: {path}")
        elif path == records[0]:
            if digest or size:
                problems.append(f"RECORD's own line is not empty: {row}")
        else:
            expected = "sha256=" + base64.urlsafe_b64encode(
                hashlib.sha256(contents[path]).digest()).decode().rstrip("=")
            if digest != expected:
                problems.append(f"digest of {path}: {digest}, contents give {expected}")
            if size != str(len(contents[path])):
                problems.append(f"size of {path}: {size}, contents give {len(contents[path])}")
    problems += [f"not listed: {name}" for name in contents if name not in seen]
    return problems


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], capture_output=True, text=True, check=True).stdout


def expected_platform_tags(library):
    """The tags readelf's view of the library gives: manylinux_2_N with N the
    newest GLIBC_2.N of its undefined dynamic symbols (5 at least, the oldest
    manylinux), when it needs only glibc's own libraries."""
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", readelf("-d", str(library)))
    glibc = {"libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1",
             "libutil.so.1", "libresolv.so.2", "ld-linux-x86-64.so.2"}
    minors = [int(m) for m in re.findall(r"\sUND\s+\S+@GLIBC_2\.(\d+)", readelf("--dyn-syms", str(library)))]
    if set(needed) <= glibc:
        return needed, [f"manylinux_2_{max(minors + [5])}_x86_64", "linux_x86_64"]
    return needed, ["linux_x86_64"]


def rewrite_wheel(wheel, change):
    """The wheel with change(name, contents) -> contents applied to each member."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(wheel)) as source, zipfile.ZipFile(out, "w") as target:
        for info in source.infolist():
            target.writestr(info, change(info.filename, source.read(info)))
    return out.getvalue()


# --- The production library's wheel -------------------------------------------------


class ProductionWheelTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.library = built_library()
        cls.version = project_version()
        cls.name, cls.wheel, cls.why = wheeltool.wheel_bytes(cls.library, cls.version)

    def members(self):
        with zipfile.ZipFile(io.BytesIO(self.wheel)) as archive:
            return archive.infolist(), {i.filename: archive.read(i) for i in archive.infolist()}

    def test_record_lists_every_member_with_its_digest_and_size(self):
        self.assertEqual(record_problems(self.wheel), [])
        infos, contents = self.members()
        dist_info = f"tarv_tools-{self.version}.dist-info"
        # The library at the root, so that pip puts it straight into
        # site-packages; RECORD last.
        self.assertEqual([i.filename for i in infos],
                         [LIBRARY_NAME] + [f"{dist_info}/{n}" for n in ("METADATA", "WHEEL", "RECORD")])
        self.assertEqual(contents[LIBRARY_NAME], self.library.read_bytes())

    def test_record_check_finds_damage(self):
        # The check above must see what pip does not: a member whose bytes or
        # size differ from RECORD, a member RECORD leaves out, a digest on
        # RECORD's own line.
        def flip_library_byte(name, data):
            return data[:100] + bytes([data[100] ^ 1]) + data[101:] if name == LIBRARY_NAME else data

        def grow_metadata(name, data):
            return data + b"Keywords: x\n" if name.endswith("/METADATA") else data

        def drop_wheel_line(name, data):
            if not name.endswith("/RECORD"):
                return data
            return b"".join(line for line in data.splitlines(True) if b"/WHEEL," not in line)

        def hash_on_own_line(name, data):
            return data.replace(b"/RECORD,,", b"/RECORD,sha256=x,1") if name.endswith("/RECORD") else data

        cases = [
            (flip_library_byte, f"digest of {LIBRARY_NAME}"),
            (grow_metadata, "size of tarv_tools-"),
            (drop_wheel_line, "not listed: tarv_tools-"),
            (hash_on_own_line, "RECORD's own line is not empty"),
        ]
        for change, expected in cases:
            with self.subTest(change.__name__):
                problems = record_problems(rewrite_wheel(self.wheel, change))
                self.assertTrue(any(p.startswith(expected) for p in problems), problems)

    def test_metadata_wheel_file_and_name(self):
        _, contents = self.members()
        dist_info = f"tarv_tools-{self.version}.dist-info"
        parser = email.parser.BytesParser()
        metadata = parser.parsebytes(contents[f"{dist_info}/METADATA"])
        self.assertEqual((metadata["Metadata-Version"], metadata["Name"], metadata["Version"],
                          metadata["Requires-Python"]),
                         ("2.1", "tarv_tools", self.version, "==3.12.*"))
        self.assertTrue(metadata["Summary"])
        wheel = parser.parsebytes(contents[f"{dist_info}/WHEEL"])
        self.assertEqual((wheel["Wheel-Version"], wheel["Root-Is-Purelib"]), ("1.0", "false"))
        self.assertTrue(wheel["Generator"])
        match = re.fullmatch(r"tarv_tools-(.+)-cp312-cp312-(.+)\.whl", self.name)
        self.assertIsNotNone(match, self.name)
        self.assertEqual(match.group(1), self.version)
        # The compressed tag set of the file name expands to the Tag lines.
        self.assertEqual(wheel.get_all("Tag"), [f"cp312-cp312-{t}" for t in match.group(2).split(".")])

    def test_platform_tag_follows_the_symbol_versions(self):
        needed, tags = expected_platform_tags(self.library)
        self.assertEqual(self.name.rsplit("-", 1)[1], ".".join(tags) + ".whl")
        if SANITIZED:
            # The sanitizer runtimes are no part of any manylinux platform.
            self.assertEqual(tags, ["linux_x86_64"])
            self.assertIn("libasan", self.why)
        else:
            # The C++ runtime is linked in: the library needs the C library only.
            self.assertEqual(needed, ["libc.so.6"])
            self.assertIsNone(self.why)

    def test_reproducible_whatever_the_file_system_says(self):
        # Another copy of the library, with another time stamp and mode, in
        # another directory, under another umask: the same bytes.
        with tempfile.TemporaryDirectory() as tmp:
            copy = pathlib.Path(tmp, LIBRARY_NAME)
            shutil.copyfile(self.library, copy)
            os.chmod(copy, 0o600)
            os.utime(copy, (1_000_000_000, 1_000_000_000))
            old_umask = os.umask(0o077)
            try:
                name, wheel, _ = wheeltool.wheel_bytes(copy, self.version)
            finally:
                os.umask(old_umask)
        self.assertEqual((name, wheel), (self.name, self.wheel))
        infos, _ = self.members()
        self.assertEqual({i.date_time for i in infos}, {(1980, 1, 1, 0, 0, 0)})
        # pip gives the installed library the executable bits the archive holds.
        self.assertEqual([i.external_attr >> 16 for i in infos], [0o100755] + [0o100644] * 3)

    def test_command_line_writes_the_wheel_in_place_of_older_ones(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp, "dist")
            out.mkdir()
            older = out / "tarv_tools-0.0.1-cp312-cp312-linux_x86_64.whl"
            older.write_bytes(b"old")
            other = out / "other-1.0-py3-none-any.whl"
            other.write_bytes(b"other")
            result = subprocess.run([sys.executable, str(WHEELTOOL), "--library", str(self.library),
                                     "--out", str(out)], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            written = out / self.name
            self.assertEqual(result.stdout, f"{written}\n")
            self.assertEqual(written.read_bytes(), self.wheel)
            self.assertEqual(sorted(p.name for p in out.iterdir()), sorted([other.name, self.name]))


# --- Other libraries -----------------------------------------------------------------

EXPORT = 'extern "C" __attribute__((visibility("default"))) void *PyInit_tarv_tools(void)'

# (case, source, flags, dependency): small libraries whose needs differ from
# the production library's; dependency is the source of a shared library of
# our own that the case links against.
LIBRARIES = [
    # Only what the start files bring (GLIBC_2.2.5): the oldest manylinux.
    ("oldest", EXPORT + " { return 0; }\n", ["-Wl,--as-needed"], None),
    # exp comes from libm, at GLIBC_2.29: libm's versions count too.
    ("libm", "#include <math.h>\nextern double x;\ndouble x = 1.0;\n"
             + EXPORT + " { x = exp(x); return &x; }\n", ["-Wl,--as-needed", "-lm"], None),
    # libstdc++ linked dynamically: no manylinux tag.
    ("libstdcxx", "#include <string>\nstd::string *s;\n"
                  + EXPORT + " { s = new std::string(\"tarv\"); return s; }\n", ["-Wl,--no-as-needed"], None),
    # A library of no manylinux platform, even without symbol versions.
    ("unversioned", 'extern "C" int dep(void);\n' + EXPORT + " { return (void *)(long)dep(); }\n",
     ["-Wl,--as-needed"], 'extern "C" int dep(void) { return 1; }\n'),
]


class OtherLibrariesTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
        if not cls.compiler:
            raise unittest.SkipTest("no C++ compiler on PATH")

    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="tarv_wheel_"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def compile(self, case, source, flags, dependency=None):
        out = self.dir / case / LIBRARY_NAME
        out.parent.mkdir()
        if dependency:
            self.compile_file(self.dir / case / "libtarv_dep.so", dependency, [])
            flags = [*flags, f"-L{out.parent}", "-ltarv_dep"]
        self.compile_file(out, source, flags)
        return out

    def compile_file(self, out, source, flags):
        source_file = out.with_suffix(".cc")
        source_file.write_text(source)
        # The sanitizer flags of the environment stay out of these libraries.
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        result = subprocess.run([self.compiler, "-shared", "-fPIC", "-O1", str(source_file), "-o", str(out),
                                 *flags], capture_output=True, text=True, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_tags_follow_readelf(self):
        for case, source, flags, dependency in LIBRARIES:
            with self.subTest(case):
                library = self.compile(case, source, flags, dependency)
                needed, expected = expected_platform_tags(library)
                name, wheel, why = wheeltool.wheel_bytes(library, "1.0")
                self.assertEqual(name, f"tarv_tools-1.0-cp312-cp312-{'.'.join(expected)}.whl")
                self.assertEqual(record_problems(wheel), [])
                if case == "oldest":
                    self.assertEqual(expected[0], "manylinux_2_5_x86_64")
                elif case == "libm":
                    self.assertIn("libm.so.6", needed)
                    self.assertGreaterEqual(int(expected[0].split("_")[2]), 29, expected)
                else:
                    self.assertEqual(expected, ["linux_x86_64"])
                    self.assertIn("libstdc++.so.6" if case == "libstdcxx" else "libtarv_dep.so", why)

    def test_refusals(self):
        library = self.compile("good", EXPORT + " { return 0; }\n", [])
        no_export = self.compile("no_export", "int f(void) { return 0; }\n", [])
        text = self.dir / "text" / LIBRARY_NAME
        text.parent.mkdir()
        text.write_text("not a library\n")
        misnamed = self.dir / "misnamed" / "tarv_tools.so"
        misnamed.parent.mkdir()
        shutil.copyfile(library, misnamed)
        cases = [
            (no_export, "1.0", "does not export PyInit_tarv_tools"),
            (text, "1.0", "not an ELF file"),
            (misnamed, "1.0", "not a library named"),
            (self.dir / "missing" / LIBRARY_NAME, "1.0", "No such file"),
            (library, "1.0-beta", "is not a normalised version"),
            (library, "v1", "is not a normalised version"),
            (library, "1.0\nName: other", "is not a normalised version"),
        ]
        for path, version, message in cases:
            with self.subTest(path=path.parent.name, version=version):
                with self.assertRaisesRegex(wheeltool.WheelError, re.escape(message)):
                    wheeltool.wheel_bytes(path, version)

    def test_version_file(self):
        cases = [("2.0.1\n", "2.0.1"), ("1.0rc1", "1.0rc1"), ("3.1.post2.dev0\n", "3.1.post2.dev0"),
                 ("", None), ("1.0\n2.0\n", None), ("01.0", None)]
        for text, expected in cases:
            with self.subTest(text=text):
                path = self.dir / "VERSION"
                path.write_text(text)
                if expected is None:
                    with self.assertRaisesRegex(wheeltool.WheelError, "not a normalised version"):
                        wheeltool.read_version(path)
                else:
                    self.assertEqual(wheeltool.read_version(path), expected)
        # The project's own version file is the one the tool reads by default.
        self.assertEqual(wheeltool.read_version(), project_version())

    def test_command_line_reports_errors(self):
        text = self.dir / LIBRARY_NAME
        text.write_text("not a library\n")
        result = subprocess.run([sys.executable, str(WHEELTOOL), "--library", str(text),
                                 "--out", str(self.dir / "dist")], capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, f"wheeltool: error: {text}: not an ELF file\n")
        self.assertFalse((self.dir / "dist").exists() and any((self.dir / "dist").iterdir()))


if __name__ == "__main__":
    unittest.main()
