"""The control's code over the real Windows layer, under Wine: win32_platform_tests.exe of the
Windows build (the elevated start through the shell, a task dialog that cannot be shown, paths
longer than MAX_PATH), and control.exe where no window can be made."""
import glob
import os
import shutil

import e2e_support as e2e

# Run alone: the program returns while its abandoned launch thread is still in the shell call.
ABANDONED = "LaunchElevated.AZeroLimitLeavesTheLaunchRunningAndReturns"
UNAVAILABLE = (b"the system task dialog is unavailable, so the report could not be shown with the "
               b"kill action\r\n")


class Win32PlatformTest(e2e.WineTestCase):
    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        # The abandoned launch's directory stays behind in the prefix's temporary folder: the
        # copy could still have started in it until the server (and every process) ended.
        for left in glob.glob(os.path.join(e2e.wine_prefix(), "drive_c", "users", "*", "Temp",
                                           "control-win32-*")):
            shutil.rmtree(left, ignore_errors=True)

    def run_tests(self, gtest_filter):
        code, out, err = e2e.run_wine(e2e.windows_program("win32_platform_tests.exe"),
                                      ["--gtest_filter=" + gtest_filter])
        report = (out + err).decode("utf-8", errors="replace")
        return code, report

    def test_the_windows_layer_passes(self):
        code, report = self.run_tests("-" + ABANDONED)
        self.assertEqual(code, 0, report)
        self.assertRegex(report, r"\[  PASSED  \] [1-9][0-9]* tests?\.")
        self.assertNotIn("[  FAILED  ]", report)

    def test_the_program_ends_cleanly_with_a_launch_still_under_way(self):
        code, report = self.run_tests(ABANDONED)
        self.assertEqual(code, 0, report)
        self.assertIn("[  PASSED  ] 1 test.", report)

    def test_without_a_display_the_report_is_unavailable_and_the_control_exits_one(self):
        # No DISPLAY: Wine cannot create the task dialog's window (nor the error box's).
        code, out, err = e2e.run_wine(e2e.windows_program("control.exe"),
                                      ["--input", r"C:\windows\win.ini"])
        self.assertEqual((code, out, err), (1, b"", UNAVAILABLE))


if __name__ == "__main__":
    import unittest
    unittest.main()
