"""The lock query on Linux: the control finds the processes that the test starts to hold a file
(by descriptor, by a mapping alone, through another hard link, through a removed name, as a running
program), shows them in its dialog on a pseudo-terminal, and fuser, as the outside oracle, agrees."""
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

from support.control import control_bin
from support.holders import HolderTestCase
from support.oracles import ORACLE_LIMIT_S, fuser_pids
from support.processes import STEP_LIMIT_S, base_env, start_process, wait_until
from support.terminal import Terminal

UNAVAILABLE = (b"the system task dialog is unavailable, so the report could not be shown with the kill "
               b"action\r\n")


def lsof_pids(path):
    """lsof's answer. Every other file system is exempt from its blocking calls: it stats each
    mount point, and one that does not answer (a hung network or FUSE mount, as other tests
    make) would stop it."""
    device = os.stat(path).st_dev
    exempt = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            major, minor = (int(n) for n in fields[2].split(":"))
            if os.makedev(major, minor) != device:
                point = re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), fields[4])
                exempt += ["-e", point]
    proc = subprocess.run(["lsof", "-w"] + exempt + ["-t", path], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=ORACLE_LIMIT_S)
    return {int(word) for word in proc.stdout.split()}


def start_time_text(pid):
    """The start of the process in local time, as the report writes it, from /proc."""
    with open("/proc/%d/stat" % pid, "rb") as f:
        fields = f.read().rsplit(b")", 1)[1].split()
    ticks = int(fields[19])  # field 22 counted from the pid
    with open("/proc/stat", "rb") as f:
        btime = next(int(line.split()[1]) for line in f if line.startswith(b"btime "))
    seconds = btime + ticks // os.sysconf("SC_CLK_TCK")
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(seconds)).encode()


def wait_for_buttons(term, times):
    """Reads the terminal until the dialog has shown its buttons `times` times."""
    import select
    deadline = time.monotonic() + STEP_LIMIT_S
    while term.screen.count(b"[Enter]") < times:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError("the buttons were not shown %d times: %r" % (times, term.screen))
        ready, _, _ = select.select([term.master], [], [], left)
        if ready:
            chunk = os.read(term.master, 65536)
            if not chunk:
                raise AssertionError("terminal closed: %r" % term.screen)
            term.screen += chunk


def blocks(report):
    """The holder blocks of the report text: a list of dicts of their lines."""
    found = []
    for match in re.finditer(rb"(?m)^(\d+)\. (.*)\n((?:   .*\n)+)", report):
        block = {b"number": int(match.group(1)), b"type": match.group(2)}
        for line in match.group(3).splitlines():
            key, _, value = line.strip().partition(b": ")
            block[key] = value.strip() if key == b"PID" else value
        found.append(block)
    return found


