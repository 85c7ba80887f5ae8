"""Kill All Processes on Linux: the control, driven through its dialog on a pseudo-terminal,
closes the processes that the test started to hold a file, and sums up what it did."""
import os
import signal
import unittest

from e2e_support import HolderTestCase, STEP_LIMIT_S, Terminal, control_bin, fuser_pids

CLOSING = (b"Critical system processes and protected processes may remain because the Restart Manager "
           b"cannot stop them.\n"
           b"Services may be restarted automatically by the system. Check the file again before retrying.\n")


class Shutdown(HolderTestCase):
    def setUp(self):
        super().setUp()
        self.path = self.make_file("held.txt")

    def kill_all_from_the_dialog(self, before_kill=None):
        """Answers the report with k, then closes the summary; returns (exit code, standard
        error, the summary box as the terminal showed it, with bare line ends)."""
        term = Terminal([control_bin(), "--input", self.path])
        try:
            term.read_until(b"[k] Kill All Processes ")
            if before_kill:
                before_kill()
            shown = len(term.screen)
            term.answer(b"[k] Kill All Processes ", "k\n")
            term.read_until(b"were closed.", since=shown)
            screen = term.read_until(b"[Enter] OK ", since=shown)
            self.assertIsNone(term.proc.poll())  # the box waits for the user
            term.answer(b"[Enter] OK ", "\n", since=shown)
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
        self.assertEqual(fuser_pids(self.path), {p.pid for p in holders})
        code, err, box = self.kill_all_from_the_dialog()
        self.assertEqual(code, 0)
        self.assertEqual(err, b"")
        self.assertEqual(box, b"Kill All Processes\n3 application(s) were closed.\n" + CLOSING + b"[Enter] OK ")
        # SIGTERM first; the one that ignores it is killed after the grace period.
        ends = [p.wait(timeout=STEP_LIMIT_S) for p in holders]
        self.assertEqual(ends, [-signal.SIGTERM, -signal.SIGTERM, -signal.SIGKILL])
        self.assertEqual(fuser_pids(self.path), set())
        self.assertIsNone(unrelated.poll())
        self.assertEqual(fuser_pids(other), {unrelated.pid})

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
