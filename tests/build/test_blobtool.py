"""Tests of build/blobtool.py: the production blob, the value forms, manifests.

Production outputs are read from $TARV_BUILD_DIR/gen/production; without
TARV_BUILD_DIR they are generated from build/manifest.json into a temporary
directory.
"""

import json
import marshal
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import sysconfig
import tempfile
import unittest
import zlib

SOURCE_DIR = pathlib.Path(os.environ.get("TARV_SOURCE_DIR") or pathlib.Path(__file__).resolve().parents[2])
BUILD_DIR = os.environ.get("TARV_BUILD_DIR")
BLOBTOOL = SOURCE_DIR / "build" / "blobtool.py"
sys.path.insert(0, str(SOURCE_DIR / "build"))

import blobtool  # noqa: E402
from blob_values import ManifestError, ValueEncoder  # noqa: E402

PRODUCTION = None  # directory of the production outputs, set by setUpModule
_temporary = None


def setUpModule():
    global PRODUCTION, _temporary
    if BUILD_DIR:
        PRODUCTION = pathlib.Path(BUILD_DIR) / "gen" / "production"
        return
    _temporary = tempfile.TemporaryDirectory()
    PRODUCTION = pathlib.Path(_temporary.name)
    run_tool(SOURCE_DIR / "build" / "manifest.json", PRODUCTION, check=True)


def tearDownModule():
    if _temporary:
        _temporary.cleanup()


def run_tool(manifest, out, check=False):
    return subprocess.run([sys.executable, str(BLOBTOOL), "--manifest", str(manifest), "--out", str(out)],
                          capture_output=True, text=True, check=check)


# --- A small reader of blobs, independent of the tool ------------------------------


def sections_of(blob):
    """[(name, name offset, payload offset, payload)] of a whole blob."""
    out, pos = [], 8
    while pos < len(blob):
        end = blob.index(b"\0", pos)
        size = struct.unpack_from("<I", blob, end + 1)[0]
        start = end + 5
        out.append((blob[pos:end].decode(), pos, start, blob[start:start + size]))
        pos = start + size
    return out


class PayloadReader:
    """Decodes the tags the production pools use into (tag, value) pairs."""

    def __init__(self, payload):
        self.data, self.pos = payload, 2

    def byte(self):
        self.pos += 1
        return self.data[self.pos - 1]

    def varint(self):
        value = shift = 0
        while True:
            b = self.byte()
            value |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                return value

    def text(self):
        end = self.data.index(b"\0", self.pos)
        raw, self.pos = self.data[self.pos:end], end + 1
        return raw

    def values(self):
        count = struct.unpack_from("<H", self.data)[0]
        return [self.value() for _ in range(count)]

    def value(self):
        tag = chr(self.byte())
        if tag in "au":
            return tag, self.text().decode()
        if tag == "c":
            return tag, self.text()
        if tag == "w":
            return tag, chr(self.byte())
        if tag in "lq":
            return tag, self.varint()
        if tag == "Z":
            return tag, self.byte()
        if tag == "f":
            self.pos += 8
            return tag, struct.unpack_from("<d", self.data, self.pos - 8)[0]
        if tag == "T":
            return tag, tuple(self.value() for _ in range(self.varint()))
        if tag == "D":
            n = self.varint()
            return tag, (tuple(self.value() for _ in range(n)), tuple(self.value() for _ in range(n)))
        raise AssertionError(f"tag {tag!r} at {self.pos - 1} is not one the production pools use")


def a(*names):
    return [("a", n) for n in names]


def w(*chars):
    return [("w", c) for c in chars]


