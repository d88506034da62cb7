"""Where each name of a module lives, decided once from the symbol table.

A function's names are its locals (frame slots, in co_varnames order) or
globals (the module's dictionary, then the builtins). Free and cell
variables come from nested scopes, which the lowering refuses where they
stand.
"""

import symtable


class FunctionScope:
    def __init__(self, table):
        self.table = table
        self.varnames = []  # parameters first, as the interpreter orders them
        self.slots = {}

    def add_local(self, name):
        if name not in self.slots:
            self.slots[name] = len(self.varnames)
            self.varnames.append(name)

    def is_local(self, name):
        return name in self.slots


class ModuleScopes:
    """The symbol table of a module, and per function node its scope."""

    def __init__(self, source, filename):
        self.filename = filename
        self.top = symtable.symtable(source, filename, "exec")
        self._children = {}
        for child in self.top.get_children():
            self._children.setdefault((child.get_name(), child.get_lineno()), []).append(child)

    def function(self, node, parameters):
        """The scope of a module-level `def` node; `parameters` in order."""
        line = node.decorator_list[0].lineno if node.decorator_list else node.lineno
        candidates = self._children.get((node.name, node.lineno)) or \
            self._children.get((node.name, line)) or []
        table = candidates.pop(0)
        scope = FunctionScope(table)
        for name in parameters:
            scope.add_local(name)
        for name in table.get_identifiers():
            symbol = table.lookup(name)
            if symbol.is_local() and not symbol.is_global():
                scope.add_local(name)
        return scope
