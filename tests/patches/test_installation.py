"""How the patches are installed: once per process, in a process of their
own each, also when the library runs again (under another name, as a copy,
on another thread) while it installs them or after; a failed import of
inspect or types ends the process."""

import os
import shutil
import textwrap
import unittest

from tarvtest import LIBRARY_NAME, LibraryTestCase, fixture_dir


class InstallationTest(LibraryTestCase):

    def setUp(self):
        super().setUp()
        shutil.copyfile(os.path.join(fixture_dir(), LIBRARY_NAME),
                        os.path.join(self.dir, LIBRARY_NAME))

    def test_failed_import_prints_the_error_and_exits(self):
        # types needs inspect imported first: inspect itself imports types.
        cases = [("inspect", ""), ("types", "import inspect\n")]
        for module, before in cases:
            with self.subTest(module):
                result = self.run_python(before + textwrap.dedent(f"""
                    import atexit, sys
                    atexit.register(lambda: print("atexit ran", flush=True))
                    sys.modules[{module!r}] = None
                    import tarv_tools
                    print("imported")
                """))
                self.assertEqual(result.returncode, 1, result)
                self.assertEqual(result.stdout, "atexit ran\n")
                self.assertIn(f"ModuleNotFoundError: import of {module} halted; None in sys.modules",
                              result.stderr)

    def test_installed_once_per_process(self):
        answer = self.run_json("""
            import inspect, json, sys, types
            import tarv_tools._fixture as fx
            first = (inspect.getgeneratorstate, inspect.getcoroutinestate, types.coroutine,
                     sys._getframemodulename, types._GeneratorWrapper,
                     inspect._get_code_position)
            for name in [n for n in sys.modules if n.startswith("tarv_tools")]:
                del sys.modules[name]
            import tarv_tools._fixture as fx2
            second = (inspect.getgeneratorstate, inspect.getcoroutinestate, types.coroutine,
                      sys._getframemodulename, types._GeneratorWrapper,
                      inspect._get_code_position)
            print(json.dumps([fx2 is not fx, [a is b for a, b in zip(first, second)],
                              type(fx2.add) == types.FunctionType,
                              type(fx.add) != types.FunctionType,
                              inspect.getgeneratorstate(fx2.countdown(1))]))
        """)
        self.assertEqual(answer, [True, [True] * 6, True, False, "GEN_CREATED"])

    def test_module_of_the_snippets_name_is_left_as_it_was(self):
        answer = self.run_json("""
            import json, sys, types
            taken = types.ModuleType("anneal_types_patch")
            sys.modules["anneal_types_patch"] = taken
            import tarv_tools
            print(json.dumps([sys.modules["anneal_types_patch"] is taken, sorted(vars(taken)),
                              types._GeneratorWrapper.__name__]))
        """)
        self.assertEqual(answer, [True, ["__doc__", "__loader__", "__name__", "__package__",
                                         "__spec__"], "GeneratorWrapperEnhanced"])

    def test_conditional_replacements_leave_other_callables(self):
        answer = self.run_json("""
            import functools, inspect, json, sys, types
            state = functools.partial(inspect.getgeneratorstate)
            coroutine_state = functools.partial(inspect.getcoroutinestate)
            decorator = functools.partial(types.coroutine)
            inspect.getgeneratorstate = state
            inspect.getcoroutinestate = coroutine_state
            types.coroutine = decorator
            import tarv_tools._fixture as fx
            def gen():
                yield
            print(json.dumps([inspect.getgeneratorstate is not state,
                              inspect.getcoroutinestate is coroutine_state,
                              types.coroutine is decorator,
                              inspect.getgeneratorstate(gen()),
                              inspect.getgeneratorstate(fx.countdown(1))]))
        """)
        self.assertEqual(answer, [True, True, True, "GEN_CREATED", "GEN_CREATED"])

    def test_failing_snippet_is_reported_and_the_rest_installed(self):
        answer = self.run_json("""
            import inspect, json, sys, types
            seen = []
            sys.unraisablehook = lambda u: seen.append(
                [type(u.exc_value).__name__, str(u.exc_value), u.object])
            del types._GeneratorWrapper
            code_position = inspect._get_code_position
            import tarv_tools._fixture as fx
            print(json.dumps([seen, "anneal_types_patch" in sys.modules,
                              inspect._get_code_position is code_position,
                              fx.module_name(0),
                              type(sys._getframemodulename).__name__]))
        """)
        self.assertEqual(answer, [
            [["AttributeError", "module 'types' has no attribute '_GeneratorWrapper'",
              "anneal_types_patch"]],
            False, True, "tarv_tools._fixture", "builtin_function_or_method"])

    def test_missing_saved_function_fails_the_delegated_call(self):
        answer = self.run_json("""
            import inspect, json
            del inspect.getgeneratorstate
            import tarv_tools._fixture as fx
            def gen():
                yield
            try:
                inspect.getgeneratorstate(gen())
            except AttributeError as exc:
                error = str(exc)
            print(json.dumps([inspect.getgeneratorstate(fx.countdown(1)), error]))
        """)
        self.assertEqual(answer, ["GEN_CREATED",
                                  "module 'inspect' has no attribute 'getgeneratorstate'"])


