"""Packs the built library into a wheel that pip installs.

    python3.12 build/wheeltool.py --library build/tarv_tools.cpython-312-x86_64-linux-gnu.so --out dist

writes DIR/tarv_tools-<version>-cp312-cp312-<platform>.whl, byte-for-byte the
same for the same library and version. The version is the one line of the
file VERSION at the top of the source tree. The platform tag is
manylinux_2_<N>_x86_64.linux_x86_64, N being the newest glibc version the
library's dynamic symbols need, or linux_x86_64 alone when the library needs
a shared library that manylinux does not promise. See build/README.md.
"""

import argparse
import base64
import csv
import hashlib
import io
import os
import pathlib
import re
import struct
import sys
import zipfile

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[1]
VERSION_FILE = SOURCE_DIR / "VERSION"

SUMMARY = "The TARV tools package: one native extension library for CPython 3.12"
GENERATOR = "tarv_tools wheeltool"

# The library's file name says which interpreter and ABI it is for; the tags
# follow from it, and a library for anything else is refused.
EXTENSION_SUFFIX = ".cpython-312-x86_64-linux-gnu.so"
PYTHON_TAG = "cp312"
ABI_TAG = "cp312"
ARCH = "x86_64"

# Shared libraries of glibc itself: a manylinux_2_N platform provides them
# with every symbol version up to GLIBC_2.N. A library needing anything else
# (libstdc++, a sanitizer runtime) is tagged linux_x86_64 only.
GLIBC_LIBRARIES = {
    "libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1",
    "libutil.so.1", "libresolv.so.2", "ld-linux-x86-64.so.2",
}
# The oldest manylinux platform on x86_64 is glibc 2.5 (PEP 600's mapping of
# manylinux1); pip offers no older tag, though GLIBC_2.2.5 is the base version.
MIN_GLIBC_MINOR = 5

# A plain normalised version (PEP 440): release, pre, post and dev parts.
_VERSION = re.compile(r"^(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*))*((a|b|rc)(0|[1-9][0-9]*))?"
                      r"(\.post(0|[1-9][0-9]*))?(\.dev(0|[1-9][0-9]*))?$")
_GLIBC_VERSION = re.compile(r"^GLIBC_2\.([0-9]+)(\.[0-9]+)?$")

# Fixed metadata of every archive member: the earliest time a zip file holds,
# Unix permissions, the same compression.
ZIP_DATE_TIME = (1980, 1, 1, 0, 0, 0)
ZIP_UNIX = 3


class WheelError(Exception):
    pass


# --- The library's dynamic symbols ---------------------------------------------

ELF_HEADER = struct.Struct("<16sHHIQQQIHHHHHH")
SECTION_HEADER = struct.Struct("<IIQQQQIIQQ")
SYMBOL = struct.Struct("<IBBHQQ")
VERNEED = struct.Struct("<HHIII")
VERNAUX = struct.Struct("<IHHII")
DYN = struct.Struct("<qQ")

ET_DYN = 3
EM_X86_64 = 62
SHT_DYNAMIC = 6
SHT_DYNSYM = 11
SHT_GNU_VERNEED = 0x6FFFFFFE
SHT_GNU_VERSYM = 0x6FFFFFFF
DT_NEEDED = 1
VER_FLG_WEAK = 0x2
VERSYM_HIDDEN = 0x8000
STT_FUNC = 2


