"""Kill All Processes on Linux: the control, driven through its dialog on a pseudo-terminal,
closes the processes that the test started to hold a file, and sums up what it did."""
import ctypes
import os
import select
import shlex
import shutil
import signal
import subprocess
import sys
import unittest

from support.control import control_bin
from support.holders import HolderTestCase
from support.oracles import fuser_pids
from support.processes import STEP_LIMIT_S, start_process
from support.terminal import Terminal, without_looking_line

CLOSING = (b"Critical system processes and protected processes may remain because the Restart Manager "
           b"cannot stop them.\n"
           b"Services may be restarted automatically by the system. Check the file again before retrying.\n")

# Holds the file and outlives SIGTERM, saying when it got one: the shutdown has begun.
TERM_TELLING_HOLDER = r'''
import os, signal, sys
held = open(sys.argv[1], "rb")
signal.signal(signal.SIGTERM, lambda *_: os.write(1, b"term\n"))
os.write(1, b"ready\n")
while True:
    signal.pause()
'''
PR_SET_CHILD_SUBREAPER = 36


CLOSING_LINE = "Closing the applications\u2026".encode()


def rendered(screen):
    """The lines of a terminal's screen as they look once written: a CR goes back to the start of
    the line, and what follows is written over what stood there."""
    lines = []
    for raw in screen.decode().split("\n"):
        line = ""
        for part in raw.split("\r"):
            line = part + line[len(part):]
        lines.append(line.rstrip())
    return lines


