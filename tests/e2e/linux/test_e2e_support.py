"""The end-to-end helpers themselves: a test process that dies, or ends without ending what it
started, leaves no holder behind and no pipe of the runner's open, so a failing guard cannot stall
the run."""
import os
import subprocess
import sys
import tempfile
import unittest

from support.processes import STEP_LIMIT_S, wait_until

# A test process as the runner starts it: it starts one holder, says its pid, then ends as the case says.
CHILD = r'''
import os, signal, sys
from support import holders
holder = holders.start_holder(sys.argv[1], sys.argv[3])
os.write(1, b"%d\n" % holder.pid)
if sys.argv[2] == "killed":
    os.kill(os.getpid(), signal.SIGKILL)
sys.exit(0)
'''


def alive(pid):
    """Whether the pid names a process that has not ended (a zombie has)."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except FileNotFoundError:
        return False


class HoldersEndWithTheTest(unittest.TestCase):
    def test_no_holder_outlives_its_test_process(self):
        cases = [
            # (how the test process ends, holder mode)
            ("killed", "descriptor"),       # the kernel's parent-death signal ends the holder
            ("killed", "ignore-term"),
            ("exits", "descriptor"),        # the exit handler ends it
        ]
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, "held.txt")
            open(path, "w").close()
            for end, mode in cases:
                with self.subTest(end=end, mode=mode):
                    # One pipe for both streams, as the runner reads a test's output.
                    proc = subprocess.Popen([sys.executable, "-c", CHILD, path, end, mode],
                                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT)
                    try:
                        pid = int(proc.stdout.readline())
                        # The runner's pipe closes once the test process is gone: nothing it
                        # started holds it.
                        rest = proc.stdout.read()
                        proc.wait(timeout=STEP_LIMIT_S)
                    finally:
                        if proc.poll() is None:
                            proc.kill()
                            proc.wait()
                        proc.stdout.close()
                    self.assertEqual(rest, b"")
                    self.assertTrue(wait_until(lambda: not alive(pid), STEP_LIMIT_S, step=0.01),
                                    "holder %d outlived its test process" % pid)


if __name__ == "__main__":
    unittest.main()