EXPECTED_GLOBAL = [
    ("T", ()), ("D", ((), ())), ("l", 0), ("l", 1), ("q", 1), ("Z", 0), ("Z", 1),
    ("f", 1.0), ("f", -1.0), ("u", ""), ("c", b""),
    *a("__module__", "__class__", "__name__", "__package__", "__metaclass__", "__abstractmethods__",
       "__closure__", "__dict__", "__doc__", "__file__", "__path__", "__enter__", "__exit__", "__builtins__",
       "__all__", "__init__", "__cmp__", "__iter__", "__loader__", "__compiled__", "__anneal__", "inspect",
       "compile", "range", "open", "super", "sum", "format", "__import__", "bytearray", "staticmethod",
       "classmethod", "keys", "get", "name", "globals", "locals", "fromlist", "level", "read", "rb"),
    *w("r", "w", "b", "/", "\\"),
    *a("path", "basename", "dirname", "abspath", "isabs", "normpath", "exists", "isdir", "isfile", "listdir",
       "stat", "lstat", "close", "getattr", "__cached__", "print", "end", "file", "bytes"),
    *w(".", "_"),
    *a("send", "throw", "__spec__", "_initializing", "parent", "types", "ascii", "punycode", "loader", "as_file",
       "register", "__class_getitem__", "reconfigure", "encoding", "line_buffering", "__match_args__",
       "__aenter__", "__aexit__", "split", "fileno"),
]

EXPECTED_MODULE_AFTER_DOC = [
    *a("__doc__", "__file__", "path", "dirname", "environ", "get"),
    ("T", (("a", "ANNEAL_PACKAGE_tarv_tools"), ("u", "/not_existing"))),
    *a("__path__", "origin", "has_location", "submodule_search_locations", "__cached__"),
    ("u", "tarv_tools/__init__.py"), ("u", "<module tarv_tools>"), ("u", ""), ("a", "__spec__"),
]

WORKED_EXAMPLE = bytes.fromhex(
    "62 00 54 00 44 00 6C 00 6C 01 71 01 5A 00 5A 01 66 00 00 00 00 00 00 F0 3F 66 00 00 00 00 00 00 F0 BF"
    " 75 00 63 00 61 5F 5F 6D 6F 64 75 6C 65 5F 5F 00")


def pools_of(header_text):
    """{pool: {member: value}} of a generated constants_pools.h."""
    pools = {}
    for name, body in re.findall(r"struct (\w+) \{(.*?)\};", header_text, re.S):
        members = {k: int(v) for k, v in re.findall(r"static constexpr int (\w+) = (-?\d+);", body)}
        members["section_name"] = re.search(r'section_name\[\] = "(.*?)";', body).group(1)
        pools[name] = members
    return pools


