"""Kill All Processes where a holder is the shell that started the control: the control never
signals its own ancestors, so that one stays, and the failure says why, never that --admin would
help; the other holder is closed. Kill is pressed in a pid namespace of the test's own, so that a
wrong one can end none but the test's processes."""
import os
import shutil
import subprocess
import unittest

from support.control import control_bin
from support.holders import HolderTestCase
from support.namespaces import PidNamespace
from support.oracles import fuser_pids
from support.processes import wait_until, STEP_LIMIT_S
from support.terminal import Terminal

NOBODY = 65534
KILL_PROMPT = b"[k] Kill All Processes "
ANCESTOR_STAYS = (b"1 application(s) were closed, but 1 remaining holder(s) could not be shut down (error 351). "
                  b"A process that started the control, such as its shell, holds the file and is never closed "
                  b"by it; close the file there and run the control again to retry.")
# The session's leader holds the file and starts a holder of its own beside the control, which it
# does not lend the descriptor; it says who is who on the terminal first.
SHELL = 'exec 3<"$1"; sleep 600 & echo "shell $$ sleeper $!"; "$2" --input "$1" 3<&-'


class AncestorHolder(HolderTestCase):
    def test_the_shell_that_started_the_control_stays_and_the_failure_says_why(self):
        os.chmod(self.root, 0o755)
        path = self.make_file("held by the shell.txt")
        os.chmod(path, 0o644)
        setpriv = shutil.which("setpriv")
        as_nobody = [setpriv, "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
        if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("nsenter"):
            self.skipTest("needs root to run as root and as nobody, in a pid namespace of the test's own")
        ns = PidNamespace()
        self.addCleanup(ns.close)
        for who, before in (("root", []), ("nobody", as_nobody)):
            with self.subTest(who):
                term = Terminal(ns.argv(before + ["sh", "-c", SHELL, "sh", path, control_bin()]))
                try:
                    screen = term.read_until(KILL_PROMPT)
                    term.wait_for_input()
                    shell, sleeper = (int(w) for w in screen.split(b"\r\n")[0].split()[1::2])
                    self.assertEqual(fuser_pids(path, ns.argv([])), {shell, sleeper})
                    term.type("k")
                    term.answer(b"[Enter] OK ", "\n", since=len(screen))
                    code, err, screen = term.finish()
                finally:
                    term.kill()
                self.assertEqual((code, err), (1, ANCESTOR_STAYS + b"\r\n"))
                self.assertNotIn(b"--admin", screen)
                # The other holder is gone; the shell has ended on its own, the control done.
                gone = ns.argv(["sh", "-c", '! kill -0 "$1" 2>/dev/null', "sh", str(sleeper)])
                self.assertTrue(wait_until(lambda: subprocess.run(gone, timeout=STEP_LIMIT_S).returncode == 0,
                                           STEP_LIMIT_S))


if __name__ == "__main__":
    unittest.main()
