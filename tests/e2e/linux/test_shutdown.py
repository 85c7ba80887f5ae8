"""Kill All Processes on Linux: the control, driven through its dialog on a pseudo-terminal,
closes the processes that the test started to hold a file, and sums up what it did."""
import os
import signal
import subprocess
import sys
import tempfile
import unittest

from e2e_support import STEP_LIMIT_S, Terminal, control_bin

# Holds the file named by argv[1] until a signal ends it. "ignore-term" outlives SIGTERM;
# "exit-on-input" closes and exits on its own once a line arrives on its standard input.
HOLDER = r'''
import os, signal, sys
mode = sys.argv[2]
if mode == "ignore-term":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
held = open(sys.argv[1], "rb")
os.write(1, b"ready\n")
if mode == "exit-on-input":
    sys.stdin.readline()
    sys.exit(0)
while True:
    signal.pause()
'''

CLOSING = (b"Critical system processes and protected processes may remain because the Restart Manager "
           b"cannot stop them.\n"
           b"Services may be restarted automatically by the system. Check the file again before retrying.\n")


def holders_by_fuser(path):
    """The pids that fuser, as an outside oracle, finds holding the file."""
    proc = subprocess.run(["fuser", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          timeout=STEP_LIMIT_S)
    return {int(word) for word in proc.stdout.split()}


class Shutdown(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(os.path.realpath(self.dir.name), "held.txt")
        with open(self.path, "w") as f:
            f.write("x")
        self.started = []

    def tearDown(self):
        for p in self.started:
            if p.poll() is None:
                p.kill()
                p.wait()
            for stream in (p.stdin, p.stdout):
                if stream:
                    stream.close()
        self.dir.cleanup()

    def hold(self, path, mode="plain"):
        p = subprocess.Popen([sys.executable, "-c", HOLDER, path, mode], stdout=subprocess.PIPE,
                             stdin=subprocess.PIPE if mode == "exit-on-input" else subprocess.DEVNULL)
        self.started.append(p)
        self.assertEqual(p.stdout.readline(), b"ready\n")
        return p

    def kill_all_from_the_dialog(self, before_kill=None):
        """Answers the report with k, then closes the summary; returns (exit code, standard
        error, the summary box as the terminal showed it, with bare line ends)."""
        term = Terminal([control_bin(), "--input", self.path])
        try:
            term.read_until(b"[k] Kill All Processes ")
            if before_kill:
                before_kill()
            shown = len(term.screen)
            term.type("k\n")
            term.read_until(b"were closed.", since=shown)
            screen = term.read_until(b"[Enter] OK ", since=shown)
            self.assertIsNone(term.proc.poll())  # the box waits for the user
            term.type("\n")
            code, err, _ = term.finish()
        finally:
            term.kill()
        box = screen[shown:].replace(b"\r", b"")
        return code, err, box[box.index(b"Kill All Processes\n"):]

    def test_every_holder_is_closed_and_nothing_else(self):
        holders = [self.hold(self.path), self.hold(self.path), self.hold(self.path, "ignore-term")]
        other = os.path.join(self.dir.name, "other.txt")
        with open(other, "w") as f:
            f.write("y")
        unrelated = self.hold(other)
        self.assertEqual(holders_by_fuser(self.path), {p.pid for p in holders})
        code, err, box = self.kill_all_from_the_dialog()
        self.assertEqual(code, 0)
        self.assertEqual(err, b"")
        self.assertEqual(box, b"Kill All Processes\n3 application(s) were closed.\n" + CLOSING + b"[Enter] OK ")
        # SIGTERM first; the one that ignores it is killed after the grace period.
        ends = [p.wait(timeout=STEP_LIMIT_S) for p in holders]
        self.assertEqual(ends, [-signal.SIGTERM, -signal.SIGTERM, -signal.SIGKILL])
        self.assertEqual(holders_by_fuser(self.path), set())
        self.assertIsNone(unrelated.poll())
        self.assertEqual(holders_by_fuser(other), {unrelated.pid})

    def test_a_holder_that_exits_before_the_shutdown_leaves_nobody_to_close(self):
        holder = self.hold(self.path, "exit-on-input")

        def exit_on_its_own():
            holder.stdin.write(b"\n")
            holder.stdin.flush()
            self.assertEqual(holder.wait(timeout=STEP_LIMIT_S), 0)

        code, err, box = self.kill_all_from_the_dialog(before_kill=exit_on_its_own)
        self.assertEqual(code, 0)
        self.assertEqual(err, b"")
        self.assertEqual(box, b"Kill All Processes\n0 application(s) were closed.\n" + CLOSING + b"[Enter] OK ")


if __name__ == "__main__":
    unittest.main()
