"""Where each name of a module lives, decided once from the symbol table.

A function's names are its locals (frame slots, in co_varnames order),
its cells, its free variables, or globals (the module's dictionary, then the
builtins). A cell variable lives in its slot of co_varnames, which holds
the cell (co_cellvars names it too; see runtime_make_code_object); a free
variable lives in the slot after the locals where the runtime puts the
closure's cell. A class body's names live in its namespace mapping; its
free variables in cells as a function's do.
"""

import symtable

# The symbol table's scopes of a name (Include/internal/pycore_symtable.h).
LOCAL, GLOBAL_EXPLICIT, GLOBAL_IMPLICIT, FREE, CELL = 1, 2, 3, 4, 5

# The class body's one parameter: the namespace it runs in.
NAMESPACE = ".namespace"

# The cell through which annotation scopes see their class's namespace.
CLASSDICT = "__classdict__"


class Scope:
    """A module, function or class body's names; `kind` says which."""

    def __init__(self, table, kind, parameters=()):
        self.table = table
        self.kind = kind
        self.varnames = []  # parameters first, as the interpreter orders them
        self.slots = {}
        self.cells = set()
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
        self.frees = sorted(n for n in table.get_identifiers() if self.scope_of(n) == FREE) \
            if kind != "module" else []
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

    def add_local(self, name):
        if name not in self.slots:
            self.slots[name] = len(self.varnames)
            self.varnames.append(name)

    def scope_of(self, name):
        try:
            return self.table.lookup(name)._Symbol__scope
        except KeyError:
            return GLOBAL_IMPLICIT

    def add_comprehension_frees(self, names):
        self.comprehension_frees |= set(names) - set(self.frees)
        self.frees = sorted(set(self.frees) | self.comprehension_frees)

    def free_slot(self, name):
        """The frame slot of a free variable's cell."""
        return len(self.varnames) + self.frees.index(name)

    def child(self, name, *lines):
        """The table of a nested function, lambda or class at one of `lines`."""
        for line in lines:
            candidates = self._children.get((name, line))
            if candidates:
                return candidates.pop(0)
        raise KeyError((name, lines))


def module_scope(source, filename):
    return Scope(symtable.symtable(source, filename, "exec"), "module")