class ProductionBlobTest(unittest.TestCase):
    def setUp(self):
        blob_path = PRODUCTION / "blob.bin"
        if not blob_path.exists():
            self.fail(f"{blob_path} is missing: build the project (or unset TARV_BUILD_DIR)")
        self.blob = blob_path.read_bytes()

    def test_layout(self):
        crc, size = struct.unpack_from("<II", self.blob)
        self.assertEqual(size, len(self.blob) - 8)
        self.assertEqual(crc, zlib.crc32(self.blob[8:]))
        self.assertEqual(len(self.blob), 1175)
        layout = [(name, name_at, payload_at, len(payload), struct.unpack_from("<H", payload)[0])
                  for name, name_at, payload_at, payload in sections_of(self.blob)]
        self.assertEqual(layout, [(".bytecode", 0x08, 0x16, 3, 0),
                                  ("", 0x19, 0x1E, 818, 98),
                                  ("tarv_tools", 0x350, 0x35F, 312, 17)])
        for _, _, _, payload in sections_of(self.blob):
            self.assertEqual(payload[-1:], b".")
        self.assertTrue(self.blob[0x1E:].startswith(WORKED_EXAMPLE))

    def test_pool_values(self):
        (_, _, _, global_payload), (_, _, _, module_payload) = sections_of(self.blob)[1:]
        reader = PayloadReader(global_payload)
        self.assertEqual(reader.values(), EXPECTED_GLOBAL)
        self.assertEqual(reader.pos, len(global_payload) - 1, "values end right before the end marker")

        reader = PayloadReader(module_payload)
        values = reader.values()
        self.assertEqual(reader.pos, len(module_payload) - 1)
        self.assertEqual(values[1:], EXPECTED_MODULE_AFTER_DOC)
        tag, doc = values[0]
        self.assertEqual(tag, "u")
        self.assertRegex(doc, r"\ATARV Tools module\.\n\nAuthors:\n    [^\s(][^(\n]* \([^@\s()]+@[^\s()]+\)\n\Z")

    def test_pool_header_and_module_table(self):
        pools = pools_of((PRODUCTION / "constants_pools.h").read_text())
        counts = {p: (m["section_name"], m["value_count"], m["slot_count"], m["slot_array_size"])
                  for p, m in pools.items()}
        self.assertEqual(counts, {"bytecode_pool": (".bytecode", 0, 0, 1),
                                  "global_pool": ("", 98, 98, 98),
                                  "module_pool": ("tarv_tools", 17, 18, 18)})
        named = {"global_pool": {"empty_tuple": 0, "int_zero": 2, "empty_str": 9, "dunder_name": 13,
                                 "slash": 55, "backslash": 56, "print": 72, "end": 73, "file": 74,
                                 "dunder_spec": 80},
                 "module_pool": {"docstring": 0, "package_path_constants": 7, "module_file_relative": 13,
                                 "dunder_spec": 16, "code_object": 17}}
        for pool, ids in named.items():
            for name, index in ids.items():
                self.assertEqual(pools[pool].get(name), index, f"{pool}::{name}")
        for pool in ("global_pool", "module_pool"):
            indices = [v for k, v in pools[pool].items() if k not in blobtool.POOL_MEMBERS]
            self.assertEqual(sorted(indices), list(range(pools[pool]["slot_count"])),
                             f"every slot of {pool} has exactly one name")

        table = (PRODUCTION / "module_table.cc").read_text()
        entries = re.findall(r"^\s*\{(.*)\},$", table, re.M)
        self.assertEqual(entries, ['"tarv_tools", run_package_code, 0, 0, ENTRY_PACKAGE | ENTRY_UNPREPARED',
                                   "nullptr, nullptr, 0, 0, 0"])

    def test_generated_sources_compile(self):
        compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
        if not compiler:
            self.skipTest("no C++ compiler on PATH")
        pools = pools_of((PRODUCTION / "constants_pools.h").read_text())
        # The consumers declare each pool's slot array under the pool's own name.
        user = '#include "constants_pools.h"\n' + "".join(
            f"extern void *{p}[{p}::slot_array_size];\n" for p in pools)
        with tempfile.TemporaryDirectory() as tmp:
            user_cc = pathlib.Path(tmp) / "pools_user.cc"
            user_cc.write_text(user)
            for source in (PRODUCTION / "constants_blob.cc", PRODUCTION / "module_table.cc", user_cc):
                result = subprocess.run(
                    [compiler, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
                     f"-I{SOURCE_DIR}", f"-I{PRODUCTION}", f"-I{sysconfig.get_paths()['include']}", str(source)],
                    capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, f"{source.name}:\n{result.stderr}")

    def test_blob_is_in_the_library(self):
        if not BUILD_DIR:
            self.skipTest("TARV_BUILD_DIR is not set: no built library to look in")
        library = pathlib.Path(BUILD_DIR) / ("tarv_tools" + sysconfig.get_config_var("EXT_SUFFIX"))
        if not library.exists():
            self.skipTest(f"library not built: {library}")
        self.assertIn(self.blob, library.read_bytes())

    def test_runs_are_deterministic(self):
        with tempfile.TemporaryDirectory() as one, tempfile.TemporaryDirectory() as two:
            for out in (one, two):
                run_tool(SOURCE_DIR / "build" / "manifest.json", out, check=True)
            names = sorted(os.listdir(one))
            self.assertEqual(names, ["blob.bin", "constants_blob.cc", "constants_pools.h", "module_table.cc"])
            for name in names:
                self.assertEqual(pathlib.Path(one, name).read_bytes(), pathlib.Path(two, name).read_bytes(), name)


