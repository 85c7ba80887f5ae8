"""A hang-up, Ctrl-C or polite kill that comes once Kill All Processes is chosen is held back
until the shutdown and its re-check are done: the control still closes the holders and ends with
the shutdown's own exit code. As root, in a pid namespace of the test's own, so that the Kill
reaches only the test's processes."""
import os
import shutil
import signal
import unittest

from support.control import control_bin
from support.holders import HolderTestCase
from support.processes import descendants
from support.terminal import Terminal

# In the namespace: the shell (its pid 1, whose end ends the rest) starts the holder, then the
# control, and says how the control ended.
SCRIPT = 'sleep 600 3<"$1" & "$2" --input "$1"; echo "control exit $?"'


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"), "root, for a pid namespace of the test's own")
class HeldSignals(HolderTestCase):
    def test_a_signal_right_after_k_still_ends_with_the_shutdowns_code(self):
        path = self.make_file("held.txt")
        control = os.path.realpath(control_bin())
        for held in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
            with self.subTest(held.name):
                term = Terminal(["unshare", "--pid", "--fork", "--mount-proc", "--kill-child",
                                 "sh", "-c", SCRIPT, "sh", path, control])
                try:
                    term.answer(b"[k] Kill All Processes ", "k")
                    shown = len(term.screen)
                    # The answer is echoed once it has been read: the signal comes after it.
                    term.read_until(b"k\r\n", since=shown - 1)
                    # The first of the program's processes below the terminal's: the control,
                    # before the look-up children that it forks.
                    pid = next(p for p in descendants(term.proc.pid) if os.path.realpath("/proc/%d/exe" % p) == control)
                    os.kill(pid, held)
                    term.answer(b"[Enter] OK ", "\n", since=shown)
                    term.read_until(b"control exit ", since=shown)
                    _, _, screen = term.finish()
                finally:
                    term.kill()
                after = screen[shown:].replace(b"\r", b"")
                self.assertIn(b"Kill All Processes\n1 application(s) were closed.\n", after)
                self.assertIn(b"control exit 0\n", after)


if __name__ == "__main__":
    unittest.main()
