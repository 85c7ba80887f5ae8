"""The lock query while a FUSE file system elsewhere does not answer: a bindfs mount whose daemon is
stopped (SIGSTOP), as a stuck sshfs or a dead network share looks to every other process. Processes
hold files there by descriptor and by a mapping, one runs a program from there, and the holders of
the target (which lives outside the mount) hold files there too. The control must still answer, with
exactly the target's holders."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from e2e_support import STEP_LIMIT_S, Terminal, control_bin, end_holders, start_holder, wait_until

# Holds the target and a file on the stopped mount, then waits.
BOTH_SCRIPT = r'''
import os, signal, sys
held = [open(p, "rb") for p in sys.argv[1:]]
os.write(1, b"ready\n")
while True:
    signal.pause()
'''


def report_blocks(screen):
    """PID -> Executable of each holder block the report shows."""
    found = {}
    for match in re.finditer(rb"(?m)^\d+\. .*\n((?:   .*\n)+)", screen.replace(b"\r", b"")):
        fields = dict(line.strip().partition(b": ")[::2] for line in match.group(1).splitlines())
        found[int(fields[b"PID"])] = fields.get(b"Executable")
    return found


@unittest.skipUnless(shutil.which("bindfs") and os.path.exists("/dev/fuse") and os.geteuid() == 0,
                     "needs bindfs, /dev/fuse and root")
class HungMount(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.root = os.path.realpath(self.dir.name)
        source, self.mount = os.path.join(self.root, "source"), os.path.join(self.root, "mount")
        os.mkdir(source)
        os.mkdir(self.mount)
        for name in ("held.txt", "mapped.txt"):
            with open(os.path.join(source, name), "w") as f:
                f.write("m" * 100)
        shutil.copy2(shutil.which("sleep"), os.path.join(source, "sleep-copy"))
        self.target = os.path.join(self.root, "target.txt")
        with open(self.target, "w") as f:
            f.write("t" * 100)
        self.started = []
        self.addCleanup(end_holders, self.started)
        # No attribute or name caching: every plain stat() of a file there asks the daemon.
        self.daemon = subprocess.Popen(["bindfs", "-f", "-o", "attr_timeout=0,entry_timeout=0", source,
                                        self.mount], stdin=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(self.unmount)
        if not wait_until(lambda: os.path.ismount(self.mount), STEP_LIMIT_S):
            self.fail("bindfs did not mount")

    def unmount(self):
        # Cleanups run last-added first: by now nothing started by the test holds the mount. The
        # daemon, running again, unmounts on SIGTERM; a lazy unmount covers one that did not.
        if self.daemon.poll() is None:
            os.kill(self.daemon.pid, signal.SIGCONT)
            self.daemon.terminate()
            try:
                self.daemon.wait(timeout=STEP_LIMIT_S)
            except subprocess.TimeoutExpired:
                self.daemon.kill()
                self.daemon.wait()
        subprocess.run(["umount", "-l", self.mount], stderr=subprocess.DEVNULL, timeout=STEP_LIMIT_S)

    def popen(self, argv, **kwargs):
        p = subprocess.Popen(argv, start_new_session=True, **kwargs)
        self.started.append(p)
        return p

    def hold_both(self, *paths):
        p = self.popen([sys.executable, "-c", BOTH_SCRIPT] + list(paths), stdout=subprocess.PIPE,
                       stdin=subprocess.DEVNULL)
        self.assertEqual(p.stdout.readline(), b"ready\n")
        return p

    def test_the_query_answers_with_the_holders_of_the_target(self):
        on_mount = os.path.join(self.mount, "held.txt")
        program = os.path.join(self.mount, "sleep-copy")
        self.started.append(start_holder(on_mount, "descriptor"))
        self.started.append(start_holder(os.path.join(self.mount, "mapped.txt"), "mapping"))
        self.popen([program, "1000"], stdin=subprocess.DEVNULL)  # its executable is on the mount
        both = self.hold_both(self.target, on_mount)
        with open(self.target, "rb") as target:
            # A program from the mount that holds the target: its image is read from there.
            runner = self.popen([program, "1000"], stdin=target)
        self.assertTrue(wait_until(lambda: os.readlink("/proc/%d/exe" % runner.pid) == program,
                                   STEP_LIMIT_S))

        os.kill(self.daemon.pid, signal.SIGSTOP)
        # The mount does not answer now: a plain stat() of a file there waits for the daemon.
        probe = subprocess.Popen(["stat", on_mount], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
        self.started.append(probe)
        time.sleep(1)
        self.assertIsNone(probe.poll(), "the stopped mount still answers: the test shows nothing")

        term = Terminal([control_bin(), "--input", self.target])
        try:
            screen = term.read_until(b"[k] Kill All Processes ", limit=STEP_LIMIT_S)
            term.type("\n")
            code, err, _ = term.finish()
        finally:
            term.kill()
        self.assertEqual((code, err), (0, b""))
        self.assertIn(b"2 application(s) using this file:", screen)
        shown = report_blocks(screen)
        self.assertEqual(set(shown), {both.pid, runner.pid})
        self.assertEqual(shown[runner.pid], os.fsencode(program))
        self.assertEqual(shown[both.pid], os.fsencode(os.readlink("/proc/%d/exe" % both.pid)))


if __name__ == "__main__":
    unittest.main()
