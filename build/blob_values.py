"""Encoding of the manifest's value forms into the bytes the decoder reads.

A form is a JSON array, its tag first (see build/README.md). `encode_value`
checks a form and returns its bytes; anything it cannot encode raises
ManifestError with the place in the manifest and the reason.
"""

import marshal
import pathlib
import re
import struct


class ManifestError(Exception):
    """A manifest that cannot be turned into a blob."""


def varint(value):
    """Unsigned base-128, least significant group first."""
    if value < 0:
        raise ValueError("varint of a negative number")
    out = bytearray()
    while True:
        low = value & 0x7F
        value >>= 7
        if value:
            out.append(low | 0x80)
        else:
            out.append(low)
            return bytes(out)


def int_chunks(magnitude):
    """31-bit chunks of a non-negative int, most significant first; 0 has none."""
    chunks = []
    while magnitude:
        chunks.append(magnitude & 0x7FFFFFFF)
        magnitude >>= 31
    return chunks[::-1]


# Patterns written out so that a NaN's sign and payload do not depend on how
# the interpreter building the blob happens to make NaNs.
SPECIAL_DOUBLES = {
    "nan": 0x7FF8000000000000,
    "-nan": 0xFFF8000000000000,
    "inf": 0x7FF0000000000000,
    "-inf": 0xFFF0000000000000,
    "-0.0": 0x8000000000000000,
}

CODE_FLAGS_KNOWN = 0x1FF0  # kind bits and the CO bits; bits 0-3 follow from presence
CODE_FIELDS_REQUIRED = ("flags", "name", "line", "varnames", "argcount")
CODE_FIELDS_OPTIONAL = ("qualname", "freevars", "kwonly", "posonly")

_HEX = re.compile(r"^[0-9a-fA-F\s]*$")
_BITS = re.compile(r"^0[xX][0-9a-fA-F]{1,16}$")


