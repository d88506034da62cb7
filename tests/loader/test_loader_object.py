"""The anneal_module_loader seen from Python: the object in sys.meta_path and
the package's __loader__, and the import protocol on the production table."""

import unittest

from tarvtest import LibraryTestCase


class LoaderObjectTest(LibraryTestCase):

    def test_meta_path_loader_and_package_loader(self):
        self.install()
        self.run_ok("""
            import sys, tarv_tools
            finder = sys.meta_path[2]
            loader = tarv_tools.__loader__
            kind = type(finder)
            assert kind.__name__ == "anneal_module_loader" and type(loader) is kind
            assert repr(finder) == "<anneal_module_loader>", repr(finder)
            assert repr(loader) == "<anneal_module_loader for 'tarv_tools'>", repr(loader)
            assert finder.__module__ == loader.__module__ == "__anneal__"
            assert (finder.name, finder.path) == (None, None)
            assert loader.name == "tarv_tools"
            assert loader.path == tarv_tools.__file__, (loader.path, tarv_tools.__file__)
            assert tarv_tools.__spec__.loader is loader
            for attribute in ("name", "path", "__module__"):
                try:
                    setattr(loader, attribute, "changed")
                except AttributeError:
                    pass
                else:
                    raise AssertionError(attribute + " can be set")
            try:
                kind()
            except TypeError:
                pass
            else:
                raise AssertionError("the type can be instantiated")
        """)

    def test_insertion_into_meta_path(self):
        cases = [
            ("default list", "", 2),
            ("longer list", "sys.meta_path.insert(0, Finder())", 2),
            # Start-up imports inspect, which needs the builtin importers.
            ("one entry", "import inspect; sys.meta_path[:] = [PathFinder]", 1),
        ]
        self.install()
        for name, setup, index in cases:
            with self.subTest(name):
                out = self.run_ok(f"""
                    import sys
                    from importlib.machinery import PathFinder
                    class Finder:
                        def find_spec(self, *args):
                            return None
                    {setup}
                    before = list(sys.meta_path)
                    import tarv_tools
                    added = [f for f in sys.meta_path if f not in before]
                    assert len(added) == 1, sys.meta_path
                    assert type(added[0]).__name__ == "anneal_module_loader"
                    print(sys.meta_path.index(added[0]))
                """)
                self.assertEqual(out, f"{index}\n")

    def test_reimport_keeps_one_loader(self):
        self.install()
        self.run_ok("""
            import sys
            import tarv_tools as first
            del sys.modules["tarv_tools"]
            import tarv_tools as second
            assert second is not first
            loaders = [f for f in sys.meta_path if type(f).__name__ == "anneal_module_loader"]
            assert len(loaders) == 1, sys.meta_path
            assert second.__loader__ is not first.__loader__
            assert second.__spec__.loader is second.__loader__
        """)


class ImportProtocolTest(LibraryTestCase):

    def test_find_spec_of_the_package(self):
        self.install()
        self.run_ok("""
            import sys, tarv_tools
            finder = sys.meta_path[2]
            kind = type(finder)
            spec = finder.find_spec("tarv_tools")
            assert spec.name == "tarv_tools" and spec.loader is kind, spec
            assert spec.origin == tarv_tools.__file__, spec.origin
            assert spec.submodule_search_locations == [], spec
            # A static method: the type answers as its instances do, with the
            # arguments the import system passes positionally or by keyword.
            for again in (kind.find_spec("tarv_tools", None, None),
                          finder.find_spec(fullname="tarv_tools", path=["x"]),
                          tarv_tools.__loader__.find_spec("tarv_tools", ["x"], tarv_tools)):
                assert (again.name, again.loader, again.origin) == (spec.name, kind, spec.origin)
        """)

    def test_find_spec_leaves_other_names_to_other_finders(self):
        self.install()
        self.run_ok("""
            import sys, tarv_tools
            finder = sys.meta_path[2]
            cases = [
                ("tarv_tools.missing", (tarv_tools.__path__, None)),
                ("tarv_tools.sub.module", ()),
                ("json", ()),
                ("json", (["/somewhere"], object())),
                ("Tarv_tools", ()),
                ("tarv_tools.", ()),
                ("tarv_tool", ()),
                ("tarv_tools\\0", ()),
                ("tarv_tools\\0.x", ()),
            ]
            for name, args in cases:
                assert finder.find_spec(name, *args) is None, repr(name)
        """)

    def test_argument_errors(self):
        self.install()
        self.run_ok("""
            import sys, tarv_tools
            finder = sys.meta_path[2]
            calls = [
                (lambda: finder.find_spec(b"tarv_tools"), ""),
                (lambda: finder.find_spec(None), ""),
                (lambda: finder.find_spec(), "find_spec"),
                (lambda: finder.find_spec("tarv_tools", None, None, None), "find_spec"),
                (lambda: finder.find_spec("tarv_tools", target=None), "find_spec"),
                (lambda: finder.create_module(), "create_module"),
                (lambda: finder.exec_module(), "exec_module"),
            ]
            for call, method in calls:
                try:
                    call()
                except TypeError as e:
                    assert method in str(e), (method, e)
                else:
                    raise AssertionError(f"no error for {method or 'a name that is no str'}")
        """)

    def test_create_module(self):
        self.install()
        self.run_ok("""
            import sys, types, tarv_tools
            finder = sys.meta_path[2]
            spec = finder.find_spec("tarv_tools")
            module = finder.create_module(spec)
            assert type(module) is types.ModuleType and module.__name__ == "tarv_tools"
            assert module is not tarv_tools and sys.modules["tarv_tools"] is tarv_tools
            class Named:
                name = "any.name"
            assert finder.create_module(spec=Named()).__name__ == "any.name"
            try:
                finder.create_module(object())
            except AttributeError:
                pass
            else:
                raise AssertionError("no AttributeError")
        """)

    def test_exec_module(self):
        self.install()
        self.run_ok("""
            import sys, types, tarv_tools
            finder = sys.meta_path[2]

            # Neither in the table nor frozen: nothing is loaded.
            module = types.ModuleType("tarv_no_such_module")
            assert finder.exec_module(module) is None
            assert "tarv_no_such_module" not in sys.modules

            # A frozen module of the interpreter.
            hello = finder.exec_module(types.ModuleType("__hello__"))
            assert hello is sys.modules["__hello__"] and hello.initialized is True

            # The package itself, into a module of the caller's.
            package = types.ModuleType("tarv_tools")
            assert finder.exec_module(module=package) is package
            assert sys.modules["tarv_tools"] is package
            assert package.__file__ == tarv_tools.__file__
            assert package.__spec__._initializing is False
            assert type(package.__loader__) is type(finder)

            for bad, error in ((object(), AttributeError), (types.ModuleType("x"), TypeError)):
                if error is TypeError:
                    bad.__name__ = 5
                try:
                    finder.exec_module(bad)
                except error:
                    pass
                else:
                    raise AssertionError(error)
        """)


if __name__ == "__main__":
    unittest.main()