# --- Value forms -----------------------------------------------------------------------

CODE = {"flags": 0xC0, "name": ["a", "f"], "line": 1, "varnames": ["T", []], "argcount": 0}

ENCODINGS = [
    (["n"], "6e"), (["t"], "74"), (["F"], "46"),
    (["l", 0], "6c00"), (["l", 127], "6c7f"), (["l", 128], "6c8001"), (["l", 2**31 - 1], "6cffffffff07"),
    (["q", 1], "7101"), (["q", 2**31], "718080808008"),
    (["g", 0], "6700"), (["g", 2**31 - 1], "6701ffffffff07"), (["g", 2**31], "67020100"),
    (["G", 2**31], "47020100"), (["g", 2**62 + 5], "6703010005"),
    (["g", {"chunks": [0, 2**31]}], "6702008080808008"),
    (["f", 1.0], "66000000000000f03f"), (["f", -2], "6600000000000000c0"),
    (["f", "-0.0"], "660000000000000080"), (["f", "nan"], "66000000000000f87f"),
    (["f", "-nan"], "66000000000000f8ff"), (["f", "inf"], "66000000000000f07f"),
    (["f", "-inf"], "66000000000000f0ff"), (["f", {"bits": "0x7FF0000000000001"}], "66010000000000f07f"),
    (["j", 0.5, "-inf"], "6a000000000000e03f000000000000f0ff"),
    (["Z", 5], "5a05"), (["M", 7], "4d07"), (["Q", 2], "5102"), (["d", 255], "64ff"),
    (["a", "__name__"], "615f5f6e616d655f5f00"), (["u", ""], "7500"), (["u", "\u00e9"], "75c3a900"),
    (["v", "a\0b"], "7603610062"), (["v", "\ud800"], "7603eda080"),
    (["v", {"utf8": "eda0bdedb880"}], "7606eda0bdedb880"), (["w", "\\"], "775c"),
    (["E", "int"], "45696e7400"), (["O", "len"], "4f6c656e00"),
    (["b", "0001"], "62020001"), (["B", ""], "4200"), (["c", "ff"], "63ff00"), (["c", ""], "6300"),
    (["T", []], "5400"), (["T", [["a", "x"], ["p"]]], "540261780070"), (["L", [["n"]]], "4c016e"),
    (["S", [["t"], ["F"]]], "53027446"), (["P", []], "5000"),
    (["D", [["a", "x"], ["p"]], [["l", 1], ["l", 2]]], "4402617800706c016c02"),
    ([":", ["n"], ["l", 3], ["n"]], "3a6e6c036e"), ([";", ["l", 0], ["l", 9], ["q", 2]], "3b6c006c097102"),
    (["J", ["l", 1], ["f", 2.0]], "4a6c01660000000000000040"),
    (["A", ["E", "list"], ["E", "int"]], "41456c6973740045696e7400"),
    (["H", ["T", [["E", "int"], ["E", "str"]]]], "48540245696e74004573747200"),
    (["X", "00ff"], "580200ff"), (["raw", "2e 2e"], "2e2e"),
    # Code objects: flags, name, line - 1, varnames, argcount, then the optional
    # fields, whose presence sets bits 0-3.
    (["C", CODE], "43c001616600005400" "00"),
    (["C", {**CODE, "line": 200, "kwonly": 0, "posonly": 0}], "43c001616600c7015400" "00"),
    (["C", {**CODE, "kwonly": 3}], "43c401616600005400" "00" "02"),
    (["C", {**CODE, "posonly": 1}], "43c801616600005400" "00" "00"),
    (["C", {"flags": 0x10, "name": ["a", "g"], "line": 10, "varnames": ["T", [["a", "x"]]], "argcount": 1,
            "qualname": ["u", "C.g"], "freevars": ["T", []], "kwonly": 2, "posonly": 1}],
     "431f" "616700" "09" "5401617800" "01" "75432e6700" "5400" "01" "00"),
]