class ValueEncoder:
    """Encodes values of one manifest file (relative paths start at `base_dir`)."""

    def __init__(self, base_dir):
        self.base_dir = pathlib.Path(base_dir)

    def encode(self, form, where, in_run=False):
        """Bytes of one value. `in_run`: a previous slot of the same run exists."""
        if not isinstance(form, list) or not form or not isinstance(form[0], str):
            raise ManifestError(f"{where}: a value is a JSON array with its tag first, got {form!r}")
        tag, args = form[0], form[1:]
        entry = _FORMS.get(tag)
        if entry is None:
            raise ManifestError(f"{where}: unknown tag {tag!r}")
        arity, method = entry
        if len(args) != arity:
            raise ManifestError(f"{where}: tag {tag!r} takes {arity} argument(s), got {len(args)}")
        return method(self, tag, args, where, in_run)

    def payload_size(self, form, where):
        """Length of the raw bytes of an "X" value (what a module entry's size names)."""
        if not (isinstance(form, list) and form and form[0] == "X"):
            raise ManifestError(f"{where}: names a value that is not an \"X\" blob reference")
        return len(self._blob_reference_bytes(form[1], where))

    # --- Forms -----------------------------------------------------------------

    def _bare(self, tag, args, where, in_run):
        return tag.encode()

    def _repeat(self, tag, args, where, in_run):
        # The decoder copies the slot before this one; with none, it would read
        # whatever precedes the run.
        if not in_run:
            raise ManifestError(f"{where}: 'p' repeats the previous slot and cannot start a run")
        return b"p"

    def _text(self, tag, args, where, in_run):
        text = _str_arg(args[0], where)
        if "\0" in text:
            raise ManifestError(f"{where}: tag {tag!r} is NUL-terminated and cannot hold a NUL character")
        if tag in "EO" and not text:
            raise ManifestError(f"{where}: tag {tag!r} needs an attribute name")
        return tag.encode() + _utf8(text) + b"\0"

    def _counted_text(self, tag, args, where, in_run):
        # {"utf8": hex} gives the bytes: JSON reads two lone surrogates side
        # by side as one character.
        if isinstance(args[0], dict) and set(args[0]) == {"utf8"}:
            data = _hex_arg(args[0]["utf8"], where)
        else:
            data = _utf8(_str_arg(args[0], where))
        return b"v" + varint(len(data)) + data

    def _char(self, tag, args, where, in_run):
        text = _str_arg(args[0], where)
        if len(text) != 1 or ord(text) > 0x7F:
            raise ManifestError(f"{where}: tag 'w' takes one ASCII character, got {text!r}")
        return b"w" + text.encode("ascii")

    def _small_int(self, tag, args, where, in_run):
        # The decoder takes the low 32 bits as signed and negates for "q".
        low, high = (0, 2**31 - 1) if tag == "l" else (1, 2**31)
        value = _int_arg(args[0], where)
        if not low <= value <= high:
            raise ManifestError(f"{where}: tag {tag!r} takes {low}..{high}, got {value}; use 'g'/'G' beyond")
        return tag.encode() + varint(value)

    def _big_int(self, tag, args, where, in_run):
        arg = args[0]
        if isinstance(arg, dict):
            if set(arg) != {"chunks"} or not isinstance(arg["chunks"], list):
                raise ManifestError(f"{where}: tag {tag!r} takes an int or {{\"chunks\": [..]}}")
            chunks = [_int_arg(c, where, "a chunk") for c in arg["chunks"]]
            if any(c < 0 for c in chunks):
                raise ManifestError(f"{where}: chunks are unsigned, got {chunks}")
        else:
            value = _int_arg(arg, where)
            if value < 0:
                raise ManifestError(f"{where}: tag {tag!r} takes the magnitude; 'G' gives the sign")
            chunks = int_chunks(value)
        return tag.encode() + varint(len(chunks)) + b"".join(varint(c) for c in chunks)

    def _float(self, tag, args, where, in_run):
        return tag.encode() + b"".join(_double(a, where) for a in args)

    def _code_byte(self, tag, args, where, in_run):
        limit = _CODE_BYTE_LIMITS[tag]
        value = _int_arg(args[0], where)
        if not 0 <= value <= limit:
            raise ManifestError(f"{where}: tag {tag!r} takes a code 0..{limit}, got {value}")
        return tag.encode() + bytes([value])

    def _nested(self, tag, args, where, in_run):
        return tag.encode() + b"".join(
            self.encode(a, f"{where}, operand {i}") for i, a in enumerate(args))

    def _union(self, tag, args, where, in_run):
        operand = args[0]
        if not (isinstance(operand, list) and len(operand) == 2 and operand[0] == "T"
                and isinstance(operand[1], list) and operand[1]):
            raise ManifestError(f"{where}: tag 'H' takes a non-empty [\"T\", [..]]")
        return b"H" + self.encode(operand, f"{where}, operand")

    def _counted_bytes(self, tag, args, where, in_run):
        data = _hex_arg(args[0], where)
        return tag.encode() + varint(len(data)) + data

    def _c_bytes(self, tag, args, where, in_run):
        data = _hex_arg(args[0], where)
        if b"\0" in data:
            raise ManifestError(f"{where}: tag 'c' is NUL-terminated and cannot hold a zero byte; use 'b'")
        return b"c" + data + b"\0"

    def _run(self, tag, args, where, in_run):
        items = _list_arg(args[0], where)
        return tag.encode() + varint(len(items)) + self._items(items, f"{where}, item")

    def _dict(self, tag, args, where, in_run):
        keys = _list_arg(args[0], where)
        values = _list_arg(args[1], where)
        if len(keys) != len(values):
            raise ManifestError(f"{where}: tag 'D' has {len(keys)} keys and {len(values)} values")
        return (b"D" + varint(len(keys)) + self._items(keys, f"{where}, key")
                + self._items(values, f"{where}, item value"))

    def _items(self, items, where):
        return b"".join(self.encode(v, f"{where} {i}", in_run=i > 0) for i, v in enumerate(items))

    def _code(self, tag, args, where, in_run):
        record = args[0]
        if not isinstance(record, dict):
            raise ManifestError(f"{where}: tag 'C' takes an object")
        missing = [k for k in CODE_FIELDS_REQUIRED if k not in record]
        unknown = sorted(set(record) - set(CODE_FIELDS_REQUIRED) - set(CODE_FIELDS_OPTIONAL))
        if missing or unknown:
            raise ManifestError(f"{where}: code object missing {missing}, unknown {unknown}")
        flags = _int_arg(record["flags"], where, "flags")
        if flags & 0xF:
            raise ManifestError(f"{where}: flag bits 0-3 follow from qualname/freevars/kwonly/posonly; leave them clear")
        if flags < 0 or flags & ~CODE_FLAGS_KNOWN:
            raise ManifestError(f"{where}: unknown code flag bits in {flags:#x}")
        line = _int_arg(record["line"], where, "line")
        argcount = _int_arg(record["argcount"], where, "argcount")
        kwonly = _int_arg(record.get("kwonly", 0), where, "kwonly")
        posonly = _int_arg(record.get("posonly", 0), where, "posonly")
        if line < 1 or argcount < 0 or kwonly < 0 or posonly < 0:
            raise ManifestError(f"{where}: line must be at least 1 and the counts not negative")
        # A count of 0 is what the decoder gives when the field is absent.
        flags |= ("qualname" in record) | ("freevars" in record) << 1 | (kwonly > 0) << 2 | (posonly > 0) << 3
        out = [b"C", varint(flags), self.encode(record["name"], f"{where}, name"), varint(line - 1),
               self.encode(record["varnames"], f"{where}, varnames"), varint(argcount)]
        if "qualname" in record:
            out.append(self.encode(record["qualname"], f"{where}, qualname"))
        if "freevars" in record:
            out.append(self.encode(record["freevars"], f"{where}, freevars"))
        if kwonly:
            out.append(varint(kwonly - 1))
        if posonly:
            out.append(varint(posonly - 1))
        return b"".join(out)

    def _blob_reference(self, tag, args, where, in_run):
        data = self._blob_reference_bytes(args[0], where)
        return b"X" + varint(len(data)) + data

    def _blob_reference_bytes(self, arg, where):
        if not isinstance(arg, dict):
            return _hex_arg(arg, where)
        if set(arg) != {"source", "name"} or not all(isinstance(v, str) for v in arg.values()):
            raise ManifestError(f"{where}: tag 'X' takes hex or {{\"source\": path, \"name\": dotted}}")
        path = self.base_dir / arg["source"]
        try:
            text = path.read_bytes()
        except OSError as e:
            raise ManifestError(f"{where}: cannot read {path}: {e.strerror}") from None
        # The file name the code reports: the module's path below the library,
        # the way the loader lays out table modules.
        relative = arg["name"].replace(".", "/")
        relative += "/__init__.py" if path.name == "__init__.py" else ".py"
        try:
            code = compile(text, relative, "exec", dont_inherit=True, optimize=0)
        except SyntaxError as e:
            raise ManifestError(f"{where}: {path}: {e}") from None
        return marshal.dumps(code)

    def _raw(self, tag, args, where, in_run):
        return _hex_arg(args[0], where)


