"""Writes the constants blob, the pool index header and the module table.

    python3.12 build/blobtool.py --manifest build/manifest.json --out DIR

The manifest format and the outputs are described in build/README.md.
"""

import argparse
import json
import os
import pathlib
import re
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from blob_values import ManifestError, ValueEncoder  # noqa: E402

BYTECODE_SECTION = ".bytecode"
RESOURCE_TYPE = "PLATFORM_RT_RCDATA"
RESOURCE_ID = 3

ENTRY_FLAGS = {
    "ENTRY_EXTENSION": 0x01,
    "ENTRY_PACKAGE": 0x02,
    "ENTRY_BYTECODE": 0x04,
    "ENTRY_ABORT_ON_FAILURE": 0x08,
    "ENTRY_UNPREPARED": 0x10,
}

# Names every pool struct already declares.
POOL_MEMBERS = {"section_name", "value_count", "slot_count", "slot_array_size"}

CXX_KEYWORDS = set("""
    alignas alignof and and_eq asm auto bitand bitor bool break case catch char
    char8_t char16_t char32_t class compl concept const consteval constexpr
    constinit const_cast continue co_await co_return co_yield decltype default
    delete do double dynamic_cast else enum explicit export extern false float
    for friend goto if inline int long mutable namespace new noexcept not not_eq
    nullptr operator or or_eq private protected public register reinterpret_cast
    requires return short signed sizeof static static_assert static_cast struct
    switch template this thread_local throw true try typedef typeid typename
    union unsigned using virtual void volatile wchar_t while xor xor_eq
""".split())

_IDENTIFIER = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
_FUNCTION = re.compile(r"^(::)?[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$")

# "sources": C++ files compiled into this variant only (read by CMake).
MANIFEST_KEYS = {"extends", "includes", "sections", "modules", "sources"}
SECTION_KEYS = {"name", "pool", "extra_slots", "values"}
MODULE_KEYS = {"name", "init_function", "flags", "bytecode"}


# --- Reading and merging manifests ---------------------------------------------


class Section:
    def __init__(self, name, pool, where):
        self.name = name
        self.pool = pool
        self.where = where  # where it was first declared
        self.extra_slots = []
        # (id or None, form, encoder, where) per value, in slot order.
        self.values = []


class Manifest:
    def __init__(self):
        self.includes = []
        self.sections = []  # in blob order
        self.modules = []  # (module dict, where)

    def section(self, name):
        return next((s for s in self.sections if s.name == name), None)


def _load_json(path):
    def no_duplicates(pairs):
        keys = [k for k, _ in pairs]
        dups = sorted({k for k in keys if keys.count(k) > 1})
        if dups:
            raise ManifestError(f"{path}: duplicate key(s) {dups} in one object")
        return dict(pairs)

    def no_constant(name):
        raise ManifestError(f"{path}: {name} is not JSON; write doubles like \"nan\" as strings")

    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f, object_pairs_hook=no_duplicates, parse_constant=no_constant)
    except OSError as e:
        raise ManifestError(f"{path}: cannot read: {e.strerror}") from None
    except json.JSONDecodeError as e:
        raise ManifestError(f"{path}: not valid JSON: {e}") from None


def _check_keys(obj, allowed, where, required=()):
    if not isinstance(obj, dict):
        raise ManifestError(f"{where}: expected an object, got {obj!r}")
    unknown = sorted(set(obj) - allowed)
    if unknown:
        raise ManifestError(f"{where}: unknown key(s) {unknown}; known: {sorted(allowed)}")
    missing = [k for k in required if k not in obj]
    if missing:
        raise ManifestError(f"{where}: missing key(s) {missing}")


def _check_identifier(name, where, what):
    if not isinstance(name, str) or not _IDENTIFIER.match(name):
        raise ManifestError(f"{where}: {what} {name!r} is not a C++ identifier")
    if name in CXX_KEYWORDS:
        raise ManifestError(f"{where}: {what} {name!r} is a C++ keyword")
    if "__" in name or name.startswith("_"):
        # C++ reserves "__" anywhere and "_X"; a leading "_" is refused outright.
        raise ManifestError(f"{where}: {what} {name!r} uses a reserved form (leading '_' or '__')")


