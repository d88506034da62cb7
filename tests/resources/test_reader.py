"""The resource reader that the package's loader hands out: lookup by module
name, resource paths below the package's directory, unbuffered opening."""

import os
import textwrap
import unittest

from tarvtest import LibraryTestCase

PRELUDE = """
import io, os, tarv_tools
here = os.path.realpath(os.getcwd())
package_dir = os.path.join(here, "tarv_tools")
loader = tarv_tools.__loader__

def failure(action):
    try:
        action()
    except Exception as e:
        return type(e).__name__, str(e)
    raise AssertionError("no exception")
"""


class ReaderTest(LibraryTestCase):

    def run_reader(self, body, **kwargs):
        return self.run_ok(PRELUDE + textwrap.dedent(body), **kwargs)

    def setUp(self):
        super().setUp()
        self.install()
        os.makedirs(os.path.join(self.dir, "tarv_tools", "sub"))
        with open(os.path.join(self.dir, "tarv_tools", "data.json"), "wb") as f:
            f.write(b'{"a": 1}\r\n\x00\xff')

    def test_reader_object(self):
        self.run_reader("""
            r = loader.get_resource_reader("tarv_tools")
            assert repr(r) == "<anneal_resource_reader for 'tarv_tools'>", repr(r)
            assert loader.get_resource_reader(module="tarv_tools") is not r
            kind = type(r)
            assert kind.__name__ == "anneal_resource_reader"
            assert failure(kind)[0] == "TypeError"
            assert failure(lambda: type("Sub", (kind,), {}))[0] == "TypeError"
            assert failure(lambda: setattr(r, "entry", 1))[0] == "AttributeError"
        """)

    def test_unhandled_module_names(self):
        self.run_reader("""
            # Exact, case-sensitive names only; an embedded NUL must not stop
            # the comparison early.
            for name in ("tarv_tools.missing", "Tarv_tools", "tarv_tools.", "tarv_tool",
                         "tarv_tools\\0x", ""):
                got = failure(lambda: loader.get_resource_reader(name))
                expected = ("RuntimeError", "Requested resource reader for unhandled module " + name)
                assert got == expected, (name, got)
            assert failure(lambda: loader.get_resource_reader(b"tarv_tools"))[0] == "TypeError"
        """)

    def test_resource_paths(self):
        # The package's own directory, whatever __path__ or the environment
        # variable say; names are neither checked nor normalised.
        extra = os.path.join(self.dir, "extra")
        os.makedirs(extra)
        self.run_reader("""
            r = loader.get_resource_reader("tarv_tools")
            assert tarv_tools.__path__[1] == os.environ["ANNEAL_PACKAGE_tarv_tools"]
            cases = [
                ("data.json", package_dir + "/data.json"),
                ("missing.txt", package_dir + "/missing.txt"),
                ("sub/x.txt", package_dir + "/sub/x.txt"),
                ("a\\\\b", package_dir + "/a\\\\b"),
                ("", package_dir + "/"),
            ]
            for name, expected in cases:
                assert r.resource_path(name) == expected, (name, r.resource_path(name))
            assert r.resource_path(filename="data.json") == package_dir + "/data.json"
            assert str(r.files()) == package_dir
            for bad in (5, None, b"data.json"):
                assert failure(lambda: r.resource_path(bad))[0] == "TypeError", bad
                assert failure(lambda: r.open_resource(bad))[0] == "TypeError", bad
            assert "resource_path" in failure(lambda: r.resource_path())[1]
            assert "open_resource" in failure(lambda: r.open_resource("a", "b"))[1]
        """, env={"ANNEAL_PACKAGE_tarv_tools": extra})

    def test_open_resource(self):
        self.run_reader("""
            r = loader.get_resource_reader("tarv_tools")
            with r.open_resource("data.json") as f:
                assert type(f) is io.FileIO and f.mode == "rb", f
                assert f.read() == b'{"a": 1}\\r\\n\\x00\\xff'
            with r.open_resource(filename="data.json") as f:
                assert f.name == package_dir + "/data.json"
            cases = [("missing.json", "FileNotFoundError"), ("sub", "IsADirectoryError"),
                     ("data.json/x", "NotADirectoryError")]
            for name, error in cases:
                assert failure(lambda: r.open_resource(name))[0] == error, name
        """)

    def test_files_root(self):
        self.run_reader("""
            root = loader.get_resource_reader("tarv_tools").files()
            assert type(root).__name__ == "anneal_resource_reader_files"
            assert str(root) == package_dir, str(root)
            assert repr(root) == "<anneal_resource_reader_files for package 'tarv_tools' file ''>"
        """)


class ParentPackageReaderTest(LibraryTestCase):
    """Imported as parent.tarv_tools, the package's table entry carries the
    qualified name."""

    def test_qualified_name(self):
        self.install("parent")
        with open(os.path.join(self.dir, "parent", "__init__.py"), "w"):
            pass
        self.run_ok("""
            import parent.tarv_tools as package
            loader = package.__loader__
            try:
                loader.get_resource_reader("tarv_tools")
            except RuntimeError as e:
                assert str(e) == "Requested resource reader for unhandled module tarv_tools", e
            else:
                raise AssertionError("served the unqualified name")
            r = loader.get_resource_reader("parent.tarv_tools")
            assert repr(r) == "<anneal_resource_reader for 'parent.tarv_tools'>", repr(r)
            assert r.resource_path("x") == str(r.files()) + "/x"
        """)


if __name__ == "__main__":
    unittest.main()
