"""The traversable files objects of the package's resources: joins, listing,
reading, tests, name properties, comparisons, and their use through
importlib.resources."""

import os
import textwrap
import unittest

from tarvtest import LibraryTestCase

DATA = b"line one\r\nline two\n\x00\xff"
TEXT = "caf\u00e9\r\nna\u00efve\n"

PRELUDE = """
import gc, importlib.resources, io, os, sys, tarv_tools
here = os.path.realpath(os.getcwd())
package_dir = os.path.join(here, "tarv_tools")
r = tarv_tools.__loader__.get_resource_reader("tarv_tools").files()
Files = type(r)

def failure(action):
    try:
        action()
    except Exception as e:
        return type(e).__name__, str(e)
    raise AssertionError("no exception")
"""


class FilesTestCase(LibraryTestCase):

    def setUp(self):
        super().setUp()
        self.install()
        package_dir = os.path.join(self.dir, "tarv_tools")
        os.makedirs(os.path.join(package_dir, "sub"))
        for name, data in (("data.bin", DATA), ("text.txt", TEXT.encode("utf-8")),
                           ("sub/x", b"x"), ("sub/y", b"y")):
            with open(os.path.join(package_dir, name), "wb") as f:
                f.write(data)

    def run_files(self, body, **kwargs):
        return self.run_ok(PRELUDE + textwrap.dedent(body), **kwargs)


class PathTest(FilesTestCase):

    def test_string_forms(self):
        self.run_files("""
            assert str(r) == os.fspath(r) == r.__fspath__() == r.as_posix() == package_dir
            assert r.name == "tarv_tools"
            assert repr(r / "a") == "<anneal_resource_reader_files for package 'tarv_tools' file 'a'>"
            # The backslash is an ordinary character here.
            assert (r / "a\\\\b").as_posix() == package_dir + "/a\\\\b"
        """)

    def test_joins(self):
        self.run_files("""
            cases = [
                (r / "a" / "b.txt", "a/b.txt"),
                (r.joinpath("a", "b.txt"), "a/b.txt"),
                (r.joinpath("a/b.txt"), "a/b.txt"),
                ((r / "a").joinpath("b", "c"), "a/b/c"),
                (r.joinpath(child="a"), "a"),
                ((r / "a").joinpath(child="b"), "a/b"),
                (r.joinpath(), ""),
                ((r / "a").joinpath(), "a"),
                (r / "", ""),
            ]
            for files, relative in cases:
                expected_repr = f"<anneal_resource_reader_files for package 'tarv_tools' file {relative!r}>"
                assert repr(files) == expected_repr, (repr(files), relative)
                expected = os.path.join(package_dir, relative) if relative else package_dir
                assert os.fspath(files) == expected, (os.fspath(files), expected)
            r2 = r
            r2 /= "a"
            assert str(r2) == package_dir + "/a" and str(r) == package_dir
        """)

    def test_absolute_components(self):
        self.run_files("""
            for files in (r.joinpath("/abs/f.txt"), r / "/abs/f.txt", r.joinpath(child="/abs/f.txt")):
                assert str(files) == "/abs/f.txt", str(files)
            assert str(r / "/abs" / "f.txt") == "/abs/f.txt"
            # Only a first component can be absolute: later ones are appended.
            assert str((r / "a").joinpath("/abs")) == package_dir + "/a//abs"
        """)

    def test_join_errors(self):
        self.run_files("""
            assert failure(lambda: "x" / r)[0] == "TypeError"
            for action in (lambda: r / "a" / 5, lambda: r.joinpath("a", 5),
                           lambda: r.joinpath(child=5), lambda: (r / "a").joinpath(child=None)):
                assert failure(action)[0] == "TypeError"
            assert "joinpath" in failure(lambda: r.joinpath("a", child="b"))[1]
            assert "joinpath" in failure(lambda: r.joinpath(other="b"))[1]
            # A first component that is not a str is kept, but never names a file.
            for odd in (5, b"/etc", ["a"]):
                files = r / odd
                for action in (lambda: str(files), lambda: os.fspath(files), files.exists,
                               files.read_bytes, files.iterdir, lambda: files.name,
                               lambda: files / "x", lambda: files == r):
                    assert failure(action)[0] == "TypeError", (odd, action)
            # ... and is still released when it ends up in a cycle.
            class Marker:
                def __del__(self):
                    sys.modules["__main__"].released = True
            released = False
            holder = [Marker()]
            holder.append(r / holder)
            del holder
            gc.collect()
            assert released
        """)

    def test_parent_and_absolute(self):
        self.run_files("""
            parent = r.parent
            assert type(parent) is Files and str(parent) == here
            assert repr(parent) == f"<anneal_resource_reader_files for package 'tarv_tools' file {here!r}>"
            assert str((r / "sub" / "x").parent) == package_dir + "/sub"
            os.chdir("/")
            absolute = (r / "x").absolute()
            assert repr(absolute) == f"<anneal_resource_reader_files for package 'tarv_tools' file {package_dir + '/x'!r}>"
            assert str((r / "sub" / ".." / "x").absolute()) == package_dir + "/x"
        """)

    def test_name_properties(self):
        self.run_files("""
            cases = [
                ("a.tar.gz", ".gz", "a.tar", [".tar", ".gz"]),
                ("README", "", "README", []),
                (".cfg", ".cfg", ".cfg", []),
                ("a.", ".", "a.", []),
                ("..a.b", ".b", "..a", [".b"]),
                ("a..b", ".b", "a.", [".", ".b"]),
            ]
            for name, suffix, stem, suffixes in cases:
                files = r / "sub" / name
                got = (files.name, files.suffix, files.stem, files.suffixes)
                assert got == (name, suffix, stem, suffixes), got
            for name in ("name", "parent", "suffix", "stem", "suffixes"):
                assert failure(lambda: setattr(r, name, "x")) == ("AttributeError", "readonly attribute")
                assert failure(lambda: delattr(r, name)) == ("AttributeError", "readonly attribute")
            assert failure(lambda: setattr(r, "other", 1))[0] == "AttributeError"
        """)

    def test_comparisons(self):
        self.run_files("""
            assert r == str(r) and str(r) == r
            assert r == r / "" and not (r != r / "")
            assert r != r / "x" and not (r == r / "x")
            assert r < r / "x" <= r / "x" and r / "y" > r / "x" >= r / "x"
            assert r != None and r != 5
            assert failure(lambda: hash(r)) == ("TypeError", "unhashable type: 'anneal_resource_reader_files'")
            assert (r < 5) == (str(r) < "5") and (r > "/") == (str(r) > "/")
        """)

    def test_type(self):
        self.run_files("""
            assert Files.__bases__ == (object,)
            assert failure(Files)[0] == "TypeError"
            assert failure(lambda: type("Sub", (Files,), {}))[0] == "TypeError"
            with r as entered:
                assert entered is r
            assert r.__exit__(None, None, None) is None
            assert failure(lambda: r.__exit__(exc=None))[0] == "TypeError"
            assert r.as_file() is r
        """)


