"""The native control's command line, path checks and error reporting, run as a process."""
import os
import tempfile
import unittest

from support.control import control_bin, run_control
from support.terminal import Terminal


class Rejections(unittest.TestCase):
    def test_each_rejection_gives_its_text_and_exit_two(self):
        cases = [
            ([], b"--input <file> is required"),
            (["-i", "f"], b"short options are not supported: -i"),
            (["-INPUT", "f"], b"short options are not supported: -INPUT"),
            (["--"], b"malformed option: --"),
            (["----"], b"malformed option: ----"),
            (["--input=f"], b"unknown option: --input=f"),
            (["--admin", "--INPUT"], b"option requires a value: --INPUT"),
            (["--input", "a", "--INPUT", "b"], b"option specified more than once: --input"),
            (["--admin", "--Admin", "--input", "a"], b"option specified more than once: --admin"),
            (["--admin", "x", "--input", "f"], b"unexpected argument: x"),
            (["/input", "f"], b"unexpected argument: /input"),
            (["--input", ""], b"--input <file> is required"),
            (["x", "--bogus"], b"unknown option: --bogus"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                code, out, err = run_control(args)
                self.assertEqual(code, 2)
                self.assertEqual(err, text + b"\r\n")
                self.assertEqual(out, b"")


class ProgramName(unittest.TestCase):
    def test_an_odd_program_name_does_not_change_the_arguments(self):
        import subprocess
        for name in ['a"b', 'dir\\', '" --input x', '']:
            with self.subTest(name=name):
                proc = subprocess.run([name, "--bogus"], executable=control_bin(), capture_output=True,
                                      env={**os.environ, "TARVIK_TEST_NO_UI": "1"}, timeout=60,
                                      stdin=subprocess.DEVNULL, start_new_session=True)
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(proc.stderr, b"unknown option: --bogus\r\n")


class RegularFileCheck(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = os.path.realpath(self.dir.name)

    def tearDown(self):
        self.dir.cleanup()

    def expect_not_regular(self, args, shown, cwd=None):
        code, _, err = run_control(args, cwd=cwd)
        self.assertEqual(code, 6)
        self.assertEqual(err, b"the selection is not an existing regular file: " + shown + b"\r\n")

    def test_missing_file_and_directory_name_the_resolved_path(self):
        root = os.fsencode(self.root)
        self.expect_not_regular(["--input", self.root + "/missing.txt"], root + b"/missing.txt")
        self.expect_not_regular(["--input", self.root], root)
        self.expect_not_regular(["--input", self.root + "/"], root)
        self.expect_not_regular(["--input", self.root + "//./"], root)
        self.expect_not_regular(["--input", "missing.txt", "--admin"], root + b"/missing.txt", cwd=self.root)
        # Quotation marks, backslashes and blanks reach the control exactly as given.
        odd = ' a "b" \\\\ c\\'
        self.expect_not_regular(["--input", odd], root + b"/" + odd.encode(), cwd=self.root)

    def test_a_long_path_is_cut_at_256_with_the_marker(self):
        name = "n" * 280
        code, _, err = run_control(["--input", os.path.join(self.root, name)])
        self.assertEqual(code, 6)
        full = b"the selection is not an existing regular file: " + os.fsencode(self.root) + b"/" + name.encode()
        self.assertGreater(len(full), 300)
        self.assertEqual(err, full[:256] + b"\n[... truncated, %d characters omitted]\r\n" % (len(full) - 256))

    def test_a_name_that_is_not_utf8_comes_back_byte_for_byte(self):
        name = b"caf\xe9-\xff\xfe.txt"
        path = os.fsencode(self.root) + b"/" + name
        code, _, err = run_control([os.fsdecode(path)])
        self.assertEqual(code, 2)
        self.assertEqual(err, b"unexpected argument: " + path + b"\r\n")
        os.mkdir(path)
        code, _, err = run_control(["--input", os.fsdecode(path + b"/")])
        self.assertEqual(code, 6)
        self.assertEqual(err, b"the selection is not an existing regular file: " + path + b"\r\n")


class ErrorBoxOnTheTerminal(unittest.TestCase):
    def test_without_a_terminal_the_line_is_still_written(self):
        code, _, err = run_control(["--bogus"], env={"TARVIK_TEST_NO_UI": "0"})
        self.assertEqual(code, 2)
        self.assertEqual(err, b"unknown option: --bogus\r\n")

    def test_the_box_waits_for_enter_before_the_line_is_written(self):
        term = Terminal([control_bin(), "--bogus"])
        try:
            screen = term.read_until(b"[Enter] OK")
            self.assertIn(b"Tarvik Control Error", screen)
            self.assertIn(b"unknown option: --bogus", screen)
            self.assertIsNone(term.proc.poll())  # still waiting for the user
            term.answer(b"[Enter] OK", "\n")
            code, err, _ = term.finish()
        finally:
            term.kill()
        self.assertEqual(code, 2)
        self.assertEqual(err, b"unknown option: --bogus\r\n")

    def test_a_terminal_user_reads_the_text_once(self):
        term = Terminal([control_bin(), "--bogus"], stderr_to_terminal=True)
        try:
            term.answer(b"[Enter] OK", "\n")
            code, _, screen = term.finish()
        finally:
            term.kill()
        self.assertEqual(code, 2)
        self.assertEqual(screen.count(b"unknown option: --bogus"), 1)


if __name__ == "__main__":
    unittest.main()
