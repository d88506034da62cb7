"""The library holding every program of corpus/, built by
scripts/compile-library into the build directory and shared by the test
files that use it. Test files run in parallel, so the build holds a lock;
a second caller reruns compile-library, which finds nothing changed."""

import fcntl
import glob
import os
import subprocess

from tarvtest import BUILD_DIR, SANITIZED, SOURCE_DIR

CORPUS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
CORPUS = sorted(glob.glob(os.path.join(CORPUS_DIR, "*.py")))
WORK = os.path.join(BUILD_DIR, "compiler-corpus")
LIBRARY_DIR = os.path.join(WORK, "library")


def build():
    """Builds (or brings up to date) the corpus library; returns the
    directory that holds it."""
    os.makedirs(WORK, exist_ok=True)
    command = [os.path.join(SOURCE_DIR, "scripts", "compile-library"),
               "--build-dir", os.path.join(WORK, "build")]
    if SANITIZED:
        command.append("--sanitize")
    # The child build must not inherit the sanitizer preload of the tests.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    with open(os.path.join(WORK, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        proc = subprocess.run(command + [LIBRARY_DIR] + CORPUS, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=1200)
    if proc.returncode != 0:
        raise RuntimeError("compile-library failed:\n" + proc.stdout.decode(errors="replace"))
    return LIBRARY_DIR