class TwoCopiesTest(LibraryTestCase):
    """The fixture library twice in one process: as tarv_tools and, from
    another file, as parent.tarv_tools."""

    def setUp(self):
        super().setUp()
        library = os.path.join(fixture_dir(), LIBRARY_NAME)
        shutil.copyfile(library, os.path.join(self.dir, LIBRARY_NAME))
        os.makedirs(os.path.join(self.dir, "parent"))
        shutil.copyfile(library, os.path.join(self.dir, "parent", LIBRARY_NAME))
        with open(os.path.join(self.dir, "parent", "__init__.py"), "w"):
            pass

    prelude = """
import inspect, json, sys, types
import tarv_tools._fixture as a
first = [inspect.getgeneratorstate, inspect.getcoroutinestate, types.coroutine,
         sys._getframemodulename]
import parent.tarv_tools._fixture as b
second = [inspect.getgeneratorstate, inspect.getcoroutinestate, types.coroutine,
          sys._getframemodulename]
"""

    def test_both_copies_are_distinct(self):
        answer = self.run_json("""
            print(json.dumps([a.__name__, b.__name__, type(a.add) is type(b.add),
                              [x is y for x, y in zip(first, second)]]))
        """)
        # The second copy finds the patches installed and leaves them.
        self.assertEqual(answer, ["tarv_tools._fixture", "parent.tarv_tools._fixture", False,
                                  [True, True, True, True]])

    def test_type_comparisons_chain(self):
        answer = self.run_json("""
            results = []
            for mod in (a, b):
                g, c, ag = mod.countdown(1), mod.ready(1), mod.ticks(1)
                pairs = [(mod.add, types.FunctionType), (mod.Box(1).get, types.MethodType),
                         (g, types.GeneratorType), (c, types.CoroutineType),
                         (ag, types.AsyncGeneratorType)]
                results.append([[type(x) == t, t == type(x), type(x) != t, t != type(x)]
                                for x, t in pairs])
                results.append([type(x) == types.FunctionType for x, _ in pairs[1:]])
                results.append(type(mod.call(sys._getframe)) == types.FrameType)
                c.close()
            # Both map to the function type, so they compare equal.
            results.append(type(a.add) == type(b.add))
            try:
                type(a.add) < type(b.add)
            except TypeError:
                results.append("ordering raises")
            print(json.dumps(results))
        """)
        per_copy = [[[True, True, False, False]] * 5, [False] * 4, False]
        self.assertEqual(answer, per_copy + per_copy + [True, "ordering raises"])

    def test_states_and_frame_names_chain(self):
        answer = self.run_json("""
            events = []
            sys.addaudithook(lambda e, args: events.append(args[0])
                             if e == "sys._getframemodulename" else None)
            results = []
            for mod in (a, b):
                g = mod.countdown(2)
                states = [inspect.getgeneratorstate(g)]
                next(g)
                states.append(inspect.getgeneratorstate(g))
                g.close()
                states.append(inspect.getgeneratorstate(g))
                g = mod.observe(lambda: inspect.getgeneratorstate(g))
                states.append(next(g))
                results.append(states)
            for action in (lambda: a.module_name(0), lambda: b.module_name(0),
                           lambda: a.call(b.module_name, 1), lambda: b.call(a.module_name, 1),
                           lambda: b.call(a.module_name, 2)):
                del events[:]
                results.append([action(), events[:]])
            print(json.dumps(results))
        """)
        states = ["GEN_CREATED", "GEN_SUSPENDED", "GEN_CLOSED", "GEN_RUNNING"]
        self.assertEqual(answer, [
            states, states,
            ["tarv_tools._fixture", [0]],
            ["parent.tarv_tools._fixture", [0]],
            ["tarv_tools._fixture", [1]],
            ["parent.tarv_tools._fixture", [1]],
            ["__main__", [2]],
        ])


