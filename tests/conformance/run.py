"""CPython's own test suites against compiled standard-library modules.

    python3.12 tests/conformance/run.py [--build-dir DIR] [--library LIB]
                                        [--jobs N] [--optimize FLAGS] [--reuse]
                                        [--details] [MODULE...]

Compiles the pure-Python standard-library modules and packages of MODULES
(or the ones named) into one library with scripts/compile-library (as
tarv_tools.<name>, at FLAGS, default -O1: build time counts here more than
speed), then runs the CPython test modules of each twice, in parallel:

- compiled: that library, with the sources in tarv_tools/ beside it (where
  compiled code says its source lies);
- interpreted: LIB, the production library, holding no compiled copy of
  them, with the same sources in tarv_tools/ beside it, so that they import
  from there under the same names.

In both runs tests/conformance/child.py makes each module M of the entry
under test stand for tarv_tools.M, before the test module imports it (see
its docstring: a finder first on sys.meta_path enters tarv_tools.M under
the name M, and a fresh import of M, as import_fresh_module does to select
a pure-Python version, loads tarv_tools.M afresh). The runs differ only in
compiled against interpreted.

Prints per test module: tests run, failures interpreted and compiled, the
new failures (pass interpreted, fail, error or crash compiled) by test id,
and the time of each run. A new failure or error is rerun alone, compiled;
one that passes then is shown as such and not counted (timing-sensitive
tests under a loaded machine). Exits with status 1 on any new failure that
EXPECTED does not list, and on a run that fails without a test to blame.
A crash is blamed on the test that was running; the run then goes on after
it in a new process.
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))
STDLIB = sysconfig.get_paths()["stdlib"]
LIBRARY = "tarv_tools" + sysconfig.get_config_var("EXT_SUFFIX")

# (source under Lib/, test modules). The slowest come first, so that the
# parallel runs end together. How each test selects the pure-Python twin of
# a C module: test_decimal through decimal with _decimal blocked (decimal
# then imports _pydecimal), test_datetime through a fresh datetime with
# _datetime blocked, test_json/heapq/operator/bisect/functools/statistics/
# queue/ordered_dict with import_fresh_module blocking the accelerator,
# test_pickle through pickle._Pickler and _Unpickler, test_abc through
# _py_abc.
MODULES = [
    ("_pydecimal.py", ["test.test_decimal"]),
    ("asyncio", ["test.test_asyncio.test_tasks", "test.test_asyncio.test_futures",
                 "test.test_asyncio.test_locks", "test.test_asyncio.test_queues",
                 "test.test_asyncio.test_taskgroups", "test.test_asyncio.test_timeouts",
                 "test.test_asyncio.test_streams"]),
    ("email", ["test.test_email"]),
    ("_pydatetime.py", ["test.test_datetime"]),
    ("statistics.py", ["test.test_statistics"]),
    ("pickle.py", ["test.test_pickle"]),
    ("typing.py", ["test.test_typing"]),
    ("inspect.py", ["test.test_inspect"]),
    ("logging", ["test.test_logging"]),
    ("zipfile", ["test.test_zipfile"]),
    ("argparse.py", ["test.test_argparse"]),
    ("enum.py", ["test.test_enum"]),
    ("dataclasses.py", ["test.test_dataclasses"]),
    ("collections", ["test.test_collections", "test.test_ordered_dict"]),
    ("json", ["test.test_json"]),
    ("tomllib", ["test.test_tomllib"]),
    ("fractions.py", ["test.test_fractions"]),
    ("difflib.py", ["test.test_difflib"]),
    ("textwrap.py", ["test.test_textwrap"]),
    ("heapq.py", ["test.test_heapq"]),
    ("operator.py", ["test.test_operator"]),
    ("functools.py", ["test.test_functools"]),
    ("ipaddress.py", ["test.test_ipaddress"]),
    ("configparser.py", ["test.test_configparser"]),
    ("csv.py", ["test.test_csv"]),
    ("calendar.py", ["test.test_calendar"]),
    ("pprint.py", ["test.test_pprint"]),
    ("contextlib.py", ["test.test_contextlib", "test.test_contextlib_async"]),
    ("copy.py", ["test.test_copy"]),
    ("string.py", ["test.test_string"]),
    ("shlex.py", ["test.test_shlex"]),
    ("bisect.py", ["test.test_bisect"]),
    ("graphlib.py", ["test.test_graphlib"]),
    ("colorsys.py", ["test.test_colorsys"]),
    ("reprlib.py", ["test.test_reprlib"]),
    ("fnmatch.py", ["test.test_fnmatch"]),
    ("queue.py", ["test.test_queue"]),
    ("_py_abc.py", ["test.test_abc"]),
    ("numbers.py", ["test.test_abstract_numbers"]),
    ("getopt.py", ["test.test_getopt"]),
    ("quopri.py", ["test.test_quopri"]),
    ("base64.py", ["test.test_base64"]),
]

# Known faults of compiled code: (test module, test id) -> the reason. Only
# real, reported faults belong here.
EXPECTED = {}

RUN_TIMEOUT = 900  # seconds for one child process
MAX_RESTARTS = 10
FAILING = ("fail", "error", "crash")


def alias_of(source):
    return source[:-3] if source.endswith(".py") else source


def copy_sources(sources, package_dir):
    os.makedirs(package_dir, exist_ok=True)
    for source in sources:
        path = os.path.join(STDLIB, source)
        target = os.path.join(package_dir, source)
        if os.path.isdir(path):
            shutil.copytree(path, target, ignore=shutil.ignore_patterns("__pycache__"), dirs_exist_ok=True)
        else:
            shutil.copyfile(path, target)


def build(args, sources):
    """The two application directories: (compiled, interpreted)."""
    compiled_app = os.path.join(args.build_dir, "compiled")
    interpreted_app = os.path.join(args.build_dir, "interpreted")
    for app in (compiled_app, interpreted_app):
        shutil.rmtree(app, ignore_errors=True)
        copy_sources(sources, os.path.join(app, "tarv_tools"))
    started = time.monotonic()
    command = [os.path.join(REPOSITORY, "scripts", "compile-library"),
               "--build-dir", os.path.join(args.build_dir, "library"),
               "--optimize", args.optimize, compiled_app]
    command += [os.path.join(STDLIB, source) for source in sources]
    subprocess.run(command, check=True)
    print(f"built the library of {len(sources)} modules and packages in "
          f"{time.monotonic() - started:.0f} s ({args.optimize})", flush=True)
    shutil.copyfile(args.library, os.path.join(interpreted_app, LIBRARY))
    return compiled_app, interpreted_app


def run_once(args, mode, app, aliases, test_module, workdir, only=None):
    """Runs TEST_MODULE (or the tests ONLY names) to its end, restarting
    after each crash. Returns ({test id: (outcome, detail)}, seconds,
    [problems])."""
    results = os.path.join(workdir, "results.jsonl")
    skip_file = os.path.join(workdir, "skip.txt")
    only_file = os.path.join(workdir, "only.txt")
    if only is not None:
        with open(only_file, "w") as f:
            f.write("".join(f"{t}\n" for t in sorted(only)))
    log = os.path.join(workdir, "output.log")
    outcomes, problems, skip = {}, [], set()
    started = time.monotonic()
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    env.pop("PYTHONPATH", None)
    for _ in range(MAX_RESTARTS + 1):
        open(results, "w").close()
        with open(skip_file, "w") as f:
            f.write("".join(f"{t}\n" for t in sorted(skip)))
        command = [args.python, "-X", "faulthandler", os.path.join(HERE, "child.py"), mode, app,
                   results, ",".join(aliases), test_module, skip_file] + ([only_file] if only is not None else [])
        with open(log, "a") as out:
            try:
                proc = subprocess.run(command, cwd=workdir, env=env, stdout=out, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
                status = proc.returncode
            except subprocess.TimeoutExpired:
                status = "timeout"
        running, done = None, False
        with open(results) as f:
            for line in f:
                record = json.loads(line)
                if "start" in record:
                    running = record["start"]
                elif "done" in record:
                    done = True
                else:
                    previous = outcomes.get(record["id"])
                    if previous is None or previous[0] not in FAILING:
                        outcomes[record["id"]] = (record["outcome"], record["detail"])
                    running = None
                    skip.add(record["id"])
        if done and status == 0:
            break
        if running is None:
            with open(log) as f:
                tail = f.read()[-3000:]
            problems.append(f"the run ended with status {status} outside any test:\n{tail}")
            break
        with open(log) as f:
            tail = f.read()[-3000:]
        outcomes[running] = ("crash", f"status {status}; output ends:\n{tail}")
        skip.add(running)
    else:
        problems.append(f"more than {MAX_RESTARTS} crashes; the rest did not run")
    return outcomes, time.monotonic() - started, problems


def run_job(args, mode, app, aliases, test_module, only=None):
    workdir = tempfile.mkdtemp(prefix=f"conformance_{mode}_{test_module}_", dir=args.work_dir)
    return run_once(args, mode, app, aliases, test_module, workdir, only)


def compare(test_module, interpreted, compiled):
    """New failures: tests passing interpreted that fail, error, crash or do
    not run compiled."""
    loading = [(t, o, d) for t, (o, d) in sorted(compiled.items()) if t.startswith("load ") and o in FAILING]
    if loading and not any(t.startswith("load ") for t in interpreted):
        # No test ran compiled: the reason, not each test, is the failure.
        return loading
    new = []
    for test_id, (outcome, _) in sorted(interpreted.items()):
        if outcome != "pass":
            continue
        compiled_outcome, detail = compiled.get(test_id, ("not run", None))
        if compiled_outcome in ("pass", "skip"):
            continue
        new.append((test_id, compiled_outcome, detail))
    # Errors of the compiled run that the interpreted run has no test for
    # (a test module that does not import, a failing setUpClass).
    for test_id, (outcome, detail) in sorted(compiled.items()):
        if test_id not in interpreted and outcome in FAILING:
            new.append((test_id, outcome, detail))
    return new


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(REPOSITORY, "build", "conformance"))
    parser.add_argument("--library", default=os.path.join(REPOSITORY, "build", LIBRARY),
                        help="the production library, for the interpreted run")
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--optimize", default="-O1", help="the C++ compiler's flags for the library")
    parser.add_argument("--details", action="store_true", help="print the traceback of each new failure")
    parser.add_argument("--reuse", action="store_true",
                        help="run against the library and sources the last run built, without building")
    parser.add_argument("modules", nargs="*", help="sources of MODULES to run (default: all)")
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    entries = [m for m in MODULES if not args.modules or m[0] in args.modules or alias_of(m[0]) in args.modules]
    if not entries:
        parser.error("no such module in the list")

    if args.reuse:
        compiled_app = os.path.join(args.build_dir, "compiled")
        interpreted_app = os.path.join(args.build_dir, "interpreted")
    else:
        compiled_app, interpreted_app = build(args, [source for source, _ in entries])
    args.work_dir = os.path.join(args.build_dir, "runs")
    shutil.rmtree(args.work_dir, ignore_errors=True)
    os.makedirs(args.work_dir)

    started = time.monotonic()
    futures = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for source, test_modules in entries:
            for test_module in test_modules:
                for mode, app in (("compiled", compiled_app), ("interpreted", interpreted_app)):
                    futures[test_module, mode] = pool.submit(run_job, args, mode, app, [alias_of(source)],
                                                             test_module)
    print(f"ran {len(futures)} test runs in {time.monotonic() - started:.0f} s on {args.jobs} workers\n")

    ok = True
    totals = [0, 0, 0, 0]
    print(f"{'test module':40} {'tests':>6} {'fail interp':>11} {'fail comp':>9} {'new':>4} "
          f"{'time interp':>11} {'time comp':>9}")
    report = []
    new_by_module = {}
    for source, test_modules in entries:
        for test_module in test_modules:
            interpreted, time_interpreted, problems_i = futures[test_module, "interpreted"].result()
            compiled, time_compiled, problems_c = futures[test_module, "compiled"].result()
            failing_i = sum(1 for o, _ in interpreted.values() if o in FAILING)
            failing_c = sum(1 for o, _ in compiled.values() if o in FAILING)
            new = compare(test_module, interpreted, compiled)
            new_by_module[test_module] = {n[0] for n in new}
            # A failure the same test does not repeat when rerun alone
            # compiled is timing, not compiled code: shown, not counted.
            flaky = set()
            rerun = {n[0] for n in new if n[1] in ("fail", "error")}
            if rerun:
                again = run_job(args, "compiled", compiled_app, [alias_of(source)], test_module, rerun)[0]
                flaky = {t for t in rerun if again.get(t, ("not run",))[0] in ("pass", "skip")}
            unexpected = [n for n in new if (test_module, n[0]) not in EXPECTED and n[0] not in flaky]
            print(f"{test_module:40} {len(interpreted):>6} {failing_i:>11} {failing_c:>9} {len(new):>4} "
                  f"{time_interpreted:>10.1f}s {time_compiled:>8.1f}s")
            totals = [a + b for a, b in zip(totals, (len(interpreted), failing_i, failing_c, len(new)))]
            for test_id, outcome, detail in new:
                reason = EXPECTED.get((test_module, test_id))
                label = f"expected: {reason}" if reason else "NEW"
                if test_id in flaky:
                    label = "passed when rerun alone, not counted"
                report.append(f"  {test_module}: {test_id}: {outcome} compiled ({label})")
                if args.details and detail and not reason:
                    report.append("    " + detail.rstrip().replace("\n", "\n    "))
            for problem in problems_i + problems_c:
                report.append(f"  {test_module}: {problem}")
            ok = ok and not unexpected and not problems_i and not problems_c
    print(f"{'total':40} {totals[0]:>6} {totals[1]:>11} {totals[2]:>9} {totals[3]:>4}")
    for (test_module, test_id), reason in sorted(EXPECTED.items()):
        if test_module in new_by_module and test_id not in new_by_module[test_module]:
            report.append(f"  {test_module}: {test_id}: listed as expected ({reason}) "
                          f"but does not fail as a new failure now: take it out of EXPECTED")
    if report:
        print("\n" + "\n".join(report))
    print("\nconformance: " + ("ok" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