REJECTED = [
    ("l", "JSON array"), (["x"], "unknown tag 'x'"), (["l"], "takes 1 argument"),
    (["l", 2**31], "0..2147483647"), (["l", -1], "0..2147483647"), (["l", True], "integer"), (["l", 1.0], "integer"),
    (["q", 0], "1..2147483648"), (["q", 2**31 + 1], "1..2147483648"),
    (["g", -1], "magnitude"), (["g", {"chunks": [-1]}], "unsigned"), (["g", {"chunk": []}], "chunks"),
    (["a", "a\0"], "NUL"), (["u", "\0"], "NUL"), (["E", ""], "attribute name"), (["c", "6100"], "zero byte"),
    (["w", "ab"], "one ASCII"), (["w", "\u00e9"], "one ASCII"),
    (["Z", 6], "0..5"), (["M", 8], "0..7"), (["Q", 3], "0..2"), (["d", 256], "0..255"),
    (["f", "nanx"], "double"), (["f", {"bits": "0x10000000000000000"}], "double"), (["f", 10**400], "fit"),
    (["T", [["p"]]], "cannot start a run"), (["J", ["l", 1], ["p"]], "cannot start a run"),
    (["D", [["n"]], []], "1 keys and 0 values"), (["H", ["T", []]], "non-empty"), (["H", ["L", [["n"]]]], "non-empty"),
    (["b", "abc"], "odd"), (["b", "zz"], "hex"),
    (["C", {**CODE, "flags": 0xC1}], "bits 0-3"), (["C", {**CODE, "flags": 0x2000}], "unknown code flag"),
    (["C", {"flags": 0}], "missing"), (["C", {**CODE, "line": 0}], "line"), (["C", {**CODE, "cells": 1}], "unknown"),
    (["X", {"source": "missing.py", "name": "m"}], "cannot read"),
]


class ValueFormTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.encoder = ValueEncoder(self.dir.name)

    def test_encodings(self):
        for form, expected in ENCODINGS:
            with self.subTest(form=form):
                self.assertEqual(self.encoder.encode(form, "test").hex(), expected)

    def test_rejected_forms(self):
        for form, message in REJECTED:
            with self.subTest(form=form):
                with self.assertRaises(ManifestError) as caught:
                    self.encoder.encode(form, "here")
                self.assertIn(message, str(caught.exception))
                self.assertTrue(str(caught.exception).startswith("here"), "errors say where")

    def test_blob_reference_from_source_holds_the_compiled_module(self):
        pathlib.Path(self.dir.name, "__init__.py").write_text("X = 6 * 7\n")
        encoded = self.encoder.encode(["X", {"source": "__init__.py", "name": "pkg.sub"}], "test")
        self.assertEqual(encoded[:1], b"X")
        reader = PayloadReader(encoded)
        reader.pos = 1
        size = reader.varint()
        self.assertEqual(len(encoded), reader.pos + size)
        code = marshal.loads(encoded[reader.pos:])
        self.assertEqual(code.co_filename, "pkg/sub/__init__.py")
        namespace = {}
        exec(code, namespace)
        self.assertEqual(namespace["X"], 42)


# --- Manifests -------------------------------------------------------------------------


