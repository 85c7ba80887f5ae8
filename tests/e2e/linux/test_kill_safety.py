"""Kill All Processes on Linux signals exactly the processes that the report showed: never the
control itself or the shell that started it, a holder that needs time gets it (also a stopped
one), and where pidfd_open is refused (a seccomp sandbox, an older kernel) or /proc belongs to
another pid namespace, the signals still reach the scanned process or nobody."""
import os
import shutil
import signal
import subprocess
import sys
import unittest

from support.control import control_bin
from support.holders import HolderTestCase
from support.processes import STEP_LIMIT_S, run, start_process
from support.terminal import Terminal

CLOSING = (b"Critical system processes and protected processes may remain because the Restart Manager "
           b"cannot stop them.\n"
           b"Services may be restarted automatically by the system. Check the file again before retrying.\n")
ADVICE = (b"Critical or protected processes cannot be stopped by the Restart Manager even with "
          b"administrator rights." if os.geteuid() == 0 else
          b"Processes owned by another user or by the system need --admin; run the control again with "
          b"that argument to retry.")
SLOW_EXIT = 42

# Holds the file until a signal ends it. "slow-term": SIGTERM is caught, and the holder takes
# 1.5 s to save its work and exits with 42.
HOLDER = r'''
import os, signal, sys, time
held = open(sys.argv[1], "rb")
if sys.argv[2] == "slow-term":
    def finish(signum, frame):
        time.sleep(1.5)
        os._exit(%d)
    signal.signal(signal.SIGTERM, finish)
os.write(1, b"ready\n")
while True:
    signal.pause()
''' % SLOW_EXIT

# Starts the program of its arguments with pidfd_open failing (ENOSYS), as in a seccomp sandbox
# or on a kernel older than 5.3; the filter stays on across exec.
WITHOUT_PIDFD_OPEN = r'''
import ctypes, os, sys
class Filter(ctypes.Structure):
    _fields_ = [("code", ctypes.c_uint16), ("jt", ctypes.c_uint8), ("jf", ctypes.c_uint8),
                ("k", ctypes.c_uint32)]
class Program(ctypes.Structure):
    _fields_ = [("len", ctypes.c_uint16), ("filter", ctypes.POINTER(Filter))]
PIDFD_OPEN = 434  # the same number on every architecture of the generic syscall table
LOAD_NR, JUMP_IF_EQUAL, RETURN = 0x20, 0x15, 0x06
ERRNO_ENOSYS, ALLOW = 0x00050000 | 38, 0x7fff0000
rules = (Filter * 4)(Filter(LOAD_NR, 0, 0, 0), Filter(JUMP_IF_EQUAL, 0, 1, PIDFD_OPEN),
                     Filter(RETURN, 0, 0, ERRNO_ENOSYS), Filter(RETURN, 0, 0, ALLOW))
program = Program(4, rules)
libc = ctypes.CDLL(None, use_errno=True)
PR_SET_NO_NEW_PRIVS, PR_SET_SECCOMP, SECCOMP_MODE_FILTER = 38, 22, 2
if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 or \
        libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.byref(program), 0, 0) != 0:
    sys.exit("cannot install the filter: errno %d" % ctypes.get_errno())
os.execv(sys.argv[1], sys.argv[1:])
'''


def without_pidfd_open(argv):
    return [sys.executable, "-c", WITHOUT_PIDFD_OPEN] + argv