def _is_c_text(text):
    if not isinstance(text, str) or "\0" in text:
        return False
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:  # lone surrogates
        return False
    return True


def load_manifest(path, _chain=()):
    """The manifest at `path` merged over the one it extends."""
    path = pathlib.Path(path)
    key = path.resolve()
    if key in _chain:
        raise ManifestError(f"{path}: extends itself through {[str(p) for p in _chain]}")
    data = _load_json(path)
    label = path.name
    _check_keys(data, MANIFEST_KEYS, label)

    if "extends" in data:
        if not isinstance(data["extends"], str):
            raise ManifestError(f"{label}: extends must be a path")
        merged = load_manifest(path.parent / data["extends"], _chain + (key,))
    else:
        merged = Manifest()

    includes = data.get("includes", [])
    if not isinstance(includes, list) or not all(isinstance(i, str) and i for i in includes):
        raise ManifestError(f"{label}: includes must be a list of header paths")
    merged.includes += [i for i in includes if i not in merged.includes]

    encoder = ValueEncoder(path.parent)
    sections = data.get("sections", [])
    if not isinstance(sections, list):
        raise ManifestError(f"{label}: sections must be a list")
    seen = set()
    for number, raw in enumerate(sections):
        where = f"{label}: section {number}"
        _check_keys(raw, SECTION_KEYS, where, required=("name",))
        name = raw["name"]
        if not _is_c_text(name):
            raise ManifestError(f"{where}: the name must be UTF-8 text without NUL")
        where = f"{label}: section {name!r}"
        if name in seen:
            raise ManifestError(f"{where}: appears twice in one manifest")
        seen.add(name)
        section = merged.section(name)
        pool = raw.get("pool")
        if pool is not None:
            _check_identifier(pool, where, "pool")
        if section is None:
            section = Section(name, pool, where)
            merged.sections.append(section)
        elif pool is not None and pool != section.pool:
            raise ManifestError(f"{where}: pool {pool!r} differs from the extended manifest's {section.pool!r}")
        extra = raw.get("extra_slots", [])
        values = raw.get("values", [])
        if not isinstance(extra, list) or not isinstance(values, list):
            raise ManifestError(f"{where}: extra_slots and values must be lists")
        section.extra_slots += [(e, f"{where} extra slot {e!r}") for e in extra]
        for value in values:
            index = len(section.values)
            if isinstance(value, dict):
                _check_keys(value, {"id", "value"}, f"{where} value {index}", required=("id", "value"))
                section.values.append((value["id"], value["value"], encoder,
                                       f"{where} value {index} ({value['id']})"))
            else:
                section.values.append((None, value, encoder, f"{where} value {index}"))

    modules = data.get("modules", [])
    if not isinstance(modules, list):
        raise ManifestError(f"{label}: modules must be a list")
    merged.modules += [(m, f"{label}: module {i}") for i, m in enumerate(modules)]
    return merged


# --- Building ----------------------------------------------------------------------


class Built:
    """Everything the outputs are written from."""

    def __init__(self):
        self.blob = b""
        self.pools = []  # (section name, pool, value count, slot count, [(id, index)])
        self.includes = []
        self.modules = []  # (name, init_function, bytecode index, bytecode size, flags)


def _u32(value, what):
    if value > 0xFFFFFFFF:
        raise ManifestError(f"{what} is {value} bytes, more than 4 GiB")
    return struct.pack("<I", value)


