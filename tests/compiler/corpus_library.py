"""The library holding every program of corpus/, built by
scripts/compile-library into the build directory and shared by the test
files that use it. Test files run in parallel, so the build holds a lock;
a second caller reruns compile-library, which finds nothing changed."""

import fcntl
import glob
import os
import signal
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
        # A build cut short must not go on under the next holder of the
        # lock: the whole process group goes.
        proc = subprocess.Popen(command + [LIBRARY_DIR] + CORPUS, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                start_new_session=True)
        try:
            output, _ = proc.communicate(timeout=1800)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            raise
    if proc.returncode != 0:
        raise RuntimeError("compile-library failed:\n" + output.decode(errors="replace"))
    return LIBRARY_DIR
