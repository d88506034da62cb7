"""Tests of the leak filter of check.py on records valgrind printed for the
fixture library with a block of 4242 bytes deliberately leaked in its
execution slot (leak_records.txt, the repository's path replaced by @ROOT@):
the leak is the library's; the interpreter's own blocks lost at exit, though
the library's frames stand in their stacks, are not."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check  # noqa: E402

ROOT = "/src/tarv_tools"
LIBRARY = "/app/tarv_tools.cpython-312-x86_64-linux-gnu.so"
DELIBERATE_FRAME = "(@ROOT@/module/init.cc:211)"


def records():
    with open(os.path.join(HERE, "leak_records.txt")) as f:
        return f.read()


class LeakFilterTest(unittest.TestCase):
    def test_only_the_deliberate_leak_is_the_librarys(self):
        report = records().replace("@ROOT@", ROOT)
        self.assertEqual(len(list(check.LOSS.finditer(report))), 5)
        leaks = check.library_leaks(report, LIBRARY, [ROOT])
        self.assertEqual(len(leaks), 1)
        self.assertIn("4,242 bytes in 1 blocks are definitely lost", leaks[0])

    def test_where_the_library_frame_is_found(self):
        deliberate = next(check.LOSS.finditer(records())).group(0)
        self.assertIn(DELIBERATE_FRAME, deliberate)
        cases = [
            # (the deliberate record's library frame, roots, library, is the library's)
            (DELIBERATE_FRAME.replace("@ROOT@", ROOT), [ROOT], LIBRARY, True),
            (DELIBERATE_FRAME.replace("@ROOT@", ROOT), [ROOT + "/build"], LIBRARY, False),
            (DELIBERATE_FRAME.replace("@ROOT@", ROOT + "/build/gen"), [ROOT + "/build"], LIBRARY, True),
            # A library without debug information: named by its object.
            (f"(in {LIBRARY})", [ROOT], LIBRARY, True),
            (f"(in {LIBRARY})", [ROOT], "/elsewhere/tarv_tools.so", False),
            # A relative source path belongs to another object, wherever
            # the check runs.
            ("(module/init.cc:211)", [os.getcwd()], LIBRARY, False),
        ]
        for frame, roots, library, expected in cases:
            with self.subTest(frame=frame, roots=roots, library=library):
                record = deliberate.replace(DELIBERATE_FRAME, frame).replace("@ROOT@", ROOT)
                self.assertEqual(check.is_library_leak(record, library, roots), expected)


if __name__ == "__main__":
    unittest.main()
