"""Lowering of `match` statements.

As the interpreter's compiler does it: the subject is evaluated once; each
case's pattern is checked left to right, its captures held in temporaries
and bound to their names only once the whole pattern matched (a failed
pattern binds nothing; a failed guard leaves its pattern's names bound).
Sequences are unpacked, or indexed when their star is `*_`; mapping keys
are looked up with `get`; class patterns go through __match_args__. The
checks themselves are the runtime's runtime_match_* operations.
"""

import ast


def lower_match(lowerer, node):
    fl = lowerer
    subject = fl.expr(node.subject)
    end = fl.label("end_match")
    for case in node.cases:
        fl.line = case.pattern.lineno
        fl.op("statement", can_fail=False, line=case.pattern.lineno)
        start = len(fl.fn.temps)
        fail = fl.label("case_fail")
        captures = {}
        PatternLowerer(fl, captures).match(case.pattern, subject, fail)
        for name, temp in captures.items():
            fl.store_name(name, temp)
        if case.guard is not None:
            go_on = fl.label("case_guard")
            fl.branch(case.guard, go_on, fail)
            fl.place(go_on)
        pattern_temps = fl.fn.temps[start:]
        fl.op("clear", can_fail=False, temps=[subject])
        fl.block(case.body)
        fl.jump(end)
        fl.place(fail)
        fl.op("clear", can_fail=False, temps=pattern_temps)
    fl.op("clear", can_fail=False, temps=[subject])
    fl.place(end)


def _is_wildcard(pattern):
    return (isinstance(pattern, ast.MatchAs) and pattern.pattern is None
            and pattern.name is None) or (isinstance(pattern, ast.MatchStar)
                                          and pattern.name is None)


