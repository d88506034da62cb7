"""Tests of build/snippettool.py: the generated C++ holds the source and the
marshal data of exactly what compiling the source gives."""

import importlib.util
import marshal
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = pathlib.Path(os.environ.get("TARV_SOURCE_DIR") or pathlib.Path(__file__).resolve().parents[2])
SNIPPETTOOL = SOURCE_DIR / "build" / "snippettool.py"

SOURCE = '''import sys
class Made:
    """text with "quotes", a \\\\ and an é"""
    def method(self, x):
        return x + 1
name = __name__
'''


def run_tool(out, *paths):
    return subprocess.run([sys.executable, str(SNIPPETTOOL), "--out", str(out), *map(str, paths)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def read_generated(text, stem):
    """(marshal data, source text, magic) of `stem` in the generated C++."""
    array = re.search(rf"const unsigned char {stem}_code\[\] = {{(.*?)}};", text, re.S)
    data = bytes(int(b, 16) for b in re.findall(r"0x([0-9a-f]{2})", array.group(1)))
    record = re.search(rf"extern const snippet_module {stem}_snippet = {{\n(.*?),\n    {stem}_code, "
                       rf"sizeof\({stem}_code\), (\d+)L}};", text, re.S)
    # The C string literals, read back as Python ones (same escapes here).
    source = "".join(eval("b" + literal).decode("utf-8")
                     for literal in re.findall(r'^    (".*")$', record.group(1), re.M))
    return data, source, int(record.group(2))


class SnippetToolTest(unittest.TestCase):

    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="tarv_snippets_"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def test_code_and_source_round_trip(self):
        paths = []
        for stem, text in (("first_snippet", SOURCE), ("second", "name = __name__ + '!'\n")):
            path = self.dir / f"{stem}.py"
            path.write_text(text, encoding="utf-8")
            paths.append((stem, path, text))
        out = self.dir / "snippets.cc"
        result = run_tool(out, *(p for _, p, _ in paths))
        self.assertEqual(result.returncode, 0, result.stderr)
        generated = out.read_text(encoding="utf-8")
        magic = int.from_bytes(importlib.util.MAGIC_NUMBER, "little")
        for stem, _, text in paths:
            with self.subTest(stem):
                data, source, found_magic = read_generated(generated, stem)
                self.assertEqual(source, text)
                self.assertEqual(found_magic, magic)
                code = marshal.loads(data)
                expected = compile(text, "<exec>", "exec", dont_inherit=True)
                self.assertEqual(code, expected)
                self.assertEqual(code.co_filename, "<exec>")
                namespace = {"__name__": "made"}
                exec(code, namespace)
                self.assertTrue(namespace["name"].startswith("made"))

    def test_unchanged_output_is_not_rewritten(self):
        path = self.dir / "same.py"
        path.write_text("x = 1\n")
        out = self.dir / "snippets.cc"
        self.assertEqual(run_tool(out, path).returncode, 0)
        os.utime(out, (0, 0))
        self.assertEqual(run_tool(out, path).returncode, 0)
        self.assertEqual(out.stat().st_mtime, 0)

    def test_file_name_must_be_an_identifier(self):
        path = self.dir / "not-a-name.py"
        path.write_text("x = 1\n")
        result = run_tool(self.dir / "snippets.cc", path)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("C identifier", result.stderr)
        self.assertFalse((self.dir / "snippets.cc").exists())


if __name__ == "__main__":
    unittest.main()
