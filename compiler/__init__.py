"""The compiler: Python 3.12 modules in, C++ bodies against the runtime's
interface for compiled code (runtime/compiled.h) out.

Passes, one module each: frontend (read and parse), scopes (symtable:
where each name lives), lower (the syntax tree to the intermediate form of
ir), emit (C++ text); constants holds each module's constants as manifest
values, main writes the files of a set of modules.
"""