class PatternLowerer:
    """Checks one pattern against a subject (a borrowed temporary): falls
    through when it matches, jumps to `fail` when not. Captures go into
    `captures` (name: owned temporary), in the interpreter's order."""

    def __init__(self, lowerer, captures):
        self.fl = lowerer
        self.captures = captures

    def test(self, func, *operands, if_false, uses=(), borrows=(), can_fail=True):
        """A check that answers 1 (go on), 0 (jump to `if_false`) or -1."""
        go_on = self.fl.label("pattern_ok")
        self.fl.op("test_branch", uses=uses, borrows=borrows, can_fail=can_fail, func=func,
                   operands=list(operands), if_true=go_on, if_false=if_false)
        self.fl.place(go_on)

    def capture(self, name, value):
        if name in self.captures:
            raise AssertionError(f"{name} captured twice")  # a SyntaxError already
        self.captures[name] = value

    def match(self, pattern, subject, fail):
        fl = self.fl
        saved = fl.line
        fl.line = pattern.lineno
        getattr(self, "p_" + type(pattern).__name__)(pattern, subject, fail)
        fl.line = saved

    def p_MatchAs(self, pattern, subject, fail):
        if pattern.pattern is not None:
            self.match(pattern.pattern, subject, fail)
        if pattern.name is not None:
            self.capture(pattern.name, self.fl.op("copy", self.fl.temp("captured"),
                                                  borrows=[subject], can_fail=False))

    def p_MatchStar(self, pattern, subject, fail):
        if pattern.name is not None:
            self.capture(pattern.name, self.fl.op("copy", self.fl.temp("captured"),
                                                  borrows=[subject], can_fail=False))

    def p_MatchValue(self, pattern, subject, fail):
        value = self.fl.expr(pattern.value)
        self.fl.line = pattern.lineno
        self.test("runtime_match_equal", ("t", subject), ("t", value), if_false=fail,
                  uses=[value], borrows=[subject])

    def p_MatchSingleton(self, pattern, subject, fail):
        self.test("Py_Is", ("t", subject), ("pool", self.fl.pool.constant(pattern.value)),
                  if_false=fail, borrows=[subject], can_fail=False)

    def p_MatchOr(self, pattern, subject, fail):
        fl = self.fl
        matched = fl.label("or_matched")
        shared = None
        for alternative in pattern.patterns:
            start = len(fl.fn.temps)
            next_alternative = fl.label("or_next")
            own = {}
            PatternLowerer(fl, own).match(alternative, subject, next_alternative)
            if shared is None:
                shared = {name: fl.temp("captured") for name in own}
            for name, temp in own.items():
                fl.op("move", shared[name], uses=[temp], can_fail=False)
            kept = set(own.values()) | set(shared.values())
            fl.op("clear", can_fail=False, temps=[t for t in fl.fn.temps[start:]
                                                  if t not in kept])
            fl.jump(matched)
            fl.place(next_alternative)
            fl.op("clear", can_fail=False, temps=fl.fn.temps[start:])
        fl.jump(fail)
        fl.place(matched)
        for name, temp in shared.items():
            self.capture(name, temp)

    def p_MatchSequence(self, pattern, subject, fail):
        fl = self.fl
        patterns = pattern.patterns
        size = len(patterns)
        stars = [i for i, p in enumerate(patterns) if isinstance(p, ast.MatchStar)]
        star = stars[0] if stars else -1
        self.test("runtime_match_sequence", ("t", subject), if_false=fail, borrows=[subject],
                  can_fail=False)
        if star < 0:
            self.test("runtime_match_length", ("t", subject), ("c", str(size)), ("c", "true"),
                      if_false=fail, borrows=[subject])
        elif size > 1:
            self.test("runtime_match_length", ("t", subject), ("c", str(size - 1)),
                      ("c", "false"), if_false=fail, borrows=[subject])
        if all(_is_wildcard(p) for p in patterns):
            return
        if star >= 0 and patterns[star].name is None:
            # `*_`: the items around it by index, counted from the end after it.
            for i, sub in enumerate(patterns):
                if i == star or _is_wildcard(sub):
                    continue
                if i < star:
                    item = fl.call_c("item", "PyObject_GetItem", ("t", subject),
                                     ("pool", fl.pool.constant(i)), borrows=[subject])
                else:
                    item = fl.call_c("item", "runtime_match_item_from_end", ("t", subject),
                                     ("c", str(size - i)), borrows=[subject])
                self.match(sub, item, fail)
                fl.op("clear", can_fail=False, temps=[item])
            return
        copy = fl.op("copy", fl.temp("sequence"), borrows=[subject], can_fail=False)
        items = [fl.temp("item") for _ in patterns]
        before = star if star >= 0 else size
        after = size - star - 1 if star >= 0 else 0
        fl.op("unpack", uses=[copy], dests=items, before=before, starred=star >= 0, after=after)
        self.match_items(patterns, items, fail)

    def match_items(self, patterns, items, fail):
        for sub, item in zip(patterns, items):
            if not _is_wildcard(sub):
                self.match(sub, item, fail)
            self.fl.op("clear", can_fail=False, temps=[item])

    def p_MatchMapping(self, pattern, subject, fail):
        fl = self.fl
        size = len(pattern.keys)
        self.test("runtime_match_mapping", ("t", subject), if_false=fail, borrows=[subject],
                  can_fail=False)
        if size:
            self.test("runtime_match_length", ("t", subject), ("c", str(size)), ("c", "false"),
                      if_false=fail, borrows=[subject])
        if not size and pattern.rest is None:
            return
        keys = [fl.expr(key) for key in pattern.keys]
        fl.line = pattern.lineno
        keys = fl.op("build", fl.temp("keys"), uses=keys, type="tuple", can_fail=True)
        values = fl.temp("values")
        self.test("runtime_match_keys", ("t", subject), ("t", keys), ("c", f"&{values}"),
                  if_false=fail, borrows=[subject, keys])
        items = [fl.temp("item") for _ in pattern.patterns]
        fl.op("unpack", uses=[values], dests=items, before=size, starred=False, after=0)
        self.match_items(pattern.patterns, items, fail)
        if pattern.rest is not None:
            fl.line = pattern.lineno
            rest = fl.call_c("rest", "runtime_match_rest", ("t", subject), ("t", keys),
                             borrows=[subject, keys])
            self.capture(pattern.rest, rest)
        fl.op("clear", can_fail=False, temps=[keys])

    def p_MatchClass(self, pattern, subject, fail):
        fl = self.fl
        cls = fl.expr(pattern.cls)
        fl.line = pattern.lineno
        names = fl.pool.constant(tuple(pattern.kwd_attrs))
        values = fl.temp("attributes")
        self.test("runtime_match_class", ("t", subject), ("t", cls),
                  ("c", str(len(pattern.patterns))), ("pool", names), ("c", f"&{values}"),
                  if_false=fail, uses=[cls], borrows=[subject])
        patterns = pattern.patterns + pattern.kwd_patterns
        if not patterns:
            fl.op("clear", can_fail=False, temps=[values])
            return
        items = [fl.temp("item") for _ in patterns]
        fl.op("unpack", uses=[values], dests=items, before=len(items), starred=False, after=0)
        self.match_items(patterns, items, fail)
