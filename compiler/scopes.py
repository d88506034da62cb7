"""Where each name of a module lives, decided once from the symbol table.

A function's names are its locals, its cells, its free variables, or
globals (the module's dictionary, then the builtins). Its frame slots are
laid out as the interpreter lays out its own frames (co_varnames, then the
cell variables that are not parameters, then the closure's cells: the order
of co_localsplusnames), taken from the code object that the interpreter's
own compiler makes of the same source, so that the code object's fields and
whatever reads a frame's slots by them (f_locals) agree with the
interpreter's. A cell variable's slot holds its cell; a parameter that is
also a cell keeps its own slot. Names the lowering needs a slot for and the
interpreter's code has none (`hidden`) follow the closure's cells. A class
body's names live in its namespace mapping; its free variables in cells as a
function's do.
"""

import symtable
import types
import warnings

# The symbol table's scopes of a name (Include/internal/pycore_symtable.h).
LOCAL, GLOBAL_EXPLICIT, GLOBAL_IMPLICIT, FREE, CELL = 1, 2, 3, 4, 5
# Its flag for a class's name that a method reads from an enclosing function.
DEF_FREE_CLASS = 2 << 5

# The class body's one parameter: the namespace it runs in.
NAMESPACE = ".namespace"

# The cell through which annotation scopes see their class's namespace.
CLASSDICT = "__classdict__"


class InterpreterCodes:
    """The code objects the interpreter's compiler makes of a module's
    source, by name and first line, in the order it makes them."""

    def __init__(self, source, filename, code=None):
        self._codes = {}
        if code is None:
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")  # the frontend's to report
                    code = compile(source, filename, "exec", dont_inherit=True)
            except (SyntaxError, ValueError):
                pass  # the frontend reports it
        pending = [code] if code is not None else []
        while pending:
            code = pending.pop(0)
            self._codes.setdefault((code.co_name, code.co_firstlineno), []).append(code)
            pending += [c for c in code.co_consts if isinstance(c, types.CodeType)]

    def take(self, name, first_line):
        """The next code of that name starting at that line, or None."""
        found = self._codes.get((name, first_line))
        return found.pop(0) if found else None


class Scope:
    """A module, function or class body's names; `kind` says which. `code`
    is the interpreter's code object of the same body, when there is one."""

    def __init__(self, table, kind, parameters=(), code=None):
        self.table = table
        self.kind = kind
        self.varnames = []  # parameters first, as the interpreter orders them
        self.slots = {}
        self.cells = set()
        self.cellvars = []  # co_cellvars
        self.cell_only = []  # the cell variables that are not in varnames
        self.hidden = []  # slots after the closure's cells
        self.names = tuple(code.co_names) if code is not None else ()
        self.laid_out = False
        self._children = {}
        for child in table.get_children():
            self._children.setdefault((child.get_name(), child.get_lineno()), []).append(child)
        for name in parameters:
            self.add_local(name)
        if kind == "function":
            for name in table.get_identifiers():
                scope = self.scope_of(name)
                if scope in (LOCAL, CELL):
                    self.add_local(name)
                if scope == CELL:
                    self.cells.add(name)
        # A class passes on the cells its methods read from the enclosing
        # function, also of names the class binds itself (which its own
        # body finds in its namespace).
        self.frees = sorted(n for n in table.get_identifiers() if self.scope_of(n) == FREE or (
            kind == "class" and self._flags(n) & DEF_FREE_CLASS)) if kind != "module" else []
        if code is not None and kind != "class":
            self.lay_out(code, parameters)
        # Names a class body's comprehensions read from the enclosing
        # function where the class binds the same name (the symbol table
        # shows the class's own): free variables of the class as well.
        self.comprehension_frees = set()
        # A class whose methods read __class__ (or call super()) makes the cell.
        self.class_cell = kind == "class" and any(
            "__class__" in child.get_frees() for child in table.get_children()
            if child.get_type() == "function")
        # A class whose annotation scopes (type parameters, type aliases) read
        # its namespace gives them a cell holding it, __classdict__; they look
        # a name up there before their cells or the globals.
        self.classdict_cell = kind == "class" and any(
            CLASSDICT in child.get_identifiers() for child in table.get_children())
        self.sees_class = kind == "function" and CLASSDICT in self.frees

    def lay_out(self, code, parameters):
        """The interpreter's layout of the slots, when its cells and free
        variables are the symbol table's (else the layout stays the
        symbol table's)."""
        cells = {n for n in self.table.get_identifiers() if self.scope_of(n) == CELL}
        if (list(code.co_varnames[:len(parameters)]) != list(parameters)
                or set(code.co_cellvars) != cells or list(code.co_freevars) != self.frees):
            return
        self.laid_out = True
        self.varnames = list(code.co_varnames)
        self.cellvars = list(code.co_cellvars)
        self.cell_only = [n for n in self.cellvars if n not in self.varnames]
        self.slots = {n: i for i, n in enumerate(self.varnames + self.cell_only)}
        if self.kind == "function":
            for name in self.table.get_identifiers():
                if self.scope_of(name) in (LOCAL, CELL):
                    self.add_local(name)

    def add_local(self, name):
        if name in self.slots:
            return
        if self.laid_out:
            self.slots[name] = self.first_temporary()
            self.hidden.append(name)
            return
        self.slots[name] = len(self.varnames)
        self.varnames.append(name)

    def first_free(self):
        """The frame slot of the first of the closure's cells."""
        return len(self.varnames) + len(self.cell_only)

    def first_temporary(self):
        """The first frame slot after the names' slots."""
        return self.first_free() + len(self.frees) + len(self.hidden)

    def scope_of(self, name):
        try:
            return self.table.lookup(name)._Symbol__scope
        except KeyError:
            return GLOBAL_IMPLICIT

    def _flags(self, name):
        return self.table.lookup(name)._Symbol__flags

    def add_comprehension_frees(self, names):
        self.comprehension_frees |= {n for n in names if self.scope_of(n) != FREE}
        self.frees = sorted(set(self.frees) | self.comprehension_frees)

    def free_slot(self, name):
        """The frame slot of a free variable's cell."""
        return self.first_free() + self.frees.index(name)

    def child(self, name, *lines):
        """The table of a nested function, lambda or class at one of `lines`."""
        for line in lines:
            candidates = self._children.get((name, line))
            if candidates:
                return candidates.pop(0)
        raise KeyError((name, lines))


def module_scope(source, filename, codes):
    return Scope(symtable.symtable(source, filename, "exec"), "module",
                 code=codes.take("<module>", 1))