def build(manifest):
    built = Built()
    body = bytearray()
    pool_names = {}
    for section in manifest.sections:
        where = section.where
        count = len(section.values)
        if count > 0xFFFF:
            raise ManifestError(f"{where}: {count} values; a section holds at most 65535")
        payload = bytearray(struct.pack("<H", count))
        for index, (_, form, encoder, value_where) in enumerate(section.values):
            payload += encoder.encode(form, value_where, in_run=index > 0)
        payload += b"."
        body += section.name.encode("utf-8") + b"\0" + _u32(len(payload), where) + payload

        names = [(vid, i, w) for i, (vid, _, _, w) in enumerate(section.values) if vid is not None]
        names += [(slot, count + i, w) for i, (slot, w) in enumerate(section.extra_slots)]
        if section.pool is None:
            if names:
                raise ManifestError(f"{names[0][2]}: ids and extra slots need the section to have a pool")
            continue
        if section.pool in pool_names:
            raise ManifestError(f"{where}: pool {section.pool!r} is also the pool of section {pool_names[section.pool]!r}")
        pool_names[section.pool] = section.name
        seen = {}
        for vid, index, value_where in names:
            _check_identifier(vid, value_where, "id")
            if vid in POOL_MEMBERS or vid == section.pool:
                raise ManifestError(f"{value_where}: id {vid!r} is taken by the pool's own constants")
            if vid in seen:
                raise ManifestError(f"{value_where}: id {vid!r} already names index {seen[vid]} of pool {section.pool}")
            seen[vid] = index
        built.pools.append((section.name, section.pool, count, count + len(section.extra_slots),
                            [(vid, index) for vid, index, _ in names]))

    built.blob = struct.pack("<I", zlib.crc32(body)) + _u32(len(body), "the blob") + bytes(body)
    built.includes = list(manifest.includes)
    built.modules = _build_modules(manifest)
    return built


def _build_modules(manifest):
    out = []
    names = set()
    for module, where in manifest.modules:
        _check_keys(module, MODULE_KEYS, where, required=("name",))
        name = module["name"]
        if not name or not _is_c_text(name):
            raise ManifestError(f"{where}: the name must be non-empty UTF-8 text without NUL")
        where = f"{where} ({name})"
        if name in names:
            raise ManifestError(f"{where}: the table already has an entry of this name")
        names.add(name)
        function = module.get("init_function")
        if function is not None and (not isinstance(function, str) or not _FUNCTION.match(function)):
            raise ManifestError(f"{where}: init_function {function!r} is not a C++ function name")
        flags = module.get("flags", [])
        if not isinstance(flags, list):
            raise ManifestError(f"{where}: flags must be a list of names")
        for flag in flags:
            if flag not in ENTRY_FLAGS:
                raise ManifestError(f"{where}: unknown flag {flag!r}; known: {list(ENTRY_FLAGS)}")
        if len(set(flags)) != len(flags):
            raise ManifestError(f"{where}: a flag is given twice")
        index, size = _bytecode_location(manifest, module, "ENTRY_BYTECODE" in flags, where)
        ordered = sorted(flags, key=ENTRY_FLAGS.get)
        out.append((name, function, index, size, ordered))
    return out


def _bytecode_location(manifest, module, is_bytecode, where):
    if "bytecode" not in module:
        if is_bytecode:
            raise ManifestError(f"{where}: ENTRY_BYTECODE needs a bytecode field")
        return 0, 0
    if not is_bytecode:
        raise ManifestError(f"{where}: a bytecode field needs the flag ENTRY_BYTECODE")
    ref = module["bytecode"]
    if isinstance(ref, str):
        # An id of the bytecode section: its slot and the length of its bytes.
        section = manifest.section(BYTECODE_SECTION)
        values = section.values if section else []
        for index, (vid, form, encoder, value_where) in enumerate(values):
            if vid == ref:
                return index, _i32(encoder.payload_size(form, value_where), where)
        raise ManifestError(f"{where}: bytecode names {ref!r}, which no value of section {BYTECODE_SECTION!r} has as id")
    if isinstance(ref, dict) and set(ref) == {"index", "size"} and all(
            isinstance(v, int) and not isinstance(v, bool) for v in ref.values()):
        return _i32(ref["index"], where), _i32(ref["size"], where)
    raise ManifestError(f"{where}: bytecode is an id of section {BYTECODE_SECTION!r} or {{\"index\": n, \"size\": n}}")


