"""control.exe under Wine on a virtual display: the report dialog for a file that nobody holds (Wine's
Restart Manager reports nobody), read by window_probe.exe, closed with Return, Alt+F4 and the close
button; with TARVIK_TEST_NO_UI="1" nothing is shown."""
import json
import os
import tempfile
import unittest

from support import processes, wine, xdisplay

TITLE = "Who Is Locking This File"
WINDOW_LIMIT_S = processes.WINDOW_START_LIMIT_S


def windows_path(path):
    """A Linux path as Wine's Z: drive shows it."""
    return "Z:" + path.replace("/", "\\")


class ReportDialogTest(wine.WineDisplayTestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(os.path.realpath(self.dir.name), "free.txt")
        with open(self.path, "w") as f:
            f.write("x")

    def tearDown(self):
        self.dir.cleanup()

    def probe(self, close=False):
        """The dialog's title and its children as (class, id, enabled, visible, text) tuples;
        with `close`, asks it to close instead."""
        # X can show the window's title before Windows counts the window as visible: waited for.
        code, out, err = wine.run_wine(wine.windows_program("window_probe.exe"),
                                       [TITLE, "close"] if close else
                                       ["--wait", str(WINDOW_LIMIT_S * 1000), TITLE],
                                       env={"DISPLAY": self.xvfb.display},
                                      limit=WINDOW_LIMIT_S + processes.STEP_LIMIT_S)
        if close:
            # Asked again while the program ends: the window may be gone already (exit 1); 7:
            # it stayed.
            self.assertIn(code, (0, 1, 7), "cannot close the dialog: %r" % err)
            return code
        self.assertEqual(code, 0, "no dialog to read: %r" % err)
        window = json.loads(out)
        children = [(c["class"].encode(), c["id"], c["enabled"], c["visible"], c["text"].encode("utf-8"))
                    for c in window["children"]]
        return window["title"].encode("utf-8"), children

    def start(self, env=None):
        full = {"DISPLAY": self.xvfb.display}
        full.update(env or {})
        return wine.WineProcess(wine.windows_program("control.exe"), ["--input", windows_path(self.path)],
                                env=full)

    def wait_for_dialog(self, control):
        found = processes.wait_until(lambda: xdisplay.find_windows(self.xvfb.display, TITLE) or not control.running(),
                                     WINDOW_LIMIT_S)
        self.assertTrue(control.running(), "ended without a dialog: %r" % (control.stderr_so_far(),))
        self.assertTrue(found, "no window titled %r within %d s" % (TITLE, WINDOW_LIMIT_S))

    def test_the_empty_report_and_each_way_of_closing_it(self):
        display = self.xvfb.display

        def keys(sequence):
            # Posted to the dialog by window_probe.exe, not typed through the X server: a key whose
            # release reaches a window that has just closed stays "down" for the next dialog.
            def press():
                code, _, err = wine.run_wine(wine.windows_program("window_probe.exe"), [TITLE, "key", sequence],
                                             env={"DISPLAY": display})
                self.assertIn(code, (0, 1, 7), "cannot post %s: %r" % (sequence, err))
                return code
            return press

        ways = [("Return", keys("Return")), ("Alt+F4", keys("alt+F4")),
                ("the close button", lambda: self.probe(close=True))]
        for name, close in ways:
            with self.subTest(closed_with=name):
                control = self.start()
                try:
                    self.wait_for_dialog(control)
                    title, children = self.probe()
                    self.assertEqual(title, TITLE.encode())
                    texts = [c[4] for c in children if c[0] == b"Static" and c[3]]
                    self.assertIn(b"No application reported", texts)
                    self.assertIn(b"File: " + windows_path(self.path).encode() + b"\r\n\r\n"
                                  b"No application reported.\r\n"
                                  b"A driver, a protected process or another user session may still be "
                                  b"using this file.\r\n", texts)
                    self.assertIn(b"OK closes this report. No holder was reported to shut down.", texts)
                    buttons = {c[1]: c for c in children if c[0] == b"Button"}
                    self.assertEqual(buttons[1000][4], b"Kill All Processes")
                    self.assertFalse(buttons[1000][2], "the kill button is disabled")
                    self.assertTrue(buttons[1000][3], "but shown")
                    self.assertEqual(buttons[1][4], b"OK")
                    self.assertTrue(buttons[1][2])
                    self.assertEqual(control.stderr_so_far(), b"")

                    # The probe answers once the dialog has handled the key or the close: it has
                    # gone (0), or it stayed (7), which is asked again a few times, in case the
                    # dialog was not taking input yet, and then fails.
                    stayed = 0
                    while control.running():
                        if close() != 7:
                            control.proc.wait(timeout=processes.STEP_LIMIT_S)
                            break
                        stayed += 1
                        self.assertLess(stayed, 3, "the dialog did not close with %s" % name)
                    code, _, err = control.finish()
                    self.assertEqual(code, 0)
                    self.assertEqual(err, b"")
                    self.assertEqual(xdisplay.find_windows(display, TITLE), [])
                finally:
                    control.kill()

    def test_suppressed_windows_show_nothing(self):
        control = self.start({"TARVIK_TEST_NO_UI": "1"})
        try:
            code, out, err = control.finish()
        finally:
            control.kill()
        self.assertEqual(code, 0)
        self.assertEqual(err, b"")
        self.assertEqual(xdisplay.find_windows(self.xvfb.display, TITLE), [])


if __name__ == "__main__":
    unittest.main()
