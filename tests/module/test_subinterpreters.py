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


if __name__ == "__main__":
    unittest.main()
