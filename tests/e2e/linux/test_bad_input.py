"""Bad input through the whole Linux program: each case ends with its documented error or result
and exit code, never a crash, a hang, or a process killed that was not a holder."""
import os
import shutil
import subprocess
import unittest

from support.control import control_bin, run_control
from support.holders import HolderTestCase
from support.processes import STEP_LIMIT_S, base_env
from support.terminal import Terminal

NOBODY = 65534


MARKER = b"\n[... truncated, %d characters omitted]\r\n"
NOT_REGULAR = b"the selection is not an existing regular file: "
LIST_SHORT_OF_DESCRIPTORS = b"the Restart Manager could not return the list (error 4).\r\n"


class BadInput(HolderTestCase):
    def test_huge_arguments_are_cut_in_the_message(self):
        for length in (32767, 40000):
            with self.subTest(length=length):
                option = "--" + "o" * (length - 2)
                code, _, err = run_control([option])
                self.assertEqual(code, 2)
                text = b"unknown option: " + option.encode()
                self.assertEqual(err, text[:256] + MARKER % (len(text) - 256))

                name = "/".join(["d" * 200] * (length // 201))
                code, _, err = run_control(["--input", name], cwd=self.root)
                self.assertEqual(code, 6)
                text = NOT_REGULAR + os.fsencode(self.root) + b"/" + name.encode()
                self.assertEqual(err, text[:256] + MARKER % (len(text) - 256))

    def test_a_directory_named_like_a_file(self):
        os.mkdir(os.path.join(self.root, "report.docx"))
        code, _, err = run_control(["--input", "report.docx"], cwd=self.root)
        self.assertEqual(code, 6)
        self.assertEqual(err, NOT_REGULAR + os.fsencode(self.root) + b"/report.docx\r\n")

    def test_a_name_with_a_newline(self):
        path = os.path.join(self.root, "two\nlines.txt")
        code, _, err = run_control(["--input", path])
        self.assertEqual(code, 6)
        self.assertEqual(err, NOT_REGULAR + os.fsencode(path) + b"\r\n")
        with open(path, "w") as f:
            f.write("x")
        self.hold(path)
        term = Terminal([control_bin(), "--input", path])
        try:
            screen = term.answer(b"[k] Kill All Processes ", "\n")
            code, err, _ = term.finish()
        finally:
            term.kill()
        self.assertEqual(code, 0)
        self.assertEqual(err, b"")
        # The name's line feed is shown escaped: it cannot start a line of the report.
        self.assertIn(b"File: " + os.fsencode(path).replace(b"\n", b"\\n") + b"\r\n", screen)
        self.assertIn(b"1 application(s) using this file:", screen)

    def check_changed_before_the_kill(self, change):
        """The file is changed while the report is open; the kill then refuses with exit 6 and
        leaves the holder, which now holds something else, alone."""
        path = os.path.join(self.root, "held.txt")
        with open(path, "w") as f:
            f.write("x")
        holder = self.hold(path)
        term = Terminal([control_bin(), "--input", path])
        try:
            term.read_until(b"[k] Kill All Processes ")
            change(path)
            shown = len(term.screen)
            term.answer(b"[k] Kill All Processes ", "k\n")
            box = term.answer(b"[Enter] OK ", "\n", since=shown)[shown:]
            code, err, _ = term.finish()
        finally:
            term.kill()
        self.assertEqual(code, 6)
        self.assertIn(b"Tarvik Control Error", box)
        self.assertEqual(err, NOT_REGULAR + os.fsencode(path) + b"\r\n")
        self.assertIsNone(holder.poll())

    def test_a_file_replaced_by_a_directory_between_the_dialog_and_the_kill(self):
        def replace(path):
            os.unlink(path)
            os.mkdir(path)
        self.check_changed_before_the_kill(replace)

    def test_a_file_deleted_while_held(self):
        self.check_changed_before_the_kill(os.unlink)
        # Asked about afterwards, the deleted name is simply not a file any more.
        code, _, err = run_control(["--input", os.path.join(self.root, "held.txt")])
        self.assertEqual(code, 6)


    def test_a_look_up_that_cannot_run_as_usual_still_finds_the_file(self):
        os.chmod(self.root, 0o755)
        with open(os.path.join(self.root, "report.txt"), "w") as f:
            f.write("x")
        # A working directory longer than the kernel takes in one path, made and entered a
        # directory at a time.
        deep = []
        while len(self.root) + 201 * len(deep) <= 5000:
            deep.append("d" * 200)
        os.chdir(self.root)
        self.addCleanup(os.chdir, "/")
        for name in deep:
            os.mkdir(name)
            os.chdir(name)
        with open("report.txt", "w") as f:
            f.write("x")
        nobody = [shutil.which("setpriv"), "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
        prlimit = shutil.which("prlimit")
        # The leak check at exit needs a thread of its own, which the process limit refuses.
        no_leak_check = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
        cases = [
            # (what, the directories to the working directory, the control's argv before its
            # own, its environment, expected exit code and standard error)
            ("a relative path under a long working directory", deep, [], {}, 0, b""),
            ("no process left to fork (as nobody)", [], nobody + [prlimit, "--nproc=1", "--"], no_leak_check,
             0, b""),
            ("one descriptor left: the scan fails, not the look-up", [], [prlimit, "--nofile=4", "--"], {},
             1, LIST_SHORT_OF_DESCRIPTORS),
        ]
        for what, directories, before, env, code, err in cases:
            with self.subTest(what):
                if before[:1] == nobody[:1] and os.geteuid() != 0:
                    self.skipTest("needs root to run as nobody")

                def enter():
                    os.chdir(self.root)
                    for name in directories:
                        os.chdir(name)
                # One scan thread: the sanitizers' own checks need descriptors in a new thread.
                proc = subprocess.run(before + [control_bin(), "--input", "report.txt"],
                                      env={**base_env(), "TARVIK_TEST_NO_UI": "1", "CONTROL_SCAN_THREADS": "1",
                                           **env},
                                      stdin=subprocess.DEVNULL, capture_output=True, timeout=STEP_LIMIT_S,
                                      preexec_fn=enter)
                self.assertEqual((proc.returncode, proc.stderr), (code, err))

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"), "needs root for a mount namespace")
    def test_without_the_boot_time_a_start_time_is_unknown_not_1970(self):
        # /proc mounted with subset=pid has no stat file, and so no boot time.
        path = self.make_file("held.txt")
        holder = self.hold(path)
        script = 'mount -t proc -o subset=pid proc /proc && test ! -e /proc/stat && exec "$0" --input "$1"'
        term = Terminal(["unshare", "-m", "sh", "-c", script, control_bin(), path])
        try:
            report = term.read_until(b"[k] Kill All Processes ").replace(b"\r", b"")
            term.type("q\n")
            code, err, _ = term.finish()
        finally:
            term.kill()
        self.assertEqual((code, err), (0, b""))
        self.assertIn(b"   PID:  %d\n   Executable: " % holder.pid, report)
        self.assertNotIn(b"Started:", report)

if __name__ == "__main__":
    unittest.main()
