"""The report and the boxes on a terminal that a hostile name or a hasty key would steer: keys
typed before a question never answer it, single keys answer it in whatever mode the caller left
the terminal, which it gets back; control characters of names and paths are shown escaped, never
obeyed; standard error stays byte-exact for a host that reads it."""
import os
import shutil
import signal
import tempfile
import unittest

from support.control import control_bin, run_control
from support.holders import start_holder
from support.processes import STEP_LIMIT_S, end_holders
from support.terminal import after_typed_ahead, Terminal

KILL_PROMPT = b"[k] Kill All Processes "
NOT_REGULAR = b"the selection is not an existing regular file: "
# Clears the screen, homes the cursor, sets the window title, forges a report line, and ends
# with a C1 CSI both as a byte that is not UTF-8 and as the character U+009B.
HOSTILE_NAME = b"\x1b[2J\x1b[H\x1b]0;pwned\x07\r\n2. Application\n\x9b8m\xc2\x9b"
HOSTILE_NAME_SHOWN = b"\\e[2J\\e[H\\e]0;pwned\\x07\\r\\n2. Application\\n\\x9b8m\\u009b"
HOSTILE_FILE = b"r\x1b[8mx\r\ny.txt"
HOSTILE_FILE_SHOWN = b"r\\e[8mx\\r\\ny.txt"
# Sets the terminal as a caller may have left it, runs the control, and keeps the terminal's
# mode from before and after it: sh -c WRAPPER control file stty-settings before after.
STTY_WRAPPER = 'stty $2 && stty -g >"$3" && "$0" --input "$1"; code=$?; stty -g >"$4"; exit $code'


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
        # Every line ends in one CR LF.
        self.assertIn(b"File: " + self.root + b"/" + HOSTILE_FILE_SHOWN + b"\r\n", screen)
        self.assertIn(b"\r\n   Name: " + HOSTILE_NAME_SHOWN + b"\r\n   PID:  ", screen)
        self.assertNotIn(b"\r\r\n", screen)
        self.assertNotIn(b"\x1b", screen)
        self.assertNotIn(b"\x9b", screen)
        self.assertNotIn(b"\n2. Application", screen, "a line forged by the name")

    def test_single_keys_answer_in_the_callers_mode_which_comes_back(self):
        cases = [
            # (what, the caller's stty settings, the key, whether it kills)
            ("k alone kills", "sane", "k", True),
            ("k alone, raw", "raw -echo", "k", True),
            ("Enter as CR with -icrnl", "-icrnl", "\r", False),
            ("Enter as CR, raw", "raw -echo", "\r", False),
            ("Ctrl-C closes, killing nothing", "sane", "\x03", False),
            ("Ctrl-C, raw", "raw -echo", "\x03", False),
            ("Escape", "sane", "\x1b", False),
            ("q", "-icrnl", "q", False),
        ]
        for what, settings, key, kills in cases:
            with self.subTest(what):
                path = self.held_file()
                before, after = os.path.join(self.root, b"before"), os.path.join(self.root, b"after")
                term = Terminal(["sh", "-c", STTY_WRAPPER, control_bin(), path, settings, before, after])
                try:
                    term.answer(KILL_PROMPT, key)
                    if kills:
                        term.answer(b"were closed.", "\r", since=len(term.screen))
                    code, err, screen = term.finish()
                finally:
                    term.kill()
                self.assertEqual((code, err), (0, b""))
                self.assertEqual(self.holders[-1].wait(STEP_LIMIT_S) is not None if kills
                                 else self.holders[-1].poll() is None, True)
                with open(before, "rb") as b, open(after, "rb") as a:
                    self.assertEqual(a.read(), b.read(), "the caller's mode is not back")
                self.assertNotIn(b"\r\r\n", screen)
                self.assertNotIn(b"^", screen, "a key was echoed")

    def test_a_signal_or_a_hang_up_at_the_prompt_closes_the_report(self):
        path = self.held_file()
        for what, sig in [("SIGINT", signal.SIGINT), ("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP),
                          ("a hang-up", None)]:
            with self.subTest(what):
                term = Terminal([control_bin(), "--input", path])
                try:
                    term.answer(KILL_PROMPT, "")
                    if sig is None:
                        os.close(term.master)
                    else:
                        os.kill(term.proc.pid, sig)
                    code = term.proc.wait(STEP_LIMIT_S)
                    if sig is not None:
                        term.finish()
                finally:
                    term.kill()
                self.assertEqual(code, 0, "the exit code of a closed report, not a death by signal")
                self.assertIsNone(self.holders[0].poll())

    def test_names_that_reorder_or_hide_text_are_escaped_and_a_c_locale_gets_ascii(self):
        path = self.held_file("caf\u00e9 inv\u202efdp.exe".encode(), "a\u2028PID:  1\u200b".encode())
        cases = [
            # (LANG, the file's name shown, the holder's name shown)
            ("C.UTF-8", "caf\u00e9 inv\\u202efdp.exe".encode(), b"a\\u2028PID:  1\\u200b"),
            ("C", b"caf\\xc3\\xa9 inv\\u202efdp.exe", b"a\\u2028PID:  1\\u200b"),
        ]
        for lang, file_shown, name_shown in cases:
            with self.subTest(lang):
                term = Terminal([control_bin(), "--input", path], env={"LANG": lang})
                try:
                    term.answer(KILL_PROMPT, "\r")
                    code, err, screen = term.finish()
                finally:
                    term.kill()
                self.assertEqual((code, err), (0, b""))
                self.assertIn(b"/" + file_shown + b"\r\n", screen)
                self.assertIn(b"   Name: " + name_shown + b"\r\n", screen)
                if lang == "C":
                    self.assertFalse(any(b > 0x7F for b in screen), screen)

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
                # One CR LF ends it, whether the box or standard error showed it.
                self.assertIn(shown + b"\r\n", screen)
                self.assertNotIn(b"\r\r\n", screen)
                self.assertNotIn(b"\x1b", screen)
                self.assertEqual(err, b"" if stderr_to_terminal else line)
        code, _, err = run_control(["--input", os.fsdecode(path)])
        self.assertEqual((code, err), (6, line), "a file takes the exact bytes")


if __name__ == "__main__":
    unittest.main()
