"""The __compiled__ record."""

import os
import unittest

from tarvtest import LibraryTestCase


class CompiledInfoTest(LibraryTestCase):

    def test_fields_type_and_identity_across_reimport(self):
        self.install()
        out = self.run_ok("""
            import os, sys, tarv_tools
            c = tarv_tools.__compiled__
            assert len(c) == 14 and c[0:3] == (2, 6, 9) and c.releaselevel == "release"
            assert c.containing_dir == os.path.realpath(os.getcwd()), c.containing_dir
            assert (c.standalone, c.onefile, c.macos_bundle_mode, c.no_asserts,
                    c.no_docstrings, c.no_annotations) == (False,) * 6
            assert c.module is True and c.original_argv0 is None and c.main == "tarv_tools"
            t = type(c)
            assert t.__name__ == "__anneal_version__" and t.__module__ == "builtins"
            assert t.__doc__ == "__compiled__\\\\n\\\\nVersion information as a named tuple.", t.__doc__
            assert t.major.__doc__ == "Major release number"
            for make in (t, lambda: t.__new__(t, tuple(range(14))), lambda: t.__new__(t),
                         lambda: tuple.__new__(t, tuple(range(14)))):
                try:
                    make()
                except TypeError as e:
                    assert "__anneal_version__" in str(e), e
                    if make is t:
                        assert str(e) == "cannot create '__anneal_version__' instances", e
                else:
                    raise AssertionError("an instance was made")
            try:
                t.__new__(t, tuple(range(14)))
            except TypeError as e:
                assert str(e) == "cannot create '__anneal_version__' instances", e
            del sys.modules["tarv_tools"]
            import tarv_tools as again
            assert again.__compiled__ is c
            print(repr(c))
        """)
        here = os.path.realpath(self.dir)
        self.assertEqual(
            out,
            "__anneal_version__(major=2, minor=6, micro=9, releaselevel='release', "
            f"containing_dir={here!r}, standalone=False, onefile=False, "
            "macos_bundle_mode=False, no_asserts=False, no_docstrings=False, "
            "no_annotations=False, module=True, main='tarv_tools', original_argv0=None)\n")


if __name__ == "__main__":
    unittest.main()
