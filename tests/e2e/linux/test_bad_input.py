"""Bad input through the whole Linux program: each case ends with its documented error or result
and exit code, never a crash, a hang, or a process killed that was not a holder."""
import os
import unittest

from e2e_support import HolderTestCase, Terminal, control_bin, run_control


MARKER = b"\n[... truncated, %d characters omitted]\r\n"
NOT_REGULAR = b"the selection is not an existing regular file: "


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


if __name__ == "__main__":
    unittest.main()
