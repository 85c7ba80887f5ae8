"""The lock query while a FUSE file system elsewhere does not answer: a bindfs mount whose daemon is
stopped (SIGSTOP), as a stuck sshfs or a dead network share looks to every other process. Processes
hold files there by descriptor and by a mapping, one runs a program from there, and the holders of
the target (which lives outside the mount) hold files there too. The control must still answer, with
exactly the target's holders."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from support import hung_mount
from support.control import control_bin
from support.holders import start_holder
from support.processes import STEP_LIMIT_S, end_holders, wait_until
from support.terminal import Terminal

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


@unittest.skipUnless(hung_mount.can_hang_a_mount(), hung_mount.NEEDS)
class HungMount(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.root = os.path.realpath(self.dir.name)
        self.fs = hung_mount.HungMount(self.root)
        source, self.mount = self.fs.source, self.fs.mount
        for name in ("held.txt", "mapped.txt"):
            with open(os.path.join(source, name), "w") as f:
                f.write("m" * 100)
        shutil.copy2(shutil.which("sleep"), os.path.join(source, "sleep-copy"))
        self.target = os.path.join(self.root, "target.txt")
        with open(self.target, "w") as f:
            f.write("t" * 100)
        self.started = []
        self.addCleanup(end_holders, self.started)
        self.addCleanup(self.fs.close)
        self.fs.start()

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

        self.fs.hang()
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
