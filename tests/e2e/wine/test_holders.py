"""control.exe under Wine, with its real imports, against our Restart Manager double
(rstrtmgr.dll beside it, answers from a script): the report dialog for listed holders, one of
them a live Wine process, compared with BuildReportText; Kill with its summary box; the shutdown
failures in the error box and on standard error; the query's failures and their exit codes; a
reused process identifier; closing the report without a shutdown, Enter included. The double's
log shows that it was the one loaded and what the control asked of it."""
import os
import tempfile
import time
import unittest

import control_driver as cd
from support import wine

MAIN_INSTRUCTION = "Review the applications holding this file"
FOOTER = ("OK only closes this report. Kill All Processes forcibly closes the applications above and "
          "unsaved work may be lost.")
CLOSING_LINES = ("Critical system processes and protected processes may remain because the Restart "
                 "Manager cannot stop them.\r\n"
                 "Services may be restarted automatically by the system. Check the file again before "
                 "retrying.")
ELEVATED_ADVICE = ("Critical or protected processes cannot be stopped by the Restart Manager even with "
                   "administrator rights.")
FILETIME_UNIX_EPOCH = 116444736000000000  # 1970-01-01 in 100 ns units since 1601-01-01
ERROR_MORE_DATA = 234


def artifact_dir():
    build = os.environ.get("CONTROL_BUILD_DIR") or os.path.dirname(wine.wine_prefix())
    return os.path.join(build, "artifacts", "wine")


def calls(log):
    """(call, session) of each logged call but the load line."""
    return [(entry["call"], entry.get("session")) for entry in log if entry["call"] != "load"]


def query(session):
    """The calls of one lock query that finds the list at the first try."""
    return [("RmStartSession", session), ("RmRegisterResources", session), ("RmGetList", session),
            ("RmEndSession", session)]


