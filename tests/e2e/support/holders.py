"""Processes that hold a file until they are ended, and a test case that owns a directory and
the holders it started."""
import os
import subprocess
import unittest

from support.processes import end_holders, start_process


# A process that holds a file until it is ended, started by start_holder. Modes: "descriptor"
# keeps it open; "mapping" maps it and closes the descriptor (with libc's mmap: Python's mmap module
# would keep a descriptor of its own); "removed-name" keeps it open and unlinks its name;
# "ignore-term" keeps it open and outlives SIGTERM; "exit-on-input" closes it and exits once a line
# arrives on standard input.
HOLDER_SCRIPT = r'''
import ctypes, mmap, os, signal, sys
path, how = sys.argv[1], sys.argv[2]
if how == "ignore-term":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
held = open(path, "rb")
if how == "mapping":
    libc = ctypes.CDLL(None)
    libc.mmap.restype = ctypes.c_void_p
    libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                          ctypes.c_long]
    if libc.mmap(None, 100, mmap.PROT_READ, mmap.MAP_SHARED, held.fileno(), 0) in (None, 2**64 - 1):
        sys.exit(4)
    held.close()
elif how == "removed-name":
    os.unlink(path)
os.write(1, b"ready\n")
if how == "exit-on-input":
    sys.stdin.readline()
    sys.exit(0)
while True:
    signal.pause()
'''


def start_holder(path, mode="descriptor", name=None):
    """Starts a holder of `path` (see HOLDER_SCRIPT) and returns it once it holds the file; `name`
    (bytes), when given, is its argv[0]. The caller ends it by its pid (end_holders); it also ends
    if the test process dies."""
    import sys
    import tempfile
    with tempfile.TemporaryFile() as err:
        p = start_process([name or sys.executable, "-c", HOLDER_SCRIPT, path, mode], executable=sys.executable,
                          stdout=subprocess.PIPE,
                          stdin=subprocess.PIPE if mode == "exit-on-input" else subprocess.DEVNULL,
                          stderr=err)
        line = p.stdout.readline()
        if line != b"ready\n":
            end_holders([p])
            err.seek(0)
            raise AssertionError("the holder did not start: %r %r" % (line, err.read()))
    return p


class HolderTestCase(unittest.TestCase):
    """A test with a directory of its own (`root`, its real path) and the processes it started
    (`started`), which end before the directory goes, whatever happens to the test."""

    def setUp(self):
        import tempfile
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.root = os.path.realpath(self.dir.name)
        self.started = []
        self.addCleanup(end_holders, self.started)

    def make_file(self, name, content="x"):
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            f.write(content)
        return path

    def hold(self, path, mode="descriptor"):
        self.started.append(start_holder(path, mode))
        return self.started[-1]


def reported_pids(report):
    """The PIDs of the holders that a report shows (at most three), from its "PID:" lines."""
    import re
    return {int(pid) for pid in re.findall(rb"(?m)^   PID:  (\d+)\r?$", report)}
