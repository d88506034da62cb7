"""The library inside a parent package, as a.b.tarv_tools from D/a/b/: names
carry the parent, paths lie below D/a/b, where the library is."""

import os
import unittest

from tarvtest import LibraryTestCase


class ParentPackagePathsTest(LibraryTestCase):

    variant = "loader_table"

    def setUp(self):
        super().setUp()
        self.install(os.path.join("a", "b"))
        for package in ("a", os.path.join("a", "b")):
            with open(os.path.join(self.dir, package, "__init__.py"), "w"):
                pass
        self.package_dir = os.path.join(os.path.realpath(self.dir), "a", "b", "tarv_tools")
        os.makedirs(self.package_dir)
        with open(os.path.join(self.package_dir, "data.txt"), "w") as f:
            f.write("resource text")

    def test_paths_name_the_existing_directory(self):
        out = self.run_ok("""
            import importlib.resources, sys
            import a.b.tarv_tools as package
            import a.b.tarv_tools.bc_pkg as bc_pkg
            print(package.__loader__.path)
            print(sys.meta_path[2].find_spec("a.b.tarv_tools").origin)
            print(package.__file__)
            print(bc_pkg.__file__, bc_pkg.__path__)
            print(importlib.resources.files("a.b.tarv_tools").joinpath("data.txt").read_text())
            print(package.__loader__.get_resource_reader("a.b.tarv_tools").resource_path("data.txt"))
            print(repr(package.__loader__), package.__spec__.name)
        """)
        d = self.package_dir
        self.assertEqual(out.splitlines(), [
            f"{d}/__init__.py",
            f"{d}/__init__.py",
            f"{d}/__init__.py",
            f"{d}/bc_pkg/__init__.py ['{d}/bc_pkg']",
            "resource text",
            f"{d}/data.txt",
            "<anneal_module_loader for 'a.b.tarv_tools'> a.b.tarv_tools",
        ])

    def test_path_hook_claims_the_package_directory(self):
        out = self.run_ok(f"""
            import sys
            import a.b.tarv_tools
            hook = sys.path_hooks[0]
            print(repr(hook({self.package_dir!r})))
            try:
                hook({os.path.join(self.dir, "a", "b", "a", "b", "tarv_tools")!r})
            except ImportError:
                print("refused")
        """)
        self.assertEqual(out.splitlines(), [
            "<anneal_module_loader for 'a.b.tarv_tools'>", "refused"])

    def test_top_level_import_is_unchanged(self):
        self.install()
        out = self.run_ok("""
            import os, tarv_tools
            import tarv_tools.bc_pkg as bc_pkg
            print(tarv_tools.__loader__.path == os.path.join(os.getcwd(), "tarv_tools", "__init__.py"))
            print(bc_pkg.__file__ == os.path.join(os.getcwd(), "tarv_tools", "bc_pkg", "__init__.py"))
        """, cwd=os.path.realpath(self.dir))
        self.assertEqual(out, "True\nTrue\n")


if __name__ == "__main__":
    unittest.main()