class LockQuery(HolderTestCase):
    def setUp(self):
        super().setUp()
        self.path = self.make_file("held.txt", "x" * 100)

    def show_report(self, path, answers=(b"\n",)):
        """Runs the control on a terminal of its own, answers the dialog; returns (exit code,
        standard error, the screen with bare line ends)."""
        term = Terminal([control_bin(), "--input", path])
        try:
            for asked, answer in enumerate(answers, 1):
                wait_for_buttons(term, asked)
                self.assertIsNone(term.proc.poll())  # the dialog waits for the user
                term.wait_for_input()
                term.type(answer)
            code, err, screen = term.finish()
        finally:
            term.kill()
        return code, err, screen.replace(b"\r", b"")

    def test_every_way_of_holding_is_found_and_three_are_shown(self):
        second = os.path.join(self.root, "second-link.txt")
        os.link(self.path, second)
        doomed = os.path.join(self.root, "doomed-link.txt")
        os.link(self.path, doomed)
        holders = [self.hold(self.path, "descriptor"), self.hold(self.path, "mapping"),
                   self.hold(second, "descriptor"), self.hold(doomed, "removed-name")]
        other = os.path.join(self.root, "other.txt")
        with open(other, "w") as f:
            f.write("y")
        unrelated = self.hold(other, "descriptor")
        pids = {p.pid for p in holders}
        self.assertEqual(fuser_pids(self.path), pids)  # the oracle sees the same four

        code, err, screen = self.show_report(self.path)
        self.assertEqual(code, 0)
        self.assertEqual(err, b"")
        self.assertIn(b"Who Is Locking This File\nReview the applications holding this file\n\n"
                      b"File: " + os.fsencode(self.path) + b"\n\n4 application(s) using this file:\n\n",
                      screen)
        shown = blocks(screen)
        self.assertEqual([b[b"number"] for b in shown], [1, 2, 3])
        listed = {int(b[b"PID"]) for b in shown}
        self.assertLessEqual(listed, pids)
        self.assertNotIn(unrelated.pid, listed)
        self.assertIn(b"... and 1 more application(s) using this file (3 of 4 shown).\n\n", screen)
        self.assertIn(b"\nOK only closes this report. Kill All Processes forcibly closes the applications "
                      b"above and unsaved work may be lost.\n[Enter] OK   [k] Kill All Processes ", screen)
        self.assertNotIn(b"(unavailable)", screen)
        for b in shown:
            pid = int(b[b"PID"])
            self.assertEqual(b[b"Name"], os.path.basename(os.fsencode(sys.executable)))
            self.assertEqual(b[b"Executable"], os.fsencode(os.readlink("/proc/%d/exe" % pid)))
            self.assertEqual(b[b"Started"], start_time_text(pid))
            self.assertEqual(b[b"type"], b"Application")  # no terminal, no service
        # Enter pressed OK: nobody was closed.
        for p in holders + [unrelated]:
            self.assertIsNone(p.poll())
        self.assertEqual(fuser_pids(self.path), pids)

    def test_lsof_agrees_on_a_file_held_by_descriptors(self):
        if shutil.which("lsof") is None:
            self.skipTest("lsof is not installed")
        holders = [self.hold(self.path, "descriptor") for _ in range(2)]
        code, _, screen = self.show_report(self.path)
        self.assertEqual(code, 0)
        self.assertEqual({int(b[b"PID"]) for b in blocks(screen)}, lsof_pids(self.path))
        self.assertEqual(lsof_pids(self.path), {p.pid for p in holders})

    def test_a_running_program_holds_its_executable(self):
        program = os.path.join(self.root, "sleeper")
        shutil.copy("/bin/sleep", program)
        p = start_process([program, "600"])
        self.started.append(p)
        wait_until(lambda: os.readlink("/proc/%d/exe" % p.pid) == program, STEP_LIMIT_S, step=0.01)
        self.assertEqual(fuser_pids(program), {p.pid})
        code, _, screen = self.show_report(program)
        self.assertEqual(code, 0)
        [block] = blocks(screen)
        self.assertEqual(int(block[b"PID"]), p.pid)
        self.assertEqual(block[b"Name"], b"sleeper")
        self.assertEqual(block[b"Executable"], os.fsencode(program))
        self.assertNotIn(b"Some details", screen)

    def test_a_free_file_shows_the_empty_report_with_kill_unavailable(self):
        # A name that is not UTF-8 is shown with its own bytes.
        path = os.fsencode(self.root) + b"/caf\xe9-\xff.txt"
        with open(path, "w") as f:
            f.write("z")
        self.assertEqual(fuser_pids(path), set())
        # The kill button cannot be chosen: k is passed over; then Enter.
        code, err, screen = self.show_report(os.fsdecode(path), answers=(b"k\r",))
        self.assertEqual(code, 0)
        self.assertEqual(err, b"")
        self.assertIn(b"Who Is Locking This File\nNo application reported\n\nFile: " + path + b"\n\n"
                      b"No application reported.\n"
                      b"A driver, a protected process or another user session may still be using this file.\n"
                      b"\nOK closes this report. No holder was reported to shut down.\n"
                      b"[Enter] OK   [k] Kill All Processes (unavailable) ", screen)
        self.assertEqual(screen.count(b"[k] Kill All Processes (unavailable) "), 1)

    def test_cancel_closes_the_report_and_kills_nothing(self):
        p = self.hold(self.path, "descriptor")
        for answer in (b"q", b"\x1b", b"\x04", b"\x03"):
            with self.subTest(answer=answer):
                code, err, _ = self.show_report(self.path, answers=(answer,))
                self.assertEqual(code, 0)
                self.assertEqual(err, b"")
                self.assertIsNone(p.poll())

    def test_without_a_terminal_the_dialog_is_unavailable(self):
        self.hold(self.path, "descriptor")
        env = base_env()  # no display either: else the dialog would be a GTK window
        env.pop("TARVIK_TEST_NO_UI", None)
        # A new session (setsid) has no controlling terminal; nothing here is a terminal either.
        proc = subprocess.run([control_bin(), "--input", self.path], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=STEP_LIMIT_S, start_new_session=True)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr, UNAVAILABLE)
        self.assertEqual(proc.stdout, b"")

    def test_suppressed_windows_show_nothing_and_end_with_zero(self):
        holder = self.hold(self.path, "descriptor")
        term = Terminal([control_bin(), "--input", self.path], env={"TARVIK_TEST_NO_UI": "1"},
                        stderr_to_terminal=True)
        try:
            code, err, screen = term.finish()
        finally:
            term.kill()
        self.assertEqual(code, 0)
        self.assertEqual(screen, b"")
        self.assertIsNone(holder.poll())


if __name__ == "__main__":
    unittest.main()
