"""The command line: compiles a set of modules into the sources of a
library variant.

    python3.12 -m compiler --out DIR SOURCE...

A SOURCE is a .py file (the module tarv_tools.<stem>) or a directory holding
__init__.py (the package tarv_tools.<dirname>, its modules and
sub-packages recursively). NAME=SOURCE gives the module or package the name
tarv_tools.NAME instead (the build compiles the test fixture so). DIR receives one .cc per module,
compiled_modules.h declaring their init functions, and manifest.json, which
extends the production manifest with the modules' constants sections, the
sources, the header and the module table entries.
"""

import argparse
import concurrent.futures
import json
import os
import sys
import threading

if __package__ in (None, ""):  # run as compiler/main.py
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from compiler import emit, ir, lower, operands  # noqa: E402
from compiler.constants import ConstantPool  # noqa: E402
from compiler.frontend import CompileError, internal_error, parse  # noqa: E402

PACKAGE = "tarv_tools"
HEADER_NAME = "compiled_modules.h"
# Room for lowering the deepest syntax trees (see with_deep_stack).
DEEP_RECURSION = 100_000
DEEP_STACK = 512 * 1024 * 1024
REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def find_modules(source):
    """(dotted name, path, is package) of each module a SOURCE stands for."""
    name = None
    if "=" in source and not os.path.exists(source):
        name, source = source.split("=", 1)
        if not name.isidentifier():
            raise CompileError(f"{name}: not a module name")
    source = os.path.normpath(source)
    if os.path.isfile(source) and source.endswith(".py"):
        stem = name or os.path.basename(source)[:-3]
        return [(f"{PACKAGE}.{stem}", source, False)]
    if os.path.isdir(source) and os.path.isfile(os.path.join(source, "__init__.py")):
        return _package(source, f"{PACKAGE}.{name or os.path.basename(source)}")
    if not os.path.exists(source):
        raise CompileError(f"{source}: no such file or directory")
    raise CompileError(f"{source}: neither a .py file nor a directory holding __init__.py")


def _package(directory, dotted):
    found = [(dotted, os.path.join(directory, "__init__.py"), True)]
    for entry in sorted(os.listdir(directory)):
        path = os.path.join(directory, entry)
        if entry.endswith(".py") and entry != "__init__.py" and os.path.isfile(path):
            found.append((f"{dotted}.{entry[:-3]}", path, False))
        elif os.path.isfile(os.path.join(path, "__init__.py")):
            found += _package(path, f"{dotted}.{entry}")
    return found


def c_identifier(dotted, taken):
    stem = "compiled_" + ir.identifier_part(dotted[len(PACKAGE) + 1:].lower(), "module")
    name, number = stem, 2
    while name in taken:
        name, number = f"{stem}_{number}", number + 1
    taken.add(name)
    return name


def write_atomically(path, text):
    # An unchanged file keeps its time stamp, so a rerun rebuilds nothing.
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except (OSError, UnicodeDecodeError):
        pass
    temporary = f"{path}.tmp{os.getpid()}"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temporary, path)


def compile_one(item):
    """The C++ source, the constants section and the init function's name
    of one module."""
    return with_deep_stack(_compile_one, item)


def _compile_one(item):
    dotted, path, is_package, c_name = item
    tree, text, code = parse(path, path)
    pool = ConstantPool(dotted, f"{c_name}_pool")
    compiling = []
    try:
        module = lower.lower_module(tree, text, path, dotted, c_name, is_package, pool,
                                    compiling, code)
        for function in module.functions:
            operands.borrow_operands(function)
        module.empty_text = pool.constant("")
        return (emit.module_source(module, path), pool.section_json(),
                emit.init_function_name(module))
    except CompileError:
        raise
    except Exception as e:  # a fault of the compiler: no traceback, no build
        raise internal_error(path, compiling[-1] if compiling else None, e) from None


def compile_modules(sources, out_dir, base_manifest, jobs=1):
    modules = []
    for source in sources:
        modules += find_modules(source)
    dotted_names = [m[0] for m in modules]
    duplicates = sorted({n for n in dotted_names if dotted_names.count(n) > 1})
    if duplicates:
        raise CompileError(f"two sources give the module {duplicates[0]}")

    taken = set()
    work = [(dotted, path, is_package, c_identifier(dotted, taken)) for dotted, path, is_package in modules]
    if jobs > 1 and len(work) > 1:
        with concurrent.futures.ProcessPoolExecutor(min(jobs, len(work))) as pool:
            compiled = list(pool.map(compile_one, work))
    else:
        compiled = [compile_one(item) for item in work]
    outputs = {}  # file name -> text, written only when every module compiled
    sections, entries, sources_cc = [], [], []
    for (dotted, path, is_package, c_name), (source, section, init_function) in zip(work, compiled):
        outputs[f"{c_name}.cc"] = source
        sections.append(section)
        sources_cc.append(f"{c_name}.cc")
        entries.append({"name": dotted, "init_function": init_function,
                        "flags": ["ENTRY_PACKAGE"] if is_package else []})

    os.makedirs(out_dir, exist_ok=True)
    header = [emit.HEADER.format(source="the compiled sources"),
              "// The init functions of the compiled modules (module table entries).\n",
              "#pragma once\n\n", '#include "loader/loader.h"\n\n']
    header += [f"PyObject *{e['init_function']}(PyThreadState *tstate, PyObject *module, "
               f"loader_entry *entry);\n" for e in entries]
    outputs[HEADER_NAME] = "".join(header)
    manifest = {
        "extends": os.path.relpath(os.path.abspath(base_manifest), os.path.abspath(out_dir)),
        "includes": [os.path.join(os.path.abspath(out_dir), HEADER_NAME)],
        "sources": sources_cc,
        "sections": sections,
        "modules": entries,
    }
    outputs["manifest.json"] = json.dumps(manifest, indent=1, ensure_ascii=False) + "\n"
    for name, text in outputs.items():
        write_atomically(os.path.join(out_dir, name), text)
    return outputs


def main(argv=None):
    parser = argparse.ArgumentParser(prog="compiler", description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="directory of the generated files")
    parser.add_argument("--base-manifest", default=os.path.join(REPOSITORY, "build", "manifest.json"),
                        help="the manifest the output extends (default: the production one)")
    parser.add_argument("--jobs", "-j", type=int, default=1,
                        help="modules compiled at once, in worker processes (default 1)")
    parser.add_argument("sources", nargs="+", metavar="SOURCE")
    args = parser.parse_args(argv)
    try:
        compile_modules(args.sources, args.out, args.base_manifest, args.jobs)
    except CompileError as e:
        print(e, file=sys.stderr)
        return 1
    return 0


def with_deep_stack(function, *args):
    """function(*args) in a thread whose stack and recursion limit take the
    deepest expressions the interpreter's own compiler takes: lowering
    recurses along the syntax tree."""
    outcome = []

    def run():
        try:
            outcome.append((True, function(*args)))
        except BaseException as e:  # handed over to the calling thread
            outcome.append((False, e))

    old_limit, old_size = sys.getrecursionlimit(), threading.stack_size()
    sys.setrecursionlimit(max(old_limit, DEEP_RECURSION))
    threading.stack_size(DEEP_STACK)
    try:
        thread = threading.Thread(target=run, name="compiler")
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old_size)
        sys.setrecursionlimit(old_limit)
    succeeded, value = outcome[0]
    if not succeeded:
        raise value
    return value


if __name__ == "__main__":
    sys.exit(main())
