"""The report and the boxes on a terminal that a hostile name or a hasty key would steer: keys
typed before a question never answer it, and control characters of names and paths are shown
escaped, never obeyed; standard error stays byte-exact for a host that reads it."""
import os
import shutil
import tempfile
import unittest

from e2e_support import (Terminal, after_typed_ahead, control_bin, end_holders, run_control,
                         start_holder)

KILL_PROMPT = b"[k] Kill All Processes "
NOT_REGULAR = b"the selection is not an existing regular file: "
# Clears the screen, homes the cursor, sets the window title, forges a report line, and ends
# with a C1 CSI both as a byte that is not UTF-8 and as the character U+009B.
HOSTILE_NAME = b"\x1b[2J\x1b[H\x1b]0;pwned\x07\r\n2. Application\n\x9b8m\xc2\x9b"
HOSTILE_NAME_SHOWN = b"\\e[2J\\e[H\\e]0;pwned\\x07\\r\\n2. Application\\n\\x9b8m\\u009b"
HOSTILE_FILE = b"r\x1b[8mx\r\ny.txt"
HOSTILE_FILE_SHOWN = b"r\\e[8mx\\r\\ny.txt"


class TerminalSafety(unittest.TestCase):
    def setUp(self):
        self.root = os.fsencode(os.path.realpath(tempfile.mkdtemp(prefix="control-terminal-")))
        self.holders = []

    def tearDown(self):
        end_holders(self.holders)
        shutil.rmtree(self.root)

    def held_file(self, name=b"held.txt", holder_name=None):
        path = os.path.join(self.root, name)
        with open(path, "wb") as f:
            f.write(b"x")
        if holder_name is None:
            self.holders.append(start_holder(path))
        else:
            self.holders.append(start_holder(path, name=holder_name))
        return path

    def close_report(self, argv, typed_ahead=""):
        """Runs argv on a terminal, types `typed_ahead` at once, then Enter once the report asks;
        returns (exit code, standard error, the screen)."""
        term = Terminal(argv)
        try:
            if typed_ahead:
                term.type(typed_ahead)
            term.read_until(KILL_PROMPT)
            term.type("\n")
            return term.finish()
        finally:
            term.kill()

    def test_keys_typed_before_the_report_never_answer_it(self):
        path = self.held_file()
        # "k" and Enter, typed while the control starts.
        code, err, screen = self.close_report(after_typed_ahead(2, [control_bin(), "--input", path]), "k\n")
        self.assertEqual((code, err), (0, b""))
        self.assertIsNone(self.holders[0].poll(), "the typed-ahead k killed the holder")
        self.assertNotIn(b"application(s) were closed", screen)

    def test_a_hostile_process_and_file_name_are_shown_escaped(self):
        path = self.held_file(HOSTILE_FILE, HOSTILE_NAME)
        code, err, screen = self.close_report([control_bin(), "--input", path])
        self.assertEqual((code, err), (0, b""))
        # The terminal turns each line end it is given into CR CR LF.
        self.assertIn(b"File: " + self.root + b"/" + HOSTILE_FILE_SHOWN + b"\r\r\n", screen)
        self.assertIn(b"\r\n   Name: " + HOSTILE_NAME_SHOWN + b"\r\r\n   PID:  ", screen)
        self.assertNotIn(b"\x1b", screen)
        self.assertNotIn(b"\x9b", screen)
        self.assertNotIn(b"\n2. Application", screen, "a line forged by the name")

    def test_the_error_line_is_exact_for_a_host_and_escaped_on_a_terminal(self):
        path = os.path.join(self.root, HOSTILE_FILE)
        line = NOT_REGULAR + path + b"\r\n"
        shown = NOT_REGULAR + self.root + b"/" + HOSTILE_FILE_SHOWN
        cases = [
            # (what, TARVIK_TEST_NO_UI, standard error on the terminal)
            ("the box on the terminal, the line to a pipe", "0", False),
            ("no box, the line to the terminal", "1", True),
        ]
        for what, no_ui, stderr_to_terminal in cases:
            with self.subTest(what):
                term = Terminal([control_bin(), "--input", path], env={"TARVIK_TEST_NO_UI": no_ui},
                                stderr_to_terminal=stderr_to_terminal)
                try:
                    if no_ui == "0":
                        term.read_until(b"[Enter] OK ")
                        term.type("\n")
                    code, err, screen = term.finish()
                finally:
                    term.kill()
                self.assertEqual(code, 6)
                # The line's own CR LF, through the terminal's CR LF for a line feed.
                self.assertIn(shown + (b"\r\r\n" if stderr_to_terminal else b"\r\n"), screen)
                self.assertNotIn(b"\x1b", screen)
                self.assertEqual(err, b"" if stderr_to_terminal else line)
        code, _, err = run_control(["--input", os.fsdecode(path)])
        self.assertEqual((code, err), (6, line), "a file takes the exact bytes")


if __name__ == "__main__":
    unittest.main()
