"""Start-up seen from Python: the package the import yields, the builtins
module's type, the one-shot module hook, re-imports."""

import os
import unittest

from tarvtest import LibraryTestCase


class PackageTest(LibraryTestCase):

    def test_package_attributes(self):
        self.install()
        out = self.run_ok("""
            import os, sys, tarv_tools as t
            here = os.path.realpath(os.getcwd())
            expected_file = os.path.join(here, "tarv_tools", "__init__.py")
            assert t.__file__ == expected_file, t.__file__
            assert t.__path__ == [os.path.join(here, "tarv_tools"), "/not_existing"], t.__path__
            assert t.__package__ == t.__name__ == "tarv_tools"
            assert t.__cached__ is None
            assert t.__builtins__ is vars(__import__("builtins"))
            spec = t.__spec__
            assert spec.origin == t.__file__ and spec.has_location
            assert spec.submodule_search_locations is t.__path__
            assert spec.loader is t.__loader__
            assert repr(t.__loader__) == "<anneal_module_loader for 'tarv_tools'>"
            print(t.__doc__, end="")
        """)
        lines = out.split("\n")
        self.assertEqual(lines[:3], ["TARV Tools module.", "", "Authors:"])
        self.assertRegex(lines[3], r"^    \S.* \(\S+@\S+\)$")
        self.assertEqual(lines[4:], [""])

    def test_library_reached_through_symbolic_links(self):
        store = os.path.join(self.dir, "store")
        os.makedirs(store)
        target = self.install("store")
        app = os.path.join(self.dir, "app")
        os.makedirs(os.path.join(app, "tarv_tools", "tool"))
        with open(os.path.join(app, "tarv_tools", "tool", "__init__.py"), "w") as f:
            f.write("VALUE = 'beside the link'\n")
        os.symlink(target, os.path.join(app, os.path.basename(target)))
        os.symlink(app, os.path.join(self.dir, "linked_app"))
        for entry in ("app", "linked_app"):
            with self.subTest(entry):
                directory = os.path.join(os.path.realpath(self.dir), entry)
                out = self.run_json(f"""
                    import json, sys
                    sys.path.insert(0, {directory!r})
                    import tarv_tools, tarv_tools.tool
                    print(json.dumps([tarv_tools.__file__, tarv_tools.__path__[0],
                                      tarv_tools.__compiled__.containing_dir,
                                      tarv_tools.tool.VALUE]))
                """)
                self.assertEqual(out, [os.path.join(directory, "tarv_tools", "__init__.py"),
                                       os.path.join(directory, "tarv_tools"), directory,
                                       "beside the link"])

    def test_environment_variable_names_second_path_entry(self):
        self.install()
        extra = os.path.join(self.dir, "extra")
        os.makedirs(os.path.join(extra, "tool"))
        with open(os.path.join(extra, "tool", "__init__.py"), "w") as f:
            f.write("VALUE = 42\n")
        out = self.run_ok("""
            import tarv_tools, tarv_tools.tool
            print(tarv_tools.__path__[1], tarv_tools.tool.VALUE)
        """, env={"ANNEAL_PACKAGE_tarv_tools": extra})
        self.assertEqual(out, f"{extra} 42\n")

    def test_builtins_module_type(self):
        self.install()
        self.run_ok("""
            import builtins, types, tarv_tools
            assert type(builtins).__name__ == "compiled_module", type(builtins)
            assert isinstance(builtins, types.ModuleType)
            assert type(builtins).__base__ is types.ModuleType
            builtins.extra_name = 1
            assert extra_name == 1
            del builtins.extra_name
            assert not hasattr(builtins, "extra_name")
        """)

    def test_builtins_module_found_whatever_sys_modules_holds(self):
        self.install()
        substitutes = {
            "namespace": "types.SimpleNamespace(x=1)",
            "other module": "types.ModuleType('builtins')",
            "removed": None,
        }
        for name, substitute in substitutes.items():
            with self.subTest(name):
                out = self.run_ok(f"""
                    import builtins, gc, inspect, sys, types
                    real = builtins
                    substitute = {substitute}
                    if substitute is None:
                        del sys.modules["builtins"]
                    else:
                        sys.modules["builtins"] = substitute
                    kind = type(substitute)
                    import tarv_tools
                    gc.collect()
                    assert type(real).__name__ == "compiled_module", type(real)
                    assert type(substitute) is kind, type(substitute)
                    assert tarv_tools.__builtins__ is vars(real)
                    assert sys.modules.get("builtins") is substitute
                    # The real module's assignments still reach the library.
                    with open("data.txt", "w") as f:
                        f.write("x")
                    seen = []
                    io_open = real.open
                    real.open = lambda *args, **kwargs: seen.append(args) or io_open(*args, **kwargs)
                    assert tarv_tools.__loader__.get_data("data.txt") == b"x"
                    assert seen == [("data.txt", "rb", 0)], seen
                    print("ok")
                """)
                self.assertEqual(out, "ok\n")

    def test_second_copy_takes_over_the_builtins_module_and_both_caches_follow(self):
        self.install()
        self.install("parent")
        with open(os.path.join(self.dir, "parent", "__init__.py"), "w"):
            pass
        out = self.run_ok("""
            import builtins, io
            import tarv_tools as first
            first_type = type(builtins)
            import parent.tarv_tools as second
            assert type(builtins) is not first_type
            assert type(builtins).__name__ == "compiled_module"
            with open("data.txt", "w") as f:
                f.write("x")
            for package in (first, second):     # fills both caches
                assert package.__loader__.get_data("data.txt") == b"x"
            seen = []
            builtins.open = lambda *args, **kwargs: seen.append(args) or io.open(*args, **kwargs)
            for package in (first, second):
                assert package.__loader__.get_data("data.txt") == b"x"
            del builtins.open
            assert not hasattr(builtins, "open")
            print(len(seen))
        """)
        self.assertEqual(out, "2\n")

    def test_import_refused_when_the_builtins_module_cannot_be_had(self):
        self.install()
        # Nothing left to reach the real builtins module by: the import fails
        # cleanly and prepares nothing, and succeeds once it is back.
        out = self.run_ok("""
            import builtins, inspect, sys, types
            real = builtins
            saved = dict(vars(real))
            def wrap(function):
                return lambda *args, **kwargs: function(*args, **kwargs)
            for key, value in saved.items():
                if getattr(value, "__self__", None) is real:
                    vars(real)[key] = wrap(value)
            sys.modules["builtins"] = types.SimpleNamespace()
            try:
                import tarv_tools
            except ImportError as e:
                print(type(e).__name__, e)
            vars(real).update(saved)
            sys.modules["builtins"] = real
            print(type(real).__name__, "tarv_tools" in sys.modules)
            import tarv_tools
            print(type(real).__name__)
        """)
        self.assertEqual(out, "ImportError cannot find the interpreter's builtins module\n"
                              "module False\ncompiled_module\n")

    def test_builtins_cache_follows_the_builtins_module_alone(self):
        self.install()
        data_file = os.path.join(self.dir, "data.bin")
        with open(data_file, "wb") as f:
            f.write(b"payload")
        out = self.run_ok(f"""
            import builtins, tarv_tools
            compiled_module = type(builtins)
            class Sub(compiled_module):
                pass
            def fake_open(*args, **kwargs):
                raise AssertionError("the library called a foreign open")
            results = []
            for other in (compiled_module("other"), Sub("sub")):
                other.open = fake_open
                other.print = fake_open
                results.append(tarv_tools.__loader__.get_data({data_file!r}))
            seen = []
            builtins.open = lambda *args, **kwargs: seen.append(args) or io_open(*args, **kwargs)
            import io
            io_open = io.open
            results.append(tarv_tools.__loader__.get_data({data_file!r}))
            print(results, len(seen))
        """)
        self.assertEqual(out, "[b'payload', b'payload', b'payload'] 1\n")

    def test_existing_builtins_entry_is_kept(self):
        self.install()
        # An import hook that hands the module a __builtins__ of its own
        # before its body runs.
        self.run_ok("""
            import importlib.machinery as m, sys
            marker = dict(vars(__import__("builtins")))
            class Loader(m.ExtensionFileLoader):
                def exec_module(self, module):
                    module.__builtins__ = marker
                    super().exec_module(module)
            spec = m.PathFinder.find_spec("tarv_tools")
            spec.loader = Loader(spec.name, spec.origin)
            import importlib.util
            module = importlib.util.module_from_spec(spec)
            sys.modules["tarv_tools"] = module
            spec.loader.exec_module(module)
            assert module.__builtins__ is marker
        """)

    def test_reimport_runs_body_not_preparation(self):
        self.install()
        self.run_ok("""
            import builtins, sys
            import tarv_tools as first
            record = first.__compiled__
            del sys.modules["tarv_tools"]
            import tarv_tools as second
            assert second is not first
            assert second.__compiled__ is record
            assert second.__file__ == first.__file__
            assert second.__path__ == first.__path__ and second.__path__ is not first.__path__
            assert second.__spec__ is not first.__spec__
            assert type(builtins).__name__ == "compiled_module"
        """)

    def test_execution_started_inside_the_body_completes_both_modules(self):
        self.install()
        # os.environ.get runs inside the body; from there the package is
        # executed again, through the import system or directly.
        starts = {
            "re-import": """
                outer = sys.modules.pop("tarv_tools")
                import tarv_tools as inner
                sys.modules["tarv_tools"] = outer
            """,
            "another module object": """
                inner = _imp.create_dynamic(spec)
                _imp.exec_dynamic(inner)
            """,
        }
        for name, start in starts.items():
            with self.subTest(name):
                out = self.run_ok(f"""
                    import _imp, importlib.machinery as m, os, sys, textwrap
                    spec = m.PathFinder.find_spec("tarv_tools")
                    started = []
                    class Environ(dict):
                        def get(self, key, default=None):
                            if not started:
                                started.append(True)
                                exec(textwrap.dedent({start!r}), globals())
                            return default
                    os.environ = Environ()
                    import tarv_tools as outer
                    assert inner is not outer
                    for module in (outer, inner):
                        spec = module.__spec__
                        assert module.__file__ == spec.origin, (module.__file__, spec.origin)
                        assert module.__path__[1] == "/not_existing", module.__path__
                        assert spec.submodule_search_locations is module.__path__
                        assert spec.has_location and module.__cached__ is None
                    assert outer.__spec__ is not inner.__spec__
                    assert outer.__path__ is not inner.__path__
                    print("ok")
                """)
                self.assertEqual(out, "ok\n")

    def test_body_failure_raises_from_module_frame_and_removes_package(self):
        self.install()
        out = self.run_ok("""
            import os, sys, traceback
            class Environ(dict):
                def get(self, *args):
                    raise LookupError("no environment today")
            os.environ = Environ()
            try:
                import tarv_tools
            except LookupError as e:
                entries = traceback.extract_tb(e.__traceback__)
                names = [(entry.name, entry.lineno) for entry in entries]
                module_entry = names.index(("<module tarv_tools>", 1))
                assert names[module_entry + 1][0] == "get", names
                assert entries[module_entry].filename == os.path.join(
                    os.path.realpath(os.getcwd()), "tarv_tools", "__init__.py")
                print("raised", e)
            print("tarv_tools" in sys.modules)
        """)
        self.assertEqual(out, "raised no environment today\nFalse\n")