_CODE_BYTE_LIMITS = {"Z": 5, "M": 7, "Q": 2, "d": 255}

_FORMS = {
    "n": (0, ValueEncoder._bare),
    "t": (0, ValueEncoder._bare),
    "F": (0, ValueEncoder._bare),
    "p": (0, ValueEncoder._repeat),
    "a": (1, ValueEncoder._text),
    "u": (1, ValueEncoder._text),
    "E": (1, ValueEncoder._text),
    "O": (1, ValueEncoder._text),
    "v": (1, ValueEncoder._counted_text),
    "w": (1, ValueEncoder._char),
    "l": (1, ValueEncoder._small_int),
    "q": (1, ValueEncoder._small_int),
    "g": (1, ValueEncoder._big_int),
    "G": (1, ValueEncoder._big_int),
    "f": (1, ValueEncoder._float),
    "j": (2, ValueEncoder._float),
    "Z": (1, ValueEncoder._code_byte),
    "M": (1, ValueEncoder._code_byte),
    "Q": (1, ValueEncoder._code_byte),
    "d": (1, ValueEncoder._code_byte),
    "J": (2, ValueEncoder._nested),
    "A": (2, ValueEncoder._nested),
    ":": (3, ValueEncoder._nested),
    ";": (3, ValueEncoder._nested),
    "H": (1, ValueEncoder._union),
    "b": (1, ValueEncoder._counted_bytes),
    "B": (1, ValueEncoder._counted_bytes),
    "c": (1, ValueEncoder._c_bytes),
    "T": (1, ValueEncoder._run),
    "L": (1, ValueEncoder._run),
    "S": (1, ValueEncoder._run),
    "P": (1, ValueEncoder._run),
    "D": (2, ValueEncoder._dict),
    "C": (1, ValueEncoder._code),
    "X": (1, ValueEncoder._blob_reference),
    "raw": (1, ValueEncoder._raw),
}


def _utf8(text):
    # Lone surrogates pass, as the decoder reads text with "surrogatepass".
    return text.encode("utf-8", "surrogatepass")


def _str_arg(arg, where):
    if not isinstance(arg, str):
        raise ManifestError(f"{where}: expected a string, got {arg!r}")
    return arg


def _int_arg(arg, where, what="the argument"):
    if not isinstance(arg, int) or isinstance(arg, bool):
        raise ManifestError(f"{where}: {what} must be an integer, got {arg!r}")
    return arg


def _list_arg(arg, where):
    if not isinstance(arg, list):
        raise ManifestError(f"{where}: expected a list of values, got {arg!r}")
    return arg


def _hex_arg(arg, where):
    if not isinstance(arg, str) or not _HEX.match(arg):
        raise ManifestError(f"{where}: expected a hex string, got {arg!r}")
    try:
        return bytes.fromhex(arg)
    except ValueError:
        raise ManifestError(f"{where}: odd number of hex digits in {arg!r}") from None


def _double(arg, where):
    if isinstance(arg, (int, float)) and not isinstance(arg, bool):
        try:
            return struct.pack("<d", float(arg))
        except OverflowError:
            raise ManifestError(f"{where}: {arg} does not fit a double") from None
    if isinstance(arg, str) and arg in SPECIAL_DOUBLES:
        return struct.pack("<Q", SPECIAL_DOUBLES[arg])
    if isinstance(arg, dict) and set(arg) == {"bits"} and isinstance(arg["bits"], str) and _BITS.match(arg["bits"]):
        return struct.pack("<Q", int(arg["bits"], 16))
    raise ManifestError(
        f"{where}: a double is a number, one of {sorted(SPECIAL_DOUBLES)}, or {{\"bits\": \"0x..\"}}; got {arg!r}")
