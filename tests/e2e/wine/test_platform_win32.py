"""The control's code over the real Windows layer, under Wine: win32_platform_tests.exe of the
Windows build (the elevated start through the shell, a task dialog that cannot be shown, paths
longer than MAX_PATH, each win32 call as the system gets it, a report's local time in two time
zones), and control.exe where no window can be made."""
import glob
import os
import shutil

from support import wine

# Run alone: the program returns while its abandoned launch thread is still in the shell call.
ABANDONED = "LaunchElevated.AZeroLimitLeavesTheLaunchRunningAndReturns"
# Run with a time zone and the start time it must show.
LOCAL_TIME = "LocalTime.AReportShowsTheStartTimeInTheLocalTimeZone"
UNAVAILABLE = (b"the system task dialog is unavailable, so the report could not be shown with the "
               b"kill action\r\n")


class Win32PlatformTest(wine.WineTestCase):
    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        # The abandoned launch's directory stays behind in the prefix's temporary folder: the
        # copy could still have started in it until the server (and every process) ended.
        for left in glob.glob(os.path.join(wine.wine_prefix(), "drive_c", "users", "*", "Temp",
                                           "control-win32-*")):
            shutil.rmtree(left, ignore_errors=True)

    def run_tests(self, gtest_filter):
        code, out, err = wine.run_wine(wine.windows_program("win32_platform_tests.exe"),
                                       ["--gtest_filter=" + gtest_filter])
        report = (out + err).decode("utf-8", errors="replace")
        return code, report

    def test_the_windows_layer_passes(self):
        code, report = self.run_tests("-" + ABANDONED)
        self.assertEqual(code, 0, report)
        self.assertRegex(report, r"\[  PASSED  \] [1-9][0-9]* tests?\.")
        self.assertNotIn("[  FAILED  ]", report)

    def test_a_reports_start_time_is_in_the_time_zone_of_the_process(self):
        # Offsets of a part of an hour, on either side of UTC, with no summer time (the conversion
        # applies the bias in force now, not on that date); the expected text from Python's own
        # time zone data, not from the conversion that the report oracle links too.
        import datetime
        import zoneinfo
        started = datetime.datetime(2026, 6, 28, 20, 34, 56, tzinfo=datetime.timezone.utc)
        since_1601 = started - datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc)
        filetime = (since_1601.days * 86400 + since_1601.seconds) * 10000000
        for zone in ("Asia/Kathmandu", "Pacific/Marquesas"):
            with self.subTest(zone=zone):
                local = started.astimezone(zoneinfo.ZoneInfo(zone)).strftime("%Y-%m-%d %H:%M:%S")
                code, out, err = wine.run_wine(
                    wine.windows_program("win32_platform_tests.exe"), ["--gtest_filter=" + LOCAL_TIME],
                    env={"TZ": zone, "CONTROL_TEST_START_FILETIME": str(filetime), "CONTROL_TEST_START_LOCAL": local})
                report = (out + err).decode("utf-8", errors="replace")
                self.assertEqual(code, 0, report)
                self.assertIn("[  PASSED  ] 1 test.", report)
                self.assertNotIn("SKIPPED", report)

    def test_the_program_ends_cleanly_with_a_launch_still_under_way(self):
        # The program returns while its launch thread is still inside the shell call. Wine's
        # server then ends that thread, and now and then the process is reported killed (SIGKILL)
        # rather than with its exit code: such a run is made again, a few times at most. A hang
        # is a time-out here, never a code.
        for _ in range(3):
            code, report = self.run_tests(ABANDONED)
            self.assertIn("[  PASSED  ] 1 test.", report)
            if code != -9:
                break
        self.assertEqual(code, 0, report)

    def test_without_a_display_the_report_is_unavailable_and_the_control_exits_one(self):
        # No DISPLAY: Wine cannot create the task dialog's window (nor the error box's).
        code, out, err = wine.run_wine(wine.windows_program("control.exe"),
                                       ["--input", r"C:\windows\win.ini"])
        self.assertEqual((code, out, err), (1, b"", UNAVAILABLE))


if __name__ == "__main__":
    import unittest
    unittest.main()