class HoldersUnderWineTest(cd.ControlRunTestCase):
    holder = None

    @classmethod
    def set_up_workspace(cls):
        cls.holder_launched = time.time()
        cls.holder = cd.Holder(cls.workspace, cls.display)

    @classmethod
    def tear_down_workspace(cls):
        if cls.holder is not None:
            cls.holder.stop()

    def expected_report(self, run, holders):
        return cd.report_text(self.workspace, self.case_dir, run.target_windows_path, holders, elevated=True)

    def assert_double_answered(self, run):
        """Ours was loaded, from beside control.exe; every call was on an open session, and every
        session that was opened was ended once."""
        log = run.log()
        self.assertTrue(log, "the double was not loaded: no log")
        self.assertEqual(log[0]["call"], "load")
        self.assertEqual(log[0]["module"].lower(), cd.windows_path(self.workspace.double).lower())
        open_sessions = set()
        for entry in log[1:]:
            self.assertNotEqual(entry["call"], "script", entry)
            if entry["call"] == "RmStartSession":
                if entry["result"] == 0:
                    open_sessions.add(entry["session"])
                continue
            self.assertIn(entry["session"], open_sessions, "a call on no open session: %r" % entry)
            if entry["call"] == "RmEndSession":
                open_sessions.discard(entry["session"])
            if entry["call"] == "RmRegisterResources":
                self.assertEqual(entry["files"], [run.target_windows_path])
                self.assertEqual((entry["applicationCount"], entry["serviceCount"]), (0, 0))
        self.assertEqual(open_sessions, set(), "sessions left open")
        return log

    def report_dialog(self, run):
        """The report's window, its parts told apart by order: the Statics (icon, main
        instruction, content, footer) and the buttons by id."""
        window = run.window(cd.REPORT_TITLE)
        self.assertEqual(window["title"], cd.REPORT_TITLE)
        self.assertEqual(window["class"], "#32770")
        statics = [c for c in window["children"] if c["class"] == "Static" and c["visible"]]
        self.assertEqual([c["id"] for c in statics], [0, 0, 0, 0])
        buttons = {c["id"]: c for c in window["children"] if c["class"] == "Button"}
        # Enter presses OK: a Kill made the default would close the holders on Enter.
        self.assertEqual([i for i, c in buttons.items() if c["default"]], [1], buttons)
        return window, [c["text"] for c in statics], buttons

    def message_box(self, run, title):
        box = run.window(title)
        self.assertEqual(box["class"], "#32770")
        texts = [c["text"] for c in box["children"] if c["class"] == "Static" and c["id"] == cd.MESSAGE_BOX_TEXT_ID]
        self.assertEqual(len(texts), 1, box)
        return box, texts[0]

    def end_with(self, run, title, button):
        run.press(title, button)
        return run.finish()

    def test_two_holders_one_live_the_dialog_shows_the_report_text_and_ok_ends_without_shutdown(self):
        holder = self.holder
        # The live holder is the process we started: its image and a creation time of this run.
        self.assertEqual(holder.image.lower(), cd.windows_path(self.workspace.oracle).lower())
        started_unix = (holder.start - FILETIME_UNIX_EPOCH) / 1e7
        self.assertLess(abs(started_unix - self.holder_launched), 120)

        script = cd.Script().list(entries=[
            cd.Entry(holder.pid, "Report Oracle", cd.RM_MAIN_WINDOW, start=holder.start),
            cd.Entry(cd.ABSENT_PIDS[0], "  Search Indexer\t", cd.RM_SERVICE)])
        run = self.start(script)
        window, statics, buttons = self.report_dialog(run)
        expected = self.expected_report(run, [
            {"type": "Application", "name": "Report Oracle", "pid": holder.pid, "start": holder.start,
             "exe": holder.image},
            {"type": "Service", "name": "Search Indexer", "pid": cd.ABSENT_PIDS[0]}])
        self.assertIn(b"   Executable: " + holder.image.encode() + b"\r\n   Started: ", expected)
        self.assertEqual(statics[0], "")  # the icon
        self.assertEqual(statics[1], MAIN_INSTRUCTION)
        self.assertEqual(statics[2].encode("utf-8"), expected)
        self.assertEqual(statics[3], FOOTER)
        self.assertEqual((buttons[1000]["text"], buttons[1000]["enabled"]), ("Kill All Processes", True))
        self.assertEqual((buttons[1]["text"], buttons[1]["enabled"]), ("OK", True))
        run.screenshot(window, os.path.join(artifact_dir(), "report-dialog.png"))

        code, err = self.end_with(run, cd.REPORT_TITLE, "OK")
        self.assertEqual((code, err), (0, b""))
        log = self.assert_double_answered(run)
        self.assertEqual(calls(log), query(1))
        listed = [e for e in log if e["call"] == "RmGetList"]
        self.assertEqual([(e["needed"], e["filled"], e["filledOut"]) for e in listed], [(16, 16, 2)])

    def test_four_holders_kill_closes_them_and_the_summary_box_counts_them(self):
        four = [cd.Entry(cd.ABSENT_PIDS[0], "Budget Editor", cd.RM_MAIN_WINDOW),
                cd.Entry(cd.ABSENT_PIDS[1], "Print Spooler", cd.RM_SERVICE),
                cd.Entry(cd.ABSENT_PIDS[2], "Command Prompt", cd.RM_CONSOLE),
                cd.Entry(cd.ABSENT_PIDS[3], "Session Manager", cd.RM_CRITICAL)]
        # The report's query, the shutdown's own, then the re-check, which finds nobody.
        script = cd.Script().list(entries=four).list(entries=four).shutdown(0).list()
        run = self.start(script)
        _, statics, buttons = self.report_dialog(run)
        expected = self.expected_report(run, [
            {"type": t, "name": e.name, "pid": e.pid}
            for t, e in zip(["Application", "Service", "Console application", "Critical system process"], four)])
        self.assertIn(b"... and 1 more application(s) using this file (3 of 4 shown).\r\n\r\n", expected)
        self.assertEqual(statics[2].encode("utf-8"), expected)
        self.assertTrue(buttons[1000]["enabled"])

        run.press(cd.REPORT_TITLE, "Kill All Processes")
        box, text = self.message_box(run, cd.SUMMARY_TITLE)
        self.assertEqual(text, "4 application(s) were closed.\r\n" + CLOSING_LINES)
        run.screenshot(box, os.path.join(artifact_dir(), "summary-box.png"))
        code, err = self.end_with(run, cd.SUMMARY_TITLE, "OK")
        self.assertEqual((code, err), (0, b""))

        log = self.assert_double_answered(run)
        self.assertEqual(calls(log), query(1) + query(2) + [
            ("RmStartSession", 3), ("RmRegisterResources", 3), ("RmShutdown", 3)] + query(4) + [
            ("RmEndSession", 3)])
        shutdown = [e for e in log if e["call"] == "RmShutdown"]
        self.assertEqual((shutdown[0]["flags"], shutdown[0]["callback"]), (1, False))  # forced, no callback

    def test_failed_shutdowns_show_the_error_box_then_write_the_same_line(self):
        a = cd.Entry(cd.ABSENT_PIDS[0], "Budget Editor", cd.RM_MAIN_WINDOW)
        b = cd.Entry(cd.ABSENT_PIDS[1], "Print Spooler", cd.RM_SERVICE)
        cases = [
            # One of two closed, one left: counted from the re-check.
            ("351, one holder left", "error-box.png",
             cd.Script().list(entries=[a, b]).list(entries=[a, b]).shutdown(351).list(entries=[b]),
             "1 application(s) were closed, but 1 remaining holder(s) could not be shut down (error 351). "
             + ELEVATED_ADVICE),
            # Wine runs everything elevated: the restart text for administrators, whatever the
            # reboot reasons (permission denied alone would send a non-elevated user to --admin).
            ("350", None,
             cd.Script().list(entries=[a], reasons=1).shutdown(350),
             "no applications were shut down because a critical process, service, or other-session "
             "holder requires a system restart (error 350), even with administrator rights."),
        ]
        for name, shot, script, message in cases:
            with self.subTest(name):
                self.case_dir = tempfile.mkdtemp(dir=self.root, prefix="case-")
                run = self.start(script)
                self.report_dialog(run)
                run.press(cd.REPORT_TITLE, "Kill All Processes")
                box, text = self.message_box(run, cd.ERROR_TITLE)
                self.assertEqual(text, message)
                # The box comes first: nothing is written while it is open.
                self.assertEqual(run.stderr_so_far(), b"")
                if shot:
                    run.screenshot(box, os.path.join(artifact_dir(), shot))
                code, err = self.end_with(run, cd.ERROR_TITLE, "OK")
                self.assertEqual(err, message.encode(wine.WINE_ANSI_CODE_PAGE) + b"\r\n")
                self.assertEqual(code, 1)
                log = self.assert_double_answered(run)
                self.assertEqual(calls(log), query(1) + query(2) + [
                    ("RmStartSession", 3), ("RmRegisterResources", 3), ("RmShutdown", 3)] + query(4) + [
                    ("RmEndSession", 3)])

    def test_query_failures_end_with_their_exit_codes_and_messages(self):
        cases = [
            ("session start fails", cd.Script().start(5), 5,
             "the Restart Manager is not available on this system (error 5).",
             [("RmStartSession", 0)]),
            ("registration fails", cd.Script().register(87), 1,
             "the file could not be registered with the Restart Manager (error 87).",
             [("RmStartSession", 1), ("RmRegisterResources", 1), ("RmEndSession", 1)]),
            # 20 needed, never over the cap of 4096: six answers of "more" and no list.
            ("the list keeps changing", cd.Script().list(ERROR_MORE_DATA, needed=20), 1,
             "the list of users kept changing while it was being read and could not be captured in 6 "
             "attempts. Run the control again to retry.",
             [("RmStartSession", 1), ("RmRegisterResources", 1)] + [("RmGetList", 1)] * 6 +
             [("RmEndSession", 1)]),
        ]
        for name, script, exit_code, message, expected_calls in cases:
            with self.subTest(name):
                self.case_dir = tempfile.mkdtemp(dir=self.root, prefix="case-")
                run = self.start(script, no_ui=True)
                code, err = run.finish()
                self.assertEqual(err, message.encode(wine.WINE_ANSI_CODE_PAGE) + b"\r\n")
                self.assertEqual(code, exit_code)
                log = self.assert_double_answered(run)
                self.assertEqual(calls(log), expected_calls)
                listed = [e for e in log if e["call"] == "RmGetList"]
                if listed:
                    # The buffer grows to what was asked for and then keeps its size.
                    self.assertEqual([(e["needed"], e["filled"]) for e in listed],
                                     [(16, 16)] + [(20, 20)] * 5)

    def test_a_start_time_that_differs_from_the_reported_one_hides_the_executable(self):
        holder = self.holder
        script = cd.Script().list(entries=[
            cd.Entry(holder.pid, "Report Oracle", cd.RM_MAIN_WINDOW, start=holder.start + 10000000)])
        run = self.start(script)
        _, statics, _ = self.report_dialog(run)
        expected = self.expected_report(run, [
            {"type": "Application", "name": "Report Oracle", "pid": holder.pid, "start": holder.start,
             "reused": True}])
        self.assertIn(b"   Executable: not shown - the process identifier changed while the list was read. "
                      b"Run the control again.\r\n   Started: ", expected)
        self.assertEqual(statics[2].encode("utf-8"), expected)
        code, err = self.end_with(run, cd.REPORT_TITLE, "OK")
        self.assertEqual((code, err), (0, b""))

    def test_enter_escape_and_the_close_button_end_the_report_without_shutdown(self):
        def escape_then_alt_f4(run):
            # Wine's task dialog ignores Esc, and Alt+F4 then closes it; Alt+F4 comes after Esc in
            # the same message queue, so a shutdown that Esc started would still show in the log.
            run.key(cd.REPORT_TITLE, "Escape", closes=None)
            run.key_if_open(cd.REPORT_TITLE, "alt+F4")

        ways = [("Enter, which presses OK, the default button", lambda run: run.key(cd.REPORT_TITLE, "Return")),
                ("Esc, then Alt+F4", escape_then_alt_f4),
                ("the close button", lambda run: run.close(cd.REPORT_TITLE))]
        for name, close in ways:
            with self.subTest(name):
                self.case_dir = tempfile.mkdtemp(dir=self.root, prefix="case-")
                run = self.start(cd.Script().list(entries=[cd.Entry(cd.ABSENT_PIDS[0], "Budget Editor")]))
                _, _, buttons = self.report_dialog(run)
                self.assertTrue(buttons[1000]["enabled"])
                close(run)
                code, err = run.finish()
                self.assertEqual((code, err), (0, b""))
                self.assertEqual(calls(self.assert_double_answered(run)), query(1))


if __name__ == "__main__":
    unittest.main()