class ManifestTest(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.dir)

    def write(self, name, data):
        path = self.dir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(json.dumps(data) if not isinstance(data, str) else data)
        return path

    def generate(self, manifest, out="out"):
        return blobtool.generate(manifest, self.dir / out)

    def test_extends_equals_the_merged_manifest(self):
        self.write("base.json", {
            "includes": ["module/module.h"],
            "sections": [{"name": "", "pool": "g", "values": [{"id": "one", "value": ["l", 1]}]},
                         {"name": "m", "pool": "mp", "extra_slots": ["code"], "values": [["a", "x"]]}],
            "modules": [{"name": "pkg", "flags": ["ENTRY_PACKAGE"]}]})
        derived = self.write("variant/derived.json", {
            "extends": "../base.json",
            "includes": ["module/module.h", "tests/extra.h"],
            "sections": [{"name": "m", "extra_slots": ["more"], "values": [["p"], {"id": "y", "value": ["a", "y"]}]},
                         {"name": "t", "values": [["n"]]}],
            "modules": [{"name": "pkg.mod", "flags": ["ENTRY_UNPREPARED", "ENTRY_EXTENSION"]}]})
        flat = self.write("flat.json", {
            "includes": ["module/module.h", "tests/extra.h"],
            "sections": [{"name": "", "pool": "g", "values": [{"id": "one", "value": ["l", 1]}]},
                         {"name": "m", "pool": "mp", "extra_slots": ["code", "more"],
                          "values": [["a", "x"], ["p"], {"id": "y", "value": ["a", "y"]}]},
                         {"name": "t", "values": [["n"]]}],
            "modules": [{"name": "pkg", "flags": ["ENTRY_PACKAGE"]},
                        {"name": "pkg.mod", "flags": ["ENTRY_EXTENSION", "ENTRY_UNPREPARED"]}]})
        merged = self.generate(derived, "merged")
        self.assertEqual(merged, self.generate(flat, "flat"))

        self.assertEqual([s[0] for s in sections_of(merged["blob.bin"])], ["", "m", "t"])
        pools = pools_of(merged["constants_pools.h"].decode())
        self.assertEqual(pools["mp"], {"section_name": "m", "value_count": 3, "slot_count": 5,
                                       "slot_array_size": 5, "y": 2, "code": 3, "more": 4})
        table = merged["module_table.cc"].decode()
        self.assertEqual(re.findall(r"#include (.*)", table), ['"loader/loader.h"', '"module/module.h"',
                                                               '"tests/extra.h"'])
        self.assertIn('{"pkg", nullptr, 0, 0, ENTRY_PACKAGE},\n'
                      '    {"pkg.mod", nullptr, 0, 0, ENTRY_EXTENSION | ENTRY_UNPREPARED},\n'
                      '    {nullptr, nullptr, 0, 0, 0},', table)

    def test_names_are_escaped_for_cxx(self):
        files = self.generate(self.write("m.json", {
            "sections": [{"name": 'q"\\\u00e9', "pool": "p", "values": []}],
            "modules": [{"name": 'a"b\\c\u00e9'}]}))
        self.assertIn(r'section_name[] = "q\042\134\303\251";', files["constants_pools.h"].decode())
        self.assertIn(r'{"a\042b\134c\303\251", nullptr', files["module_table.cc"].decode())
        self.assertEqual(sections_of(files["blob.bin"])[0][0], 'q"\\\u00e9')

    def test_bytecode_entry_takes_index_and_size_from_its_value(self):
        files = self.generate(self.write("m.json", {
            "sections": [{"name": ".bytecode", "pool": "bytecode_pool",
                          "values": [["X", "00"], {"id": "sub", "value": ["X", "010203"]}]}],
            "modules": [{"name": "pkg.sub", "flags": ["ENTRY_BYTECODE"], "bytecode": "sub"},
                        {"name": "pkg.raw", "flags": ["ENTRY_BYTECODE"], "bytecode": {"index": 7, "size": 9}}]}))
        table = files["module_table.cc"].decode()
        self.assertIn('{"pkg.sub", nullptr, 1, 3, ENTRY_BYTECODE}', table)
        self.assertIn('{"pkg.raw", nullptr, 7, 9, ENTRY_BYTECODE}', table)

    def test_manifest_errors(self):
        def section(values, pool="p", **more):
            return {"sections": [{"name": "s", "pool": pool, "values": values, **more}]}

        def named(*ids):
            return section([{"id": i, "value": ["n"]} for i in ids])

        cases = [
            (named("a", "a"), "id 'a' already names index 0 of pool p"),
            (section([{"id": "a", "value": ["n"]}], extra_slots=["a"]), "already names index 0"),
            (named("int"), "C++ keyword"),
            (named("1x"), "not a C++ identifier"),
            (named("_x"), "reserved"), (named("a__b"), "reserved"),
            (named("value_count"), "pool's own"), (named("p"), "pool's own"),
            (section([{"id": "a", "value": ["n"]}], pool=None), "need the section to have a pool"),
            (section([["t"], ["l", -5]]), "s' value 1"),
            (section([["p"]]), "s' value 0: 'p' repeats the previous slot and cannot start a run"),
            ({"sections": [{"name": "s", "pool": "p"}, {"name": "t", "pool": "p"}]}, "also the pool"),
            ({"sections": [{"name": "s"}, {"name": "s"}]}, "appears twice"),
            ({"sections": [{"name": "s", "size": 3}]}, "unknown key(s) ['size']"),
            ({"modules": [{"name": "m", "flags": ["ENTRY_PACKAGES"]}]}, "unknown flag 'ENTRY_PACKAGES'"),
            ({"modules": [{"name": "m"}, {"name": "m"}]}, "already has an entry"),
            ({"modules": [{"name": "m", "init_function": "not a name"}]}, "not a C++ function name"),
            ({"modules": [{"name": "m", "flags": ["ENTRY_BYTECODE"]}]}, "needs a bytecode field"),
            ({"modules": [{"name": "m", "bytecode": {"index": 0, "size": 1}}]}, "needs the flag ENTRY_BYTECODE"),
            ({"sections": [{"name": ".bytecode", "pool": "b", "values": [{"id": "x", "value": ["n"]}]}],
              "modules": [{"name": "m", "flags": ["ENTRY_BYTECODE"], "bytecode": "x"}]}, "not an \"X\""),
            ({"modules": [{"name": "m", "flags": ["ENTRY_BYTECODE"], "bytecode": "x"}]}, "no value of section"),
            ({"extends": "m.json"}, "extends itself"),
            ('{"sections": [{"name": "s", "name": "t"}]}', "duplicate key(s) ['name']"),
            ('{"sections": [{"name": "s", "values": [["f", NaN]]}]}', "NaN is not JSON"),
        ]
        for data, message in cases:
            with self.subTest(message=message):
                manifest = self.write("m.json", data)
                with self.assertRaises(ManifestError) as caught:
                    self.generate(manifest)
                self.assertIn(message, str(caught.exception))
                self.assertIn("m.json", str(caught.exception))

    def test_command_line_reports_errors(self):
        manifest = self.write("bad.json", {"sections": [{"name": "s", "values": [["x"]]}]})
        result = run_tool(manifest, self.dir / "out")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "blobtool: error: bad.json: section 's' value 0: unknown tag 'x'\n")
        self.assertFalse((self.dir / "out" / "blob.bin").exists())

    def test_unchanged_outputs_are_not_rewritten(self):
        manifest = self.write("m.json", {"sections": [{"name": "s", "pool": "p", "values": [["l", 1]]}],
                                         "modules": [{"name": "m"}]})
        self.generate(manifest)
        out = self.dir / "out"
        old = 1_000_000_000
        for f in out.iterdir():
            os.utime(f, (old, old))
        self.generate(manifest)
        self.assertEqual({f.name: f.stat().st_mtime for f in out.iterdir()},
                         {f.name: old for f in out.iterdir()})

        self.write("m.json", {"sections": [{"name": "s", "pool": "p", "values": [["l", 2]]}],
                              "modules": [{"name": "m"}]})
        self.generate(manifest)
        changed = sorted(f.name for f in out.iterdir() if f.stat().st_mtime != old)
        self.assertEqual(changed, ["blob.bin", "constants_blob.cc"])
        self.assertEqual(sorted(os.listdir(out)), ["blob.bin", "constants_blob.cc", "constants_pools.h",
                                                   "module_table.cc"])


if __name__ == "__main__":
    unittest.main()
