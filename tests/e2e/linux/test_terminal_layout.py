"""The report on terminals of a given size, as tmux draws them: every line wraps at spaces (a word
longer than a row, a deep path, breaks where it must), the text is the one a terminal of no known
size is given, and with more holders than the screen has rows the question, the file and the
count are on the screen together."""
import os
import sys
import unittest

from support.control import control_bin
from support.holders import HolderTestCase
from support.terminal import Terminal, Tmux, without_looking_line

KILL_PROMPT = "[k] Kill All Processes "
FOOTER = ("OK only closes this report. Kill All Processes forcibly closes the applications above and "
          "unsaved work may be lost.")
HOLDERS = 40


def match_rows(lines, rows, width):
    """Matches the rows of a screen to the lines of a text: each line must be its rows, broken at
    spaces (which the break takes) or, inside a word longer than a row, anywhere, every row after
    the first hanging two columns deeper than the line's own indent (so that no piece of a name
    can pass for a line). Returns the index of each line's first row; raises AssertionError at the
    first row that is not so."""
    starts = []
    r = 0
    for line in lines:
        starts.append(r)
        rest = line.rstrip(" ")
        hang = " " * (len(line) - len(line.lstrip(" ")) + 2)
        first = True
        while True:
            if r >= len(rows):
                raise AssertionError("the screen ends before %r" % line)
            row = rows[r]
            r += 1
            if len(row) > width or (not first and not row.startswith(hang)):
                raise AssertionError("row %d %r is not a row of %r" % (r - 1, row, line))
            piece = row if first else row[len(hang):]
            first = False
            if not rest.startswith(piece) or (piece == "" and rest != ""):
                raise AssertionError("row %d %r is not the next piece of %r" % (r - 1, row, line))
            row = piece
            rest = rest[len(row):]
            if not rest:
                break
            if rest[0] == " ":
                rest = rest.lstrip(" ")
            else:
                word = row.rsplit(" ", 1)[-1] + rest.split(" ", 1)[0]
                if len(word) <= width - len(hang):  # it would have fit the next row whole
                    raise AssertionError("%r broken inside a word: %r | %r" % (word, row, rest))
    if r != len(rows):
        raise AssertionError("rows left over: %r" % rows[r:])
    return starts


class TerminalLayout(HolderTestCase):
    def setUp(self):
        super().setUp()
        # Deep enough that the File line and the holders' Executable lines wrap at 40 columns.
        folder = os.path.join(self.root, "a folder of the user's")
        os.mkdir(folder)
        self.path = os.path.join(folder, "held by forty holders.ods")
        with open(self.path, "w") as f:
            f.write("x")
        for _ in range(HOLDERS):
            self.hold(self.path)

    def report_as_it_stands(self):
        """The report's lines on a terminal of no known size, where nothing is wrapped."""
        term = Terminal([control_bin(), "--input", self.path])
        try:
            screen = term.answer(KILL_PROMPT.encode(), "\n")
            self.assertEqual(term.finish()[:2], (0, b""))
        finally:
            term.kill()
        shown = without_looking_line(screen).decode()
        return shown[:shown.index(KILL_PROMPT) + len(KILL_PROMPT)].split("\r\n")

    def test_the_question_the_file_and_the_count_share_the_screen(self):
        lines = self.report_as_it_stands()
        file_line, count_line = "File: " + self.path, "%d application(s) using this file:" % HOLDERS
        self.assertEqual(lines[3:6], [file_line, "", count_line])
        footer = lines.index(FOOTER)
        # Above the question once more: what it is about.
        expected = lines[:footer] + [file_line, "", count_line, ""] + lines[footer:]
        for columns, rows in ((100, 24), (40, 24)):
            with self.subTest(columns=columns, rows=rows):
                screen = Tmux([control_bin(), "--input", self.path], columns, rows)
                self.addCleanup(screen.stop)
                in_view = screen.wait_for(KILL_PROMPT.rstrip())
                written = screen.all_rows()
                self.assertGreater(len(written), rows, "the report fits the screen: nothing to test")
                # The whole text, every line wrapped at spaces, in the terminal's scrollback.
                starts = match_rows(expected, written, columns)
                # The file, the count and the question are in view, the question last.
                first_in_view = len(written) - rows
                repeated_file = len(expected) - 1 - expected[::-1].index(file_line)
                self.assertGreaterEqual(starts[repeated_file], first_in_view, in_view)
                self.assertEqual(in_view[-1].rstrip(), lines[-1].rstrip())
                screen.keys("Enter")
                self.assertEqual(screen.finish(), (0, b""))
        for p in self.started:
            self.assertIsNone(p.poll())  # Enter is OK: nothing closed


if __name__ == "__main__":
    unittest.main()