class KillSafety(HolderTestCase):
    def setUp(self):
        super().setUp()
        self.path = self.make_file("held.txt")

    def hold(self, mode="plain"):
        """A holder of the file in a session of its own, ended with the test."""
        p = start_process([sys.executable, "-c", HOLDER, self.path, mode], stdout=subprocess.PIPE)
        self.started.append(p)
        self.assertEqual(p.stdout.readline(), b"ready\n")
        return p

    def kill_all(self, argv, box_marker):
        """Runs argv on a terminal, answers the report with k and the box that follows with
        Enter; returns (exit code, standard error, the report, the box), line ends bare."""
        term = Terminal(argv)
        try:
            report = term.read_until(b"[k] Kill All Processes ")
            shown = len(term.screen)
            term.type("k\n")
            term.read_until(box_marker, since=shown)
            screen = term.read_until(b"[Enter] OK ", since=shown)
            term.type("\n")
            code, err, _ = term.finish()
        finally:
            term.kill()
        return code, err, report.replace(b"\r", b""), screen[shown:].replace(b"\r", b"")

    def test_a_holder_gets_its_time_to_finish(self):
        cases = [
            # (what, holder mode, stopped before Kill, pidfd_open refused, how the holder ends)
            ("catches SIGTERM and needs 1.5 s", "slow-term", False, False, SLOW_EXIT),
            ("stopped (kill -STOP), catches SIGTERM", "slow-term", True, False, SLOW_EXIT),
            ("pidfd_open refused: the /proc directory serves", "plain", False, True, -signal.SIGTERM),
            ("stopped, pidfd_open refused", "slow-term", True, True, SLOW_EXIT),
        ]
        for what, mode, stopped, no_pidfd, end in cases:
            with self.subTest(what):
                holder = self.hold(mode)
                if stopped:
                    os.kill(holder.pid, signal.SIGSTOP)
                argv = [control_bin(), "--input", self.path]
                code, err, report, box = self.kill_all(without_pidfd_open(argv) if no_pidfd else argv,
                                                       b"were closed.")
                self.assertEqual((code, err), (0, b""))
                # The report read the holder through its handle: start time and executable.
                self.assertIn(b"   PID:  %d\n   Executable: " % holder.pid, report)
                self.assertNotIn(b"not accessible", report)
                self.assertIn(b"   Started: ", report)
                self.assertIn(b"Kill All Processes\n1 application(s) were closed.\n" + CLOSING, box)
                self.assertEqual(holder.wait(timeout=STEP_LIMIT_S), end)

    def test_the_shell_that_started_the_control_stays_and_counts(self):
        # The shell holds the file (exec 3<) and passes it on to the control; it leads the
        # terminal's session. Signalled, it would take the control down with it (SIGHUP).
        other = self.hold()
        script = 'exec 3<"$1"; "$2" --input "$1"; echo "control exit $?"; read line; echo "shell done"'
        term = Terminal(["sh", "-c", script, "sh", self.path, control_bin()])
        try:
            report = term.read_until(b"[k] Kill All Processes ").replace(b"\r", b"")
            self.assertIn(b"2 application(s) using this file:", report)
            self.assertIn(b"   PID:  %d\n" % term.proc.pid, report)
            self.assertIn(b"   PID:  %d\n" % other.pid, report)
            shown = len(term.screen)
            term.type("k\n")
            term.read_until(b"[Enter] OK ", since=shown)
            term.type("\n")
            term.read_until(b"control exit 1", since=shown)
            term.type("\n")
            term.read_until(b"shell done", since=shown)
            code, err, _ = term.finish()
        finally:
            term.kill()
        self.assertEqual(code, 0)
        # Its cause, which no rights change.
        self.assertEqual(err, b"1 application(s) were closed, but 1 remaining holder(s) could not be shut "
                              b"down (error 351). A process that started the control, such as its shell, "
                              b"holds the file and is never closed by it; close the file there and run the "
                              b"control again to retry.\r\n")
        self.assertEqual(other.wait(timeout=STEP_LIMIT_S), -signal.SIGTERM)

    def test_the_control_holding_the_file_itself_is_not_listed(self):
        # Given the file as an inherited descriptor, the control is a holder of it: never listed.
        term = Terminal(["sh", "-c", 'exec "$2" --input "$1" 3<"$1"', "sh", self.path, control_bin()])
        try:
            report = term.read_until(b"Kill All Processes").replace(b"\r", b"")
            self.assertIn(b"No application reported.\n", report)
            self.assertNotIn(b"PID:", report)
            term.type("\n")
            self.assertEqual(term.finish()[0], 0)
        finally:
            term.kill()

    @unittest.skipUnless(os.geteuid() == 0, "root runs --admin without elevating")
    def test_root_without_pidfd_open_is_elevated(self):
        empty = os.path.join(self.dir.name, "bin")
        os.mkdir(empty)
        code, _, err = run(without_pidfd_open([control_bin(), "--input", self.path, "--admin"]),
                           env={"PATH": empty, "TARVIK_TEST_NO_UI": "1"})
        self.assertEqual((code, err), (0, b""))

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"), "root, for a pid namespace")
    def test_in_a_pid_namespace_without_its_own_proc_nobody_else_is_signalled(self):
        # The control runs in a new pid namespace but reads the host's /proc; it holds the file
        # itself, and so does a holder outside the namespace, which its signals cannot reach.
        host = self.hold()
        script = 'exec 3<"$1"; exec "$2" --input "$1"'
        argv = ["unshare", "-p", "-f", "--kill-child", "sh", "-c", script, "sh", self.path, control_bin()]
        code, err, report, box = self.kill_all(argv, b"(error 351)")
        self.assertEqual(report.count(b"   PID:  "), 1, report)
        self.assertIn(b"   PID:  %d\n" % host.pid, report)
        self.assertEqual(code, 1)
        self.assertEqual(err, b"the applications could not be shut down (error 351). " + ADVICE + b"\r\n")
        self.assertIsNone(host.poll())


if __name__ == "__main__":
    unittest.main()