class SharedLibrary:
    """What the dynamic loader reads of an x86-64 ELF shared library: the
    libraries it needs, the symbol versions it needs from them, the functions
    it exports."""

    def __init__(self, data, name="library"):
        self.name = name
        self.needed = []            # DT_NEEDED, in order
        self.needed_versions = set()  # (file, version name)
        self.exports = set()        # defined global functions
        self._read(data)

    def _fail(self, why):
        raise WheelError(f"{self.name}: {why}")

    def _read(self, data):
        if len(data) < ELF_HEADER.size or data[:4] != b"\x7fELF":
            self._fail("not an ELF file")
        header = ELF_HEADER.unpack_from(data)
        ident, e_type, machine = header[0], header[1], header[2]
        if ident[4] != 2 or ident[5] != 1:
            self._fail("not a 64-bit little-endian ELF file")
        if e_type != ET_DYN or machine != EM_X86_64:
            self._fail("not an x86-64 shared library")
        shoff, shentsize, shnum = header[6], header[11], header[12]
        if shentsize != SECTION_HEADER.size or shoff + shnum * shentsize > len(data):
            self._fail("damaged section header table")
        sections = [SECTION_HEADER.unpack_from(data, shoff + i * shentsize) for i in range(shnum)]

        def body(index):
            if index >= len(sections):
                self._fail(f"section {index} does not exist")
            offset, size = sections[index][4], sections[index][5]
            if offset + size > len(data):
                self._fail(f"section {index} lies beyond the end of the file")
            return data[offset:offset + size]

        def string(table, offset):
            end = table.find(b"\0", offset)
            if offset >= len(table) or end < 0:
                self._fail("string outside its table")
            return table[offset:end].decode("utf-8", "replace")

        by_type = {}
        for index, section in enumerate(sections):
            by_type.setdefault(section[1], index)
        for needed_type in (SHT_DYNAMIC, SHT_DYNSYM):
            if needed_type not in by_type:
                self._fail("no dynamic symbol table")

        dynamic_index = by_type[SHT_DYNAMIC]
        dynamic, dynstr = body(dynamic_index), body(sections[dynamic_index][6])
        for pos in range(0, len(dynamic) - DYN.size + 1, DYN.size):
            tag, value = DYN.unpack_from(dynamic, pos)
            if tag == DT_NEEDED:
                self.needed.append(string(dynstr, value))

        # Version index (as .gnu.version gives it per symbol) -> (file, name, flags).
        versions = {}
        if SHT_GNU_VERNEED in by_type:
            index = by_type[SHT_GNU_VERNEED]
            verneed, strings = body(index), body(sections[index][6])
            pos = 0
            for _ in range(sections[index][7]):  # sh_info: the number of entries
                _, count, file_name, aux, next_entry = VERNEED.unpack_from(verneed, pos)
                file_name = string(strings, file_name)
                aux_pos = pos + aux
                for _ in range(count):
                    _, flags, other, name, next_aux = VERNAUX.unpack_from(verneed, aux_pos)
                    versions[other] = (file_name, string(strings, name), flags)
                    aux_pos += next_aux
                if not next_entry:
                    break
                pos += next_entry

        dynsym_index = by_type[SHT_DYNSYM]
        symbols, symstr = body(dynsym_index), body(sections[dynsym_index][6])
        versym = body(by_type[SHT_GNU_VERSYM]) if SHT_GNU_VERSYM in by_type else b""
        referenced = set()
        for number in range(len(symbols) // SYMBOL.size):
            name, info, _, shndx, _, _ = SYMBOL.unpack_from(symbols, number * SYMBOL.size)
            if shndx == 0:
                if 2 * number + 2 <= len(versym):
                    referenced.add(struct.unpack_from("<H", versym, 2 * number)[0] & ~VERSYM_HIDDEN)
            elif info >> 4 != 0 and info & 0xF == STT_FUNC:
                self.exports.add(string(symstr, name))
        # The loader checks every non-weak version requirement, referenced or not.
        for index, (file_name, version, flags) in versions.items():
            if index in referenced or not flags & VER_FLG_WEAK:
                self.needed_versions.add((file_name, version))


def platform_tags(library):
    """(tags, why): the platform tags the library qualifies for, most specific
    first, and why manylinux is missing from them when it is."""
    foreign = [name for name in library.needed if name not in GLIBC_LIBRARIES]
    if foreign:
        return [f"linux_{ARCH}"], "needs " + ", ".join(foreign)
    minor = MIN_GLIBC_MINOR
    for file_name, version in sorted(library.needed_versions):
        match = _GLIBC_VERSION.match(version)
        if file_name not in GLIBC_LIBRARIES or not match:
            return [f"linux_{ARCH}"], f"needs {version} of {file_name}"
        minor = max(minor, int(match.group(1)))
    return [f"manylinux_2_{minor}_{ARCH}", f"linux_{ARCH}"], None


# --- The archive -----------------------------------------------------------------


def read_version(path=VERSION_FILE):
    try:
        text = pathlib.Path(path).read_text(encoding="utf-8")
    except OSError as e:
        raise WheelError(f"{path}: {e.strerror}") from None
    version = text.strip()
    if not _VERSION.match(version):
        raise WheelError(f"{path}: {version!r} is not a normalised version such as 1.2.3")
    return version


def record_digest(data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
    return "sha256=" + digest.decode("ascii")


def _member(name, data, mode):
    info = zipfile.ZipInfo(name, date_time=ZIP_DATE_TIME)
    info.create_system = ZIP_UNIX
    info.external_attr = (0o100000 | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info, data


def wheel_bytes(library_path, version):
    """(file name, contents, why) of the wheel of the library at library_path;
    why tells what keeps the wheel from a manylinux tag, or is None."""
    library_path = pathlib.Path(library_path)
    library_name = library_path.name
    if not library_name.endswith(EXTENSION_SUFFIX) or "." in library_name[:-len(EXTENSION_SUFFIX)]:
        raise WheelError(f"{library_path}: not a library named <module>{EXTENSION_SUFFIX}")
    if not _VERSION.match(version):
        raise WheelError(f"{version!r} is not a normalised version such as 1.2.3")
    module = library_name[:-len(EXTENSION_SUFFIX)]
    try:
        data = library_path.read_bytes()
    except OSError as e:
        raise WheelError(f"{library_path}: {e.strerror}") from None
    library = SharedLibrary(data, str(library_path))
    if f"PyInit_{module}" not in library.exports:
        raise WheelError(f"{library_path}: does not export PyInit_{module}")
    tags, why = platform_tags(library)

    dist_info = f"{module}-{version}.dist-info"
    metadata = (f"Metadata-Version: 2.1\nName: {module}\nVersion: {version}\n"
                f"Summary: {SUMMARY}\nRequires-Python: ==3.12.*\n")
    wheel = (f"Wheel-Version: 1.0\nGenerator: {GENERATOR}\nRoot-Is-Purelib: false\n"
             + "".join(f"Tag: {PYTHON_TAG}-{ABI_TAG}-{tag}\n" for tag in tags))
    # The library at the root, so that it lands in site-packages; the
    # .dist-info last, RECORD at its end.
    members = [
        _member(library_name, data, 0o755),
        _member(f"{dist_info}/METADATA", metadata.encode("utf-8"), 0o644),
        _member(f"{dist_info}/WHEEL", wheel.encode("utf-8"), 0o644),
    ]
    record = io.StringIO()
    writer = csv.writer(record, lineterminator="\n")
    for info, content in members:
        writer.writerow([info.filename, record_digest(content), len(content)])
    writer.writerow([f"{dist_info}/RECORD", "", ""])
    members.append(_member(f"{dist_info}/RECORD", record.getvalue().encode("utf-8"), 0o644))

    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for info, content in members:
            archive.writestr(info, content, compresslevel=9)
    file_name = f"{module}-{version}-{PYTHON_TAG}-{ABI_TAG}-{'.'.join(tags)}.whl"
    return file_name, out.getvalue(), why


def write_wheel(library_path, out_dir, version):
    """Writes the wheel into out_dir, in place of earlier wheels of the same
    module there; returns its path and why it is not tagged manylinux."""
    file_name, data, why = wheel_bytes(library_path, version)
    out_dir = pathlib.Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    # One wheel per module in out_dir, so that `pip install dist/<module>-*.whl`
    # names one file.
    module = file_name.split("-", 1)[0]
    for old in out_dir.glob(f"{module}-*.whl"):
        if old.name != file_name:
            old.unlink()
    target = out_dir / file_name
    partial = out_dir / (file_name + ".partial")
    partial.write_bytes(data)
    os.chmod(partial, 0o644)
    os.replace(partial, target)
    return target, why


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", required=True, help="the built extension library")
    parser.add_argument("--out", required=True, help="directory of the wheel")
    parser.add_argument("--version-file", default=str(VERSION_FILE),
                        help="file holding the version (default: VERSION of the source tree)")
    args = parser.parse_args(argv)
    try:
        version = read_version(args.version_file)
        path, why = write_wheel(args.library, args.out, version)
    except WheelError as e:
        print(f"wheeltool: error: {e}", file=sys.stderr)
        return 1
    if why:
        print(f"wheeltool: note: not tagged manylinux: the library {why}", file=sys.stderr)
    print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
