"""Our quoting (WinProc::QuoteArgument, JoinArguments) and our splitter (SplitCommandLine) against
the system's own CommandLineToArgvW, through argv_oracle.exe of the Windows build: random argument
lists joined by us come back unchanged from the system's split, and lines that exercise each
splitting rule split alike in both."""
import re

from support import wine


class ArgvOracleTest(wine.WineTestCase):
    def test_the_system_splits_what_we_join_and_splits_like_our_splitter(self):
        for seed in (1, 20240611, 987654321):
            with self.subTest(seed=seed):
                code, out, err = wine.run_wine(wine.windows_program("argv_oracle.exe"),
                                               [str(seed), "3000"])
                text = out.decode("ascii", errors="replace")
                summary = re.search(r"^(\d+) passed, (\d+) failed\r?$", text, re.M)
                self.assertIsNotNone(summary, "no summary: %r %r" % (out[-2000:], err[-2000:]))
                self.assertEqual(summary.group(2), "0", text[-4000:])
                self.assertGreater(int(summary.group(1)), 6000)
                self.assertEqual(code, 0)


if __name__ == "__main__":
    import unittest
    unittest.main()
