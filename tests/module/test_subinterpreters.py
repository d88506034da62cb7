"""The library keeps process-wide state for the main interpreter: other
interpreters get a clean ImportError, and the main one goes on working."""

import unittest

from tarvtest import LibraryTestCase


class SubinterpreterTest(LibraryTestCase):

    def test_refused_in_other_interpreters(self):
        self.install()
        for first in ("main", "sub"):
            with self.subTest(first):
                out = self.run_ok(f"""
                    import _xxsubinterpreters as interpreters
                    import sys
                    if {first!r} == "main":
                        import tarv_tools
                    outcomes = []
                    for isolated in (False, True):
                        interp = interpreters.create(isolated=isolated)
                        try:
                            interpreters.run_string(interp, "import tarv_tools")
                            outcomes.append("imported")
                        except interpreters.RunFailedError as exc:
                            outcomes.append(str(exc))
                        finally:
                            interpreters.destroy(interp)
                    sys.modules.pop("tarv_tools", None)
                    import tarv_tools
                    assert tarv_tools.__doc__.startswith("TARV Tools module."), tarv_tools.__doc__
                    print(outcomes)
                """)
                outcomes = eval(out)
                self.assertEqual(len(outcomes), 2)
                for outcome in outcomes:
                    self.assertRegex(outcome, r"ImportError\W*: module tarv_tools does not "
                                              r"support loading in subinterpreters$")

    def test_module_hook_leaves_other_interpreters_alone(self):
        # The one-shot hook sits in the module type, which every interpreter
        # shares; another interpreter's own start-up assigns module attributes
        # and must neither touch the main interpreter's objects (an isolated
        # one frees with an allocator of its own) nor use up the hook.
        self.install()
        cases = {
            "package gone": """
                del sys.modules["tarv_tools"], tarv_tools
                expected_file = None
            """,
            "file held by the dictionary alone": """
                expected_file = tarv_tools.__file__
                vars(tarv_tools)["__file__"] = "".join(["chan", "ged"])
            """,
        }
        in_other = (
            "import types\n"
            "m = types.ModuleType('m')\n"
            "m.__spec__ = 'kept'\n"
            "assert m.__spec__ == 'kept', m.__spec__\n"
            "m.value = 1\n"
            "del m.value\n")
        for case, setup in cases.items():
            for isolated in (True, False):
                with self.subTest(case, isolated=isolated):
                    out = self.run_ok(f"""
                        import _xxsubinterpreters as interpreters
                        import sys, textwrap, types
                        import tarv_tools
                        exec(textwrap.dedent({setup!r}))
                        interp = interpreters.create(isolated={isolated})
                        interpreters.run_string(interp, {in_other!r})
                        interpreters.destroy(interp)
                        # Still installed for the main interpreter.
                        other = types.ModuleType("other")
                        other.__spec__ = "swallowed"
                        assert other.__spec__ is None, other.__spec__
                        other.__spec__ = "kept"
                        assert other.__spec__ == "kept"
                        if expected_file is not None:
                            assert tarv_tools.__file__ == expected_file, tarv_tools.__file__
                        print("ok")
                    """)
                    self.assertEqual(out, "ok\n")


if __name__ == "__main__":
    unittest.main()
