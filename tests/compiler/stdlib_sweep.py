"""The whole standard library through the compiler: every .py file of the
interpreter's Lib/ outside test/, idlelib/ and site-packages/ must compile
(no refusal, no traceback), and every C++ file it writes must pass the C++
compiler's syntax check with the flags the build gives compiled modules
(warnings are errors there too).

    python3.12 tests/compiler/stdlib_sweep.py BUILD_DIR [-j N] [FILE...]

BUILD_DIR is a configured build (its compile_commands.json gives the flags).
FILE... limits the sweep to those files. Files go in chunks over N workers:
each file is compiled by a compiler process of its own, blobtool writes the
pool header of the chunk's manifests together, then g++ checks each file.
Building and importing compiled standard-library modules is the business of
the conformance run (make test-conformance)."""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SKIPPED = {"test", "idlelib", "site-packages"}
CHUNK = 8


def library_files(lib):
    found = []
    for root, dirs, files in os.walk(lib):
        if os.path.relpath(root, lib).split(os.sep)[0] in SKIPPED:
            dirs[:] = []
            continue
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        found += [os.path.join(root, f) for f in files if f.endswith(".py")]
    return sorted(found)


def syntax_check_command(build_dir, gen):
    """The build's command for a compiled module's source, as a syntax check
    reading the pool header from `gen`."""
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        commands = json.load(f)
    entry = next(e for e in commands
                 if re.search(r"gen/fixture-sources/[^/]+\.cc$", e["file"]))
    words = shlex.split(entry["command"])
    command = [words[0]]
    skip = False
    for word in words[1:]:
        if skip:
            skip = False
        elif word in ("-o", "-c"):
            skip = True
        elif word.startswith("-I") and word.rstrip("/").endswith("gen/fixture"):
            command.append("-I" + gen)
        else:
            command.append(word)
    return command + ["-fsyntax-only", "-Werror"]


# The headers every generated file includes but the pool header: parsed once,
# as a precompiled header (g++ parses the header itself where it cannot use it).
COMMON_HEADERS = ["<Python.h>", '"constants/container.h"', '"ground/objects.h"',
                  '"loader/loader.h"', '"module/module.h"', '"runtime/compiled.h"']


def precompile_common_headers(command, work):
    """The options that make a syntax check start from the precompiled
    common headers."""
    header = os.path.join(work, "common.h")
    with open(header, "w") as f:
        f.write("".join(f"#include {h}\n" for h in COMMON_HEADERS))
    compiler = [w for w in command if w not in ("-fsyntax-only",)]
    subprocess.run(compiler + ["-x", "c++-header", header, "-o", header + ".gch"], check=True)
    return ["-include", header]


def compile_file(python, path, name, out):
    """None when the compiler took the file, else what went wrong."""
    proc = subprocess.run([python, "-m", "compiler", "--out", out, f"{name}={path}"],
                          cwd=SOURCE_DIR, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    stderr = proc.stderr.decode(errors="replace").strip()
    if proc.returncode == 0 and not stderr:
        return None
    if "Traceback (most recent call last)" in stderr or proc.returncode != 1:
        return f"the compiler crashed (status {proc.returncode}):\n{stderr}"
    return f"refused: {stderr}"


def sweep_chunk(python, build_dir, work, common, chunk):
    """[(path, problem or None)] for one chunk of (index, path)."""
    results = {}
    manifest = {"extends": os.path.join(SOURCE_DIR, "build", "manifest.json"),
                "sections": [], "modules": []}
    sources = []
    for index, path in chunk:
        out = os.path.join(work, f"m{index}")
        name = "m%d_%s" % (index, re.sub(r"\W", "_", os.path.basename(path)[:-3]))
        problem = compile_file(python, path, name, out)
        results[path] = problem
        if problem is None:
            with open(os.path.join(out, "manifest.json"), encoding="utf-8") as f:
                written = json.load(f)
            manifest["sections"] += written["sections"]
            sources += [(path, os.path.join(out, s)) for s in written["sources"]]
    if sources:
        gen = os.path.join(work, f"gen{chunk[0][0]}")
        manifest_path = gen + ".json"
        with open(manifest_path, "w", encoding="utf-8") as f:
            json.dump(manifest, f)
        proc = subprocess.run([python, os.path.join(SOURCE_DIR, "build", "blobtool.py"),
                               "--manifest", manifest_path, "--out", gen],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if proc.returncode != 0:
            for path, _ in sources:
                results[path] = "blobtool: " + proc.stdout.decode(errors="replace")
            return results
        command = syntax_check_command(build_dir, gen) + common
        for path, source in sources:
            proc = subprocess.run(command + [source], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
            if proc.returncode != 0:
                lines = proc.stdout.decode(errors="replace").splitlines()
                results[path] = "the C++ does not build:\n" + "\n".join(lines[:30])
        shutil.rmtree(gen, ignore_errors=True)
    for index, _ in chunk:
        shutil.rmtree(os.path.join(work, f"m{index}"), ignore_errors=True)
    return results


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count())
    parser.add_argument("files", nargs="*")
    args = parser.parse_intermixed_args(argv)
    python = sys.executable
    files = args.files or library_files(sysconfig.get_path("stdlib"))
    # The largest first, so that no long file starts last.
    order = sorted(enumerate(files), key=lambda f: -os.path.getsize(f[1]))
    chunks = [order[i::max(1, len(order) // CHUNK)] for i in range(max(1, len(order) // CHUNK))]
    started = time.monotonic()
    failed = []
    with tempfile.TemporaryDirectory(prefix="tarv_stdlib_") as work, \
            ThreadPoolExecutor(args.jobs) as pool:
        common = precompile_common_headers(
            syntax_check_command(args.build_dir, os.path.join(work, "gen")), work)
        for results in pool.map(lambda c: sweep_chunk(python, args.build_dir, work, common, c),
                                chunks):
            for path, problem in sorted(results.items()):
                if problem is not None:
                    failed.append(path)
                    print(f"FAIL {path}: {problem}\n", flush=True)
    elapsed = time.monotonic() - started
    print(f"{len(files)} files through the compiler and the C++ syntax check in "
          f"{elapsed:.0f} s with {args.jobs} workers")
    print(f"{len(files) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