class ReentrantInstallationTest(LibraryTestCase):
    """The library's start-up run again while the first one imports inspect:
    the same file under another name, a copy of it, or the same file on a
    second thread. The first installation is the only one, and nothing ends
    up delegating to a replacement."""

    def setUp(self):
        super().setUp()
        library = os.path.join(fixture_dir(), LIBRARY_NAME)
        shutil.copyfile(library, os.path.join(self.dir, LIBRARY_NAME))
        os.makedirs(os.path.join(self.dir, "parent"))
        shutil.copyfile(library, os.path.join(self.dir, "parent", LIBRARY_NAME))
        with open(os.path.join(self.dir, "parent", "__init__.py"), "w"):
            pass

    # Each runs the other execution when the first one imports inspect, and
    # keeps its module.
    loaders = {
        "same file, other name": """
            def load_other():
                spec = importlib.util.spec_from_file_location(
                    "other.tarv_tools", os.path.abspath(LIBRARY_NAME))
                others.append(importlib.util.module_from_spec(spec))
                try:
                    spec.loader.exec_module(others[-1])
                except ImportError as exc:
                    refused.append(str(exc))
        """,
        "copy as parent.tarv_tools": """
            def load_other():
                others.append(importlib.import_module("parent.tarv_tools"))
        """,
        "same file, second thread": """
            def load_other():
                def run():
                    spec = importlib.util.spec_from_file_location(
                        "other.tarv_tools", os.path.abspath(LIBRARY_NAME))
                    others.append(importlib.util.module_from_spec(spec))
                    try:
                        spec.loader.exec_module(others[-1])
                    except ImportError as exc:
                        refused.append(str(exc))
                thread = threading.Thread(target=run)
                thread.start()
                thread.join()
        """,
    }

    script = """
        import builtins, collections, enum, importlib, importlib.util, json, os, sys
        import sysconfig, threading
        LIBRARY_NAME = "tarv_tools" + sysconfig.get_config_var("EXT_SUFFIX")
        others = []
        refused = []
        {loader}
        real_import = builtins.__import__
        seen = []
        def hook(name, *args, **kwargs):
            if name == "inspect" and not seen and "inspect" not in sys.modules:
                seen.append(name)
                load_other()
                seen.append(sys.modules.get("inspect"))
            return real_import(name, *args, **kwargs)
        builtins.__import__ = hook
        import tarv_tools
        builtins.__import__ = real_import
        import inspect, types

        def gen():
            yield
        results = []
        for action in (lambda: inspect.getgeneratorstate(gen()),
                       lambda: types.coroutine(gen).__name__,
                       lambda: sys._getframemodulename(),
                       lambda: collections.namedtuple("Point", "x").__module__,
                       lambda: enum.Enum("Colour", "RED").__module__):
            try:
                results.append(action())
            except RecursionError:
                results.append("RecursionError")
        # The other execution, inside the first one's installation, installed
        # nothing; the first one installed once. The same library file is
        # refused while its first import prepares the interpreter.
        untouched = seen[1] is None or type(seen[1].getgeneratorstate) is types.FunctionType
        print(json.dumps([len(others), len(refused), untouched,
                          type(inspect.getgeneratorstate).__name__,
                          type(sys._getframemodulename).__name__, results]))
    """

    def test_installed_once_and_never_delegating_to_itself(self):
        for label, loader in self.loaders.items():
            with self.subTest(label):
                code = textwrap.dedent(self.script).format(
                    loader=textwrap.indent(textwrap.dedent(loader), "        ").strip())
                answer = self.run_json(code)
                self.assertEqual(answer, [
                    1, 0 if label.startswith("copy") else 1, True,
                    "builtin_function_or_method", "builtin_function_or_method",
                    ["GEN_CREATED", "gen", "__main__", "__main__", "__main__"]])


if __name__ == "__main__":
    unittest.main()