def children(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        return [int(p) for p in f.read().split()]


def read_line(stream, limit=STEP_LIMIT_S):
    """One line of a pipe, or b"" when none comes within the limit."""
    ready, _, _ = select.select([stream], [], [], limit)
    return stream.readline() if ready else b""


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

    def test_the_terminal_says_what_is_done_while_a_holder_takes_its_grace_period(self):
        # The holder outlives SIGTERM: one line on the terminal says meanwhile that the shutdown
        # runs, and it is erased before the summary, which takes its place on the screen. Where
        # the dialogs found no GTK (a display that cannot be opened), the progress is there too.
        for what, env in (("no display", {}), ("a display that cannot be opened", {"DISPLAY": ":250"})):
            with self.subTest(what):
                stubborn = self.hold(self.path, "ignore-term")
                term = Terminal([control_bin(), "--input", self.path], env=env)
                try:
                    shown = len(term.answer(b"[k] Kill All Processes ", "k"))
                    term.answer(b"[Enter] OK ", "\n", since=shown)
                    code, err, screen = term.finish()
                finally:
                    term.kill()
                self.assertEqual((code, err), (0, b""))
                self.assertEqual(stubborn.wait(timeout=STEP_LIMIT_S), -signal.SIGKILL)
                after = without_looking_line(screen[shown:])
                self.assertEqual(after.count(CLOSING_LINE), 1)
                # Shown after the answer's line end, erased with spaces, and the summary written
                # over it.
                self.assertTrue(after.startswith(b"k\r\n" + CLOSING_LINE + b"\r" + b" " * 25 +
                                                 b"\rKill All Processes\r\n"), after)
                self.assertEqual(rendered(after)[1], "Kill All Processes")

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


    def test_more_holders_than_descriptors_are_all_closed(self):
        # 200 holders (sleep, the file as its standard input) and a hard limit of 64 descriptors:
        # the shutdown takes them in batches, and none is said to be protected.
        holders = []
        with open(self.path, "rb") as held:
            for _ in range(200):
                holders.append(start_process(["sleep", "600"], stdin=held))
        self.started.extend(holders)
        # One scan thread: the sanitizers' own checks need descriptors in a new thread.
        term = Terminal([shutil.which("prlimit"), "--nofile=64:64", "--", control_bin(), "--input", self.path],
                        env={"CONTROL_SCAN_THREADS": "1"})
        try:
            term.answer(b"[k] Kill All Processes ", "k\n")
            shown = len(term.screen)
            box = term.answer(b"[Enter] OK ", "\n", since=shown)[shown:].replace(b"\r", b"")
            code, err, _ = term.finish()
        finally:
            term.kill()
        self.assertEqual((code, err), (0, b""))
        self.assertIn(b"Kill All Processes\n200 application(s) were closed.\n" + CLOSING, box)
        self.assertEqual({p.wait(timeout=STEP_LIMIT_S) for p in holders}, {-signal.SIGTERM})

    def test_a_hang_up_or_an_interrupt_during_the_shutdown_does_not_stop_it(self):
        cases = [
            # (what, the signal sent to the control once the holder has had SIGTERM; None: the
            # terminal hangs up)
            ("the terminal hangs up", None),
            ("SIGHUP", signal.SIGHUP),
            ("SIGINT", signal.SIGINT),
            ("SIGTERM", signal.SIGTERM),
            ("SIGQUIT", signal.SIGQUIT),
        ]
        for number, (what, sent) in enumerate(cases):
            with self.subTest(what):
                path = self.make_file("held-%d.txt" % number)
                holder = start_process([sys.executable, "-c", TERM_TELLING_HOLDER, path],
                                       stdout=subprocess.PIPE)
                self.started.append(holder)
                self.addCleanup(holder.stdout.close)
                self.assertEqual(read_line(holder.stdout), b"ready\n")
                term = Terminal([control_bin(), "--input", path])
                try:
                    term.answer(b"[k] Kill All Processes ", "k\n")
                    shown = len(term.screen)
                    self.assertEqual(read_line(holder.stdout), b"term\n")
                    if sent is None:
                        os.close(term.master)
                        _, err = term.proc.communicate(timeout=STEP_LIMIT_S)
                        code = term.proc.returncode
                    else:
                        os.kill(term.proc.pid, sent)
                        # The summary waits for the user as ever.
                        box = term.answer(b"[Enter] OK ", "\n", since=shown)[shown:].replace(b"\r", b"")
                        self.assertIn(b"Kill All Processes\n1 application(s) were closed.\n", box)
                        code, err, _ = term.finish()
                finally:
                    term.kill()
                self.assertEqual((code, err), (0, b""))
                self.assertEqual(holder.wait(timeout=STEP_LIMIT_S), -signal.SIGKILL)

    @unittest.skipUnless(shutil.which("script"), "needs script (bsdutils)")
    def test_a_holder_that_owns_the_controls_terminal_is_closed_and_the_control_goes_on(self):
        # script holds the file and relays the control's terminal: ended by the shutdown, it takes
        # that terminal with it. A second holder outlives SIGTERM: only a control that goes on
        # after the hang-up gets to its SIGKILL. Orphaned by script, the control is this
        # process's child to wait for (a subreaper).
        libc = ctypes.CDLL(None, use_errno=True)
        self.assertEqual(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0)
        self.addCleanup(libc.prctl, PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
        stubborn = self.hold(self.path, "ignore-term")
        # The shell between script and the control is killed by script as it ends.
        inner = "exec 3<&-; %s --input %s" % (shlex.quote(control_bin()), shlex.quote(self.path))
        term = Terminal(["sh", "-c", 'exec 3<"$1"; exec script -qc "$2" /dev/null', "sh", self.path, inner],
                        env={"SHELL": "/bin/sh"})
        try:
            report = term.read_until(b"[k] Kill All Processes ").replace(b"\r", b"")
            self.assertIn(b"2 application(s) using this file:", report)
            self.assertIn(b"   PID:  %d\n" % term.proc.pid, report)  # script itself
            control = children(children(term.proc.pid)[0])[0]
            term.wait_for_input()
            term.type("k\n")
            term.proc.communicate(timeout=STEP_LIMIT_S)
            _, status = os.waitpid(control, 0)
        finally:
            term.kill()
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        self.assertEqual(stubborn.wait(timeout=STEP_LIMIT_S), -signal.SIGKILL)


if __name__ == "__main__":
    unittest.main()
