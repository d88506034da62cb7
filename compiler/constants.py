"""A module's constants as manifest values (see build/README.md): one
section of the constants blob per module, whose pool struct the generated
code reads by generated name (pool[pool::name_print])."""

import re
import struct

from compiler.ir import identifier_part

_NAME_CHARS = re.compile(r"^[A-Za-z0-9_]*$")


def _double_bits(value):
    return {"bits": "0x%016x" % struct.unpack("<Q", struct.pack("<d", value))[0]}


def _key(value):
    """Equal keys for the same constant only: 0.0 and -0.0, 1 and True differ."""
    if isinstance(value, float):
        return (float, _double_bits(value)["bits"])
    if isinstance(value, complex):
        return (complex, _double_bits(value.real)["bits"], _double_bits(value.imag)["bits"])
    if isinstance(value, tuple):
        return (tuple,) + tuple(_key(v) for v in value)
    return (type(value), value)


def _hash_is_fixed(value):
    """Whether `value` hashes alike in every process (not text or bytes)."""
    if isinstance(value, tuple):
        return all(_hash_is_fixed(v) for v in value)
    return not isinstance(value, (str, bytes))


def _is_text(value):
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return "\0" not in value


def _identifier_part(text):
    """A short readable piece of a pool slot's name, after its prefix."""
    return identifier_part(text, "text")[:24].strip("_")


class ConstantPool:
    def __init__(self, section, pool):
        self.section = section  # the blob section's name
        self.pool = pool  # the C++ name of the pool struct and of its slot array
        self._ids = {}
        self._values = []  # (id, manifest value)
        self._taken = set()
        self._next_number = {}  # stem -> the number its next clash tries

    def _add(self, key, stem, encode):
        found = self._ids.get(key)
        if found is not None:
            return found
        ident = stem
        number = self._next_number.get(stem, 2)
        while ident in self._taken:
            ident = f"{stem}_{number}"
            number += 1
        self._next_number[stem] = number
        self._taken.add(ident)
        self._ids[key] = ident
        self._values.append((ident, encode()))
        return ident

    def name(self, text):
        """An interned str: a name the code looks up."""
        stem = "name_" + _identifier_part(text)
        return self._add(("name", text), stem, lambda: self.encode(text, intern=True))

    def constant(self, value):
        """Any constant of the syntax tree."""
        if value is None:
            stem = "const_none"
        elif value is True or value is False:
            stem = "const_" + str(value).lower()
        elif value is Ellipsis:
            stem = "ellipsis"
        elif isinstance(value, int):
            stem = f"int_{value}" if -10**6 < value < 10**6 else "int_big"
            stem = stem.replace("-", "neg_")
        elif isinstance(value, str):
            stem = "str_" + _identifier_part(value)
        else:
            stem = "const_" + type(value).__name__
        return self._add(("constant", _key(value)), stem, lambda: self.encode(value))

    def frozenset(self, values):
        """The frozenset of a folded set display, `values` in source order.
        Where hashes collide, the order of adding decides the table (and so
        the order of iteration): the interpreter's compiler makes the
        frozenset from the items, then makes its constant anew from that
        one's order, and so does the decoder from the order written here.
        Text and bytes hash differently in each process: those go in
        source order, made once."""
        values = tuple(values)
        if all(_hash_is_fixed(v) for v in values):
            values = tuple(frozenset(values))
        key = ("frozenset", frozenset(_key(v) for v in values))
        return self._add(key, "const_frozenset",
                         lambda: ["P", [self.encode(v) for v in values]])

    def tuple_of_names(self, names, stem):
        """A tuple of interned names (keyword names, co_varnames)."""
        names = tuple(names)
        return self._add(("names", names), stem,
                         lambda: ["T", [self.encode(n, intern=True) for n in names]])

    def encode(self, value, intern=False):
        if value is None:
            return ["n"]
        if value is True:
            return ["t"]
        if value is False:
            return ["F"]
        if value is Ellipsis:
            return ["E", "Ellipsis"]
        if isinstance(value, int):
            if 0 <= value < 2**31:
                return ["l", value]
            if -2**31 <= value < 0:
                return ["q", -value]
            return ["g", value] if value > 0 else ["G", -value]
        if isinstance(value, float):
            return ["f", _double_bits(value)]
        if isinstance(value, complex):
            return ["j", _double_bits(value.real), _double_bits(value.imag)]
        if isinstance(value, str):
            if not _is_text(value):
                # As bytes: in JSON, "\ud83d" "\ude00" side by side would
                # read back as one character.
                return ["v", {"utf8": value.encode("utf-8", "surrogatepass").hex()}]
            # The interpreter interns the constants that look like names.
            if intern or _NAME_CHARS.match(value):
                return ["a", value]
            return ["u", value]
        if isinstance(value, bytes):
            return ["b", value.hex()]
        if isinstance(value, tuple):
            return ["T", [self.encode(v) for v in value]]
        raise TypeError(f"no constant form for {type(value).__name__}")

    def section_json(self):
        return {"name": self.section, "pool": self.pool,
                "values": [{"id": ident, "value": value} for ident, value in self._values]}
