"""Every byte of the constants blob is covered by its check: a library with
any one byte of its blob changed stops the import with the corrupted-blob
report and an abort."""

import concurrent.futures
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from tarvtest import LIBRARY_NAME, PYTHON, generated_path, library_path

REPORT = "Error, corrupted constants object\n"


def import_damaged(library, at, workdir):
    """(offset, outcome) of importing the library with blob byte `at` flipped."""
    data = bytearray(library)
    data[at] ^= 0xFF
    directory = os.path.join(workdir, str(at))
    os.makedirs(directory)
    try:
        with open(os.path.join(directory, LIBRARY_NAME), "wb") as f:
            f.write(data)
        proc = subprocess.run([PYTHON, "-c", "import tarv_tools"], cwd=directory,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
        return proc.returncode, proc.stdout.decode("utf-8", "replace")
    finally:
        shutil.rmtree(directory, ignore_errors=True)


class DamagedBlobTest(unittest.TestCase):

    def test_every_byte_of_the_blob(self):
        with open(library_path(), "rb") as f:
            library = f.read()
        with open(generated_path("blob.bin"), "rb") as f:
            blob = f.read()
        start = library.find(blob)
        self.assertGreaterEqual(start, 0)
        self.assertEqual(library.find(blob, start + 1), -1)
        workdir = tempfile.mkdtemp(prefix="tarv_damaged_")
        self.addCleanup(shutil.rmtree, workdir, ignore_errors=True)
        workers = max(2, os.cpu_count() or 2)
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            outcomes = pool.map(lambda at: (at, import_damaged(library, at, workdir)),
                                range(start, start + len(blob)))
            wrong = [(at - start, outcome) for at, outcome in outcomes
                     if outcome != (-signal.SIGABRT, REPORT)]
        self.assertEqual(wrong, [])


if __name__ == "__main__":
    unittest.main()