def _i32(value, where):
    if not 0 <= value < 2**31:
        raise ManifestError(f"{where}: {value} does not fit the entry's signed 32-bit field")
    return value


# --- Outputs -------------------------------------------------------------------------

HEADER = "// Generated by build/blobtool.py from the manifest; do not edit.\n"


def c_string(text):
    """A C++ string literal of the UTF-8 bytes of `text`."""
    out = []
    for byte in text.encode("utf-8"):
        if 0x20 <= byte < 0x7F and byte not in b'"\\':
            out.append(chr(byte))
        else:
            # Octal stops after three digits; a hex escape would swallow what follows.
            out.append(f"\\{byte:03o}")
    return '"' + "".join(out) + '"'


def constants_blob_cc(blob):
    lines = [HEADER, '#include "platform/platform.h"\n\n',
             f"// CRC-32, size, then the sections; {len(blob)} bytes.\n",
             "alignas(16) static const unsigned char constants_blob[] = {\n"]
    for start in range(0, len(blob), 16):
        lines.append("    " + ",".join(f"0x{b:02x}" for b in blob[start:start + 16]) + ",\n")
    lines.append("};\n\n")
    lines.append("extern const platform_resource platform_resources[] = {\n")
    lines.append(f"    {{{RESOURCE_TYPE}, {RESOURCE_ID}, constants_blob, sizeof constants_blob}},\n")
    lines.append("    {0, 0, nullptr, 0},\n};\n")
    return "".join(lines)


def constants_pools_h(pools):
    lines = [HEADER,
             "// One struct of constants per pool: a struct, not a namespace, so that the\n",
             "// pool's slot array can take the same name (global_pool[global_pool::dunder_name]).\n",
             "// slot_array_size is slot_count, but at least 1: a C++ array cannot be empty.\n",
             "#pragma once\n"]
    for name, pool, count, slots, names in pools:
        lines.append(f"\nstruct {pool} {{\n")
        lines.append(f"    static constexpr char section_name[] = {c_string(name)};\n")
        lines.append(f"    static constexpr int value_count = {count};\n")
        lines.append(f"    static constexpr int slot_count = {slots};\n")
        lines.append(f"    static constexpr int slot_array_size = {max(1, slots)};\n")
        for vid, index in names:
            lines.append(f"    static constexpr int {vid} = {index};\n")
        lines.append("};\n")
    return "".join(lines)


def module_table_cc(includes, modules):
    lines = [HEADER, '#include "loader/loader.h"\n']
    lines += [f'#include "{i}"\n' for i in includes if i != "loader/loader.h"]
    lines.append("\nloader_entry module_table[] = {\n")
    for name, function, index, size, flags in modules:
        lines.append(f"    {{{c_string(name)}, {function or 'nullptr'}, {index}, {size}, "
                     f"{' | '.join(flags) or '0'}}},\n")
    lines.append("    {nullptr, nullptr, 0, 0, 0},\n};\n")
    return "".join(lines)


def outputs(built):
    """File name -> bytes of every generated file."""
    return {
        "blob.bin": built.blob,
        "constants_blob.cc": constants_blob_cc(built.blob).encode(),
        "constants_pools.h": constants_pools_h(built.pools).encode(),
        "module_table.cc": module_table_cc(built.includes, built.modules).encode(),
    }


def write_if_changed(path, data):
    """Leaves an up-to-date file alone so the sources that use it do not rebuild."""
    try:
        if path.read_bytes() == data:
            return False
    except FileNotFoundError:
        pass
    temporary = path.with_name(path.name + ".tmp")
    temporary.write_bytes(data)
    os.replace(temporary, path)
    return True


def generate(manifest_path, out_dir):
    files = outputs(build(load_manifest(manifest_path)))
    out_dir = pathlib.Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        write_if_changed(out_dir / name, data)
    return files


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--manifest", required=True, help="manifest JSON file")
    parser.add_argument("--out", required=True, help="directory of the generated files")
    args = parser.parse_args(argv)
    try:
        generate(args.manifest, args.out)
    except ManifestError as e:
        print(f"blobtool: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