class FileSystemTest(FilesTestCase):

    def test_iterdir(self):
        self.run_files("""
            def listing(files):
                children = files.iterdir()
                assert iter(children) is children
                return [repr(c)[len("<anneal_resource_reader_files for package 'tarv_tools' file "):-1]
                        for c in children]
            assert listing(r) == [repr(n) for n in os.listdir(package_dir)]
            assert listing(r / "sub") == [repr("sub/" + n) for n in os.listdir(package_dir + "/sub")]
            absolute = (r / "sub").absolute()
            assert listing(absolute) == [repr(package_dir + "/sub/" + n) for n in os.listdir(package_dir + "/sub")]
            assert sorted(c.read_bytes() for c in (r / "sub").iterdir()) == [b"x", b"y"]
            assert failure((r / "missing").iterdir)[0] == "FileNotFoundError"
            assert failure((r / "data.bin").iterdir)[0] == "NotADirectoryError"
        """)

    def test_predicates_follow_the_file_system(self):
        self.run_files("""
            def state(files):
                return files.exists(), files.is_dir(), files.is_file()
            cases = [(r, (True, True, False)), (r / "sub", (True, True, False)),
                     (r / "data.bin", (True, False, True)), (r / "missing", (False, False, False)),
                     (r / "data.bin" / "x", (False, False, False))]
            for files, expected in cases:
                assert state(files) == expected, (files, state(files))
            later = r / "later"
            assert state(later) == (False, False, False)
            os.mkdir(package_dir + "/later")
            assert state(later) == (True, True, False)
        """)

    def test_reading(self):
        # -W error: a file left for the collector to close would show as an
        # ignored ResourceWarning on stderr.
        result = self.run_python(PRELUDE + textwrap.dedent(f"""
            DATA, TEXT = {DATA!r}, {TEXT!r}
            assert (r / "data.bin").read_bytes() == DATA
            translated = TEXT.replace("\\r\\n", "\\n")
            with open(package_dir + "/text.txt") as f:
                default = f.read()
            assert (r / "text.txt").read_text() == default
            assert (r / "text.txt").read_text(None) == default
            assert (r / "text.txt").read_text("utf-8") == translated
            assert (r / "text.txt").read_text(encoding="utf-8") == translated
            assert (r / "text.txt").read_text("latin-1") == TEXT.encode("utf-8").decode("latin-1").replace("\\r\\n", "\\n")
            assert failure(lambda: (r / "data.bin").read_text("utf-8"))[0] == "UnicodeDecodeError"
            assert failure((r / "missing").read_bytes)[0] == "FileNotFoundError"
            assert failure((r / "sub").read_bytes)[0] == "IsADirectoryError"
            assert "read_text" in failure(lambda: (r / "text.txt").read_text("utf-8", "x"))[1]
            print("done")
        """), args=("-X", "dev", "-W", "error"))
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "done\n", ""))

    def test_open(self):
        self.run_files("""
            TEXT = "caf\\u00e9\\nna\\u00efve\\n"
            text = r / "text.txt"
            cases = [
                ((), {"encoding": "utf-8"}, TEXT),
                (("r",), {"encoding": "utf-8", "errors": "strict"}, TEXT),
                (("rb",), {}, TEXT.replace("\\n", "\\r\\n", 1).encode("utf-8")),
                ((), {"mode": "r", "encoding": "ascii", "errors": "replace"},
                 TEXT.encode("utf-8").decode("ascii", "replace")),
                ((), {"encoding": "utf-8", "newline": ""}, TEXT.replace("\\n", "\\r\\n", 1)),
                (("r", -1, "utf-8", None, ""), {}, TEXT.replace("\\n", "\\r\\n", 1)),
            ]
            for args, kwargs, expected in cases:
                with text.open(*args, **kwargs) as f:
                    assert f.read() == expected, (args, kwargs)
            with text.open(mode="rb", buffering=0) as f:
                assert type(f) is io.FileIO
            assert failure((r / "missing").open)[0] == "FileNotFoundError"
            assert "open" in failure(lambda: text.open(mode="r", other=1))[1]
        """)


