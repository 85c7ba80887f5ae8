"""The unit tests of the Windows build, run under Wine: the same tests as the native build, with
the Windows compiler's types (32-bit long, wchar_t as UTF-16) and its C runtime."""
import unittest

from support import wine

UNIT_TESTS_LIMIT_S = 600


class WindowsUnitTestsTest(wine.WineTestCase):
    def test_unit_tests_exe_passes(self):
        code, out, err = wine.run_wine(wine.windows_program("unit_tests.exe"), ["--gtest_brief=1"],
                                       limit=UNIT_TESTS_LIMIT_S)
        report = (out + err).decode("utf-8", errors="replace")
        self.assertEqual(code, 0, report)
        self.assertIn("[  PASSED  ]", report)
        self.assertNotIn("[  FAILED  ]", report)


if __name__ == "__main__":
    unittest.main()