class ModuleHookTest(LibraryTestCase):

    def test_first_module_assignment_restores_file_and_slot(self):
        self.install()
        self.run_ok("""
            import types, tarv_tools
            original = tarv_tools.__file__
            vars(tarv_tools)["__file__"] = "changed"   # no setattr: the hook stays
            other = types.ModuleType("other")
            other.__spec__ = "swallowed"
            assert other.__spec__ is None, other.__spec__
            assert tarv_tools.__file__ == original
            other.__spec__ = "kept"                      # the hook is gone
            assert other.__spec__ == "kept"
            vars(tarv_tools)["__file__"] = "changed again"
            other.x = 1
            assert tarv_tools.__file__ == "changed again"
        """)

    def test_other_assignment_goes_through(self):
        self.install()
        self.run_ok("""
            import types, tarv_tools
            m = types.ModuleType("m")
            m.value = 3
            assert m.value == 3
            del m.value
            assert not hasattr(m, "value")
        """)

    def test_second_execution_does_not_save_the_hook(self):
        self.install()
        # Two executions with no module assignment in between; afterwards
        # assignments must still work (a hook saved as its own slot recurses).
        self.run_ok("""
            import _imp, importlib.machinery as m, types
            spec = m.PathFinder.find_spec("tarv_tools")
            first = _imp.create_dynamic(spec)
            _imp.exec_dynamic(first)
            second = _imp.create_dynamic(spec)
            _imp.exec_dynamic(second)
            x = types.ModuleType("x")
            x.__spec__ = "swallowed"
            x.a = 1
            x.b = 2
            assert (x.__spec__, x.a, x.b) == (None, 1, 2)
        """)


if __name__ == "__main__":
    unittest.main()