class ImportlibResourcesTest(FilesTestCase):

    def test_files_of_the_package(self):
        self.run_files("""
            import warnings
            for anchor in ("tarv_tools", tarv_tools):
                root = importlib.resources.files(anchor)
                assert type(root) is Files and str(root) == package_dir, root
                assert (root / "data.bin").read_bytes() == (r / "data.bin").read_bytes()
            assert importlib.resources.files("tarv_tools").joinpath("text.txt").read_text("utf-8").startswith("caf")
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                assert importlib.resources.read_text("tarv_tools", "text.txt").startswith("caf")
                assert importlib.resources.read_binary("tarv_tools", "data.bin").startswith(b"line one")
                assert importlib.resources.is_resource("tarv_tools", "data.bin")
                assert not importlib.resources.is_resource("tarv_tools", "sub")
                assert set(importlib.resources.contents("tarv_tools")) == set(os.listdir(package_dir))
        """)

    def test_as_file_yields_the_object(self):
        self.run_files("""
            data = r / "data.bin"
            with importlib.resources.as_file(data) as path:
                assert path is data
            sub = r / "sub"
            with importlib.resources.as_file(sub) as path:
                assert path is sub
            assert os.path.exists(package_dir + "/data.bin") and os.path.isdir(package_dir + "/sub")
            try:
                with importlib.resources.as_file(data):
                    raise KeyError("inside")
            except KeyError:
                pass
            else:
                raise AssertionError("exception suppressed")
        """)

    def test_registration_on_first_files_object(self):
        self.run_ok("""
            import importlib.resources, tarv_tools
            def registered():
                return [t.__name__ for t in importlib.resources.as_file.registry]
            reader = tarv_tools.__loader__.get_resource_reader("tarv_tools")
            assert "anneal_resource_reader_files" not in registered()
            reader.files()
            assert registered().count("anneal_resource_reader_files") == 1, registered()
            reader.files()
            assert registered().count("anneal_resource_reader_files") == 1, registered()
        """)

    def test_separate_importlib_resources_package(self):
        # Where the separate package is installed it gets the same
        # registration; its absence or a broken one changes nothing else.
        registering = ("import functools\n"
                       "@functools.singledispatch\n"
                       "def as_file(path):\n"
                       "    raise AssertionError('not registered')\n")
        cases = [
            ("registering", registering, True),
            ("no as_file", "", False),
            ("failing register", "class as_file:\n    def register(*a):\n        raise OSError\n", False),
            ("failing import", "raise ImportError('broken')\n", False),
        ]
        for name, source, registers in cases:
            with self.subTest(name):
                with open(os.path.join(self.dir, "importlib_resources.py"), "w") as f:
                    f.write(source)
                self.run_files(f"""
                    data = r / "data.bin"
                    with importlib.resources.as_file(data) as path:
                        assert path is data
                    if {registers}:
                        import importlib_resources
                        with importlib_resources.as_file(data) as path:
                            assert path is data
                """)


if __name__ == "__main__":
    unittest.main()
