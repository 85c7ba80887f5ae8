"""control.exe under Wine as a standard user: started by unelevated_start.exe with the linked token,
the one token Wine does not count as elevated. --admin then takes the relaunch for real, and Wine's
"runas" starts a copy that is still not elevated, as Windows does for a standard user when the
elevation prompt is switched off: that copy must stop, not relaunch itself again. Without --admin
the report and the shutdown failure use their texts for a user without administrator rights. The
job of unelevated_start.exe lists every process started, with its exit code."""
import tempfile
import unittest

import control_driver as cd
from support import wine

NOT_RAISED = "the elevated copy did not get administrator rights"
NEEDS_ADMIN = ("no applications were shut down because a holder requires administrator rights "
               "(error 350). Run the control again with --admin to retry.")


class StandardUserUnderWineTest(cd.ControlRunTestCase):
    # Two processes at most, the control and its one copy: a third is a copy that relaunched
    # itself again, and ends the job (and the wait for a window) at once.
    run_options = {"unelevated": True, "max_processes": 2}

    def error_box_text(self, run):
        box = run.window(cd.ERROR_TITLE)
        texts = [c["text"] for c in box["children"] if c["class"] == "Static" and c["id"] == cd.MESSAGE_BOX_TEXT_ID]
        self.assertEqual(len(texts), 1, box)
        return texts[0]

    def test_admin_starts_one_copy_which_says_it_was_not_raised_and_exits_1(self):
        # A host's environment that already holds the marker changes nothing: it names no
        # control that started this one.
        for marker in (None, "1"):
            with self.subTest(marker=marker):
                self.case_dir = tempfile.mkdtemp(dir=self.root, prefix="case-")
                run = self.start(cd.Script(), admin=True, env={"TARVIK_CONTROL_RELAUNCHED": marker})
                # The box is the copy's: the first control has ended with 0 once the copy was started.
                self.assertEqual(self.error_box_text(run), NOT_RAISED)
                run.press(cd.ERROR_TITLE, "OK")
                code, err = run.finish()
                self.assertEqual((code, err), (0, b""))
                processes = run.processes()
                self.assertEqual([exit_code for _, exit_code in processes], [0, 1], processes)
                self.assertEqual(run.log(), [])  # neither of them queried the file

    def test_without_admin_the_report_and_the_shutdown_failure_are_a_standard_users(self):
        script = cd.Script().list(entries=[cd.Entry(cd.ABSENT_PIDS[0], "Budget Editor")], reasons=1).shutdown(350)
        run = self.start(script)
        window = run.window(cd.REPORT_TITLE)
        statics = [c["text"] for c in window["children"] if c["class"] == "Static" and c["visible"]]
        expected = cd.report_text(self.workspace, self.case_dir, run.target_windows_path,
                                  [{"type": "Application", "name": "Budget Editor", "pid": cd.ABSENT_PIDS[0]}],
                                  elevated=False)
        self.assertTrue(expected.endswith(b"Some details need administrator rights.\r\n"), expected)
        self.assertEqual(statics[2].encode("utf-8"), expected)

        run.press(cd.REPORT_TITLE, "Kill All Processes")
        self.assertEqual(self.error_box_text(run), NEEDS_ADMIN)
        run.press(cd.ERROR_TITLE, "OK")
        code, err = run.finish()
        self.assertEqual((code, err), (1, NEEDS_ADMIN.encode(wine.WINE_ANSI_CODE_PAGE) + b"\r\n"))
        self.assertEqual([exit_code for _, exit_code in run.processes()], [1])
        self.assertIn("RmShutdown", [entry["call"] for entry in run.log()])


if __name__ == "__main__":
    unittest.main()
