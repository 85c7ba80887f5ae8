"""control.exe under Wine: what it does with its command line, seen from outside: exit codes and
the exact bytes of the standard-error line, in Wine's ANSI code page with CR LF. No window is
shown (TARVIK_TEST_NO_UI=1)."""
import os
import tempfile
import unittest

from support import wine

NO_UI = {"TARVIK_TEST_NO_UI": "1"}
NOT_A_FILE = "the selection is not an existing regular file: "


def line(text):
    """The standard-error line of a message: the ANSI bytes and CR LF."""
    return text.encode(wine.WINE_ANSI_CODE_PAGE, errors="replace") + b"\r\n"


class CommandLineTest(wine.WineTestCase):
    def control(self, args, cwd=None):
        code, _, err = wine.run_wine(wine.windows_program("control.exe"), args, env=NO_UI, cwd=cwd)
        return code, err

    def test_rejected_command_lines_exit_2_with_the_reason(self):
        cases = [
            # (arguments, the whole standard-error text)
            (["-i", "C:/windows/win.ini"], "short options are not supported: -i"),
            (["-INPUT", "C:/windows/win.ini"], "short options are not supported: -INPUT"),
            (["--"], "malformed option: --"),
            (["----", "--input", "f"], "malformed option: ----"),
            (["--bogus"], "unknown option: --bogus"),
            (["--input=C:/windows/win.ini"], "unknown option: --input=C:/windows/win.ini"),
            (["--input"], "option requires a value: --input"),
            (["--admin", "--INPUT"], "option requires a value: --INPUT"),
            (["--input", "a.txt", "--input", "b.txt"], "option specified more than once: --input"),
            (["--input", "a.txt", "--INPUT", "a.txt"], "option specified more than once: --input"),
            (["--Admin", "--admin", "--input", "a.txt"], "option specified more than once: --admin"),
            (["--admin", "x", "--input", "a.txt"], "unexpected argument: x"),
            (["/input", "a.txt"], "unexpected argument: /input"),
            ([], "--input <file> is required"),
            (["--admin"], "--input <file> is required"),
            (["--input", ""], "--input <file> is required"),
            # With several faults the parser's own rejection comes first, the leftmost of them;
            # then a repeat, then a positional, then the missing input.
            (["x", "--bogus"], "unknown option: --bogus"),
            (["--bogus", "--input"], "unknown option: --bogus"),
            (["--input", "a", "--input", "b", "x"], "option specified more than once: --input"),
            (["x", "--admin"], "unexpected argument: x"),
            (["--admin", "--admin"], "option specified more than once: --admin"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                code, err = self.control(args)
                self.assertEqual(err, line(text))
                self.assertEqual(code, 2)

    def test_an_existing_file_is_accepted(self):
        # Every prefix has win.ini; the accepted forms of the options all reach the query.
        # Under Wine the process is already elevated, so --admin takes the local run too.
        for args in (["--input", "C:/windows/win.ini"],
                     ["---INPUT", "C:\\windows\\win.ini", "--Admin"],
                     ["--input", "C:\\windows\\win.ini\\"],
                     ["--input", "\\\\?\\C:\\windows\\win.ini"]):
            with self.subTest(args=args):
                code, err = self.control(args)
                self.assertNotIn(code, (2, 6), err)
                self.assertFalse(err.startswith(NOT_A_FILE.encode()), err)

    def test_a_directory_or_missing_file_exits_6_with_the_full_path(self):
        cases = [
            ("C:\\windows\\", "C:\\windows"),
            ("C:/windows", "C:\\windows"),
            ("c:\\windows\\\\", "c:\\windows"),
            ("C:\\", "C:\\"),  # a root keeps its separator
            ("C:/windows/no-such-file.ini", "C:\\windows\\no-such-file.ini"),
        ]
        for given, shown in cases:
            with self.subTest(given=given):
                code, err = self.control(["--input", given])
                self.assertEqual((code, err), (6, line(NOT_A_FILE + shown)))

    def test_a_relative_name_resolves_against_the_current_directory(self):
        with tempfile.TemporaryDirectory() as cwd:
            cwd = os.path.realpath(cwd)
            code, err = self.control(["--input", "missing.txt"], cwd=cwd)
        # Wine's drive Z: is the Unix root.
        shown = "Z:" + cwd.replace("/", "\\") + "\\missing.txt"
        self.assertEqual(err, line(NOT_A_FILE + shown))
        self.assertEqual(code, 6)

    def test_a_long_message_is_cut_at_256_characters_with_the_count_of_the_rest(self):
        path = "C:\\" + "\\".join(["segment-%02d-of-the-path" % i for i in range(10)])
        path += "\\" + "x" * (300 - len(path) - 5) + ".txt"
        self.assertEqual(len(path), 300)
        code, err = self.control(["--input", path])
        full = NOT_A_FILE + path
        self.assertEqual(len(full) - 256, 91)
        # The marker begins with a bare line feed; only the line itself ends in CR LF.
        self.assertEqual(err, line(full[:256] + "\n[... truncated, 91 characters omitted]"))
        self.assertEqual(code, 6)

    def test_the_longest_command_line_is_reported_cut(self):
        # Close to the 32767 characters a Windows command line can hold.
        option = "--" + "o" * 32000
        code, err = self.control([option])
        self.assertEqual(err, line(("unknown option: " + option)[:256] +
                                   "\n[... truncated, %d characters omitted]" % (16 + len(option) - 256)))
        self.assertEqual(code, 2)
        path = "C:\\" + "\\".join(["d" * 200] * 159)
        code, err = self.control(["--input", path])
        self.assertEqual(err, line((NOT_A_FILE + path)[:256] +
                                   "\n[... truncated, %d characters omitted]" % (len(NOT_A_FILE + path) - 256)))
        self.assertEqual(code, 6)

    def test_the_line_is_in_the_ansi_code_page(self):
        cases = [
            # (file name, its bytes in code page 1252)
            ("caf\u00e9.txt", b"caf\xe9.txt"),
            ("\u20ac \u00c5\u00df\u00ff.txt", b"\x80 \xc5\xdf\xff.txt"),
            # Not in the code page: its default character, in the line only; never a look-alike
            # (full-width letters, a full-width colon, backslash and dot; Greek mu is no micro sign).
            ("\u65e5.txt", b"?.txt"),
            ("\uff23\uff1a\uff3c\uff57\uff49\uff4e\uff0e\uff49\uff4e\uff49", b"?" * 10),
            ("\u03a9\u03bc\u03ad\u03b3\u03b1", b"?????"),
            ("\uff43\uff41\uff46\u00e9 \u65e5\u672c\u8a9e.txt", b"???\xe9 ???.txt"),
        ]
        for name, encoded in cases:
            with self.subTest(name=name):
                code, err = self.control(["--input", "C:\\" + name])
                self.assertEqual(err, NOT_A_FILE.encode() + b"C:\\" + encoded + b"\r\n")
                self.assertEqual(code, 6)


if __name__ == "__main__":
    unittest.main()
