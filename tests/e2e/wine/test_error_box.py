"""control.exe under Wine on a virtual display: without TARVIK_TEST_NO_UI="1" a failure shows the
error box, and the standard-error line follows only once the box is closed."""
import unittest

from support import processes, wine, xdisplay

TITLE = "Tarvik Control Error"
WINDOW_LIMIT_S = processes.WINDOW_START_LIMIT_S


class ErrorBoxTest(wine.WineDisplayTestCase):
    def test_unknown_option_shows_the_box_then_writes_the_line(self):
        # Only exactly "1" suppresses the box.
        for value in (None, "true"):
            with self.subTest(TARVIK_TEST_NO_UI=value):
                self.check_box_then_line(value)

    def check_box_then_line(self, no_ui_value):
        display = self.xvfb.display
        control = wine.WineProcess(wine.windows_program("control.exe"), ["--bogus"],
                                   env={"DISPLAY": display, "TARVIK_TEST_NO_UI": no_ui_value})
        try:
            boxes = processes.wait_until(lambda: xdisplay.find_windows(display, TITLE) or
                                         not control.running(), WINDOW_LIMIT_S)
            self.assertTrue(control.running(), "ended without showing the box: %r"
                            % (control.stderr_so_far(),))
            self.assertTrue(boxes, "no window titled %r within %d s" % (TITLE, WINDOW_LIMIT_S))
            # The box is modal: nothing is written before it is closed.
            self.assertEqual(control.stderr_so_far(), b"")

            # Return presses the box's OK button. The probe answers once the box has handled it:
            # the box has gone (0), or it stayed (7), when Return is posted again a few times, in
            # case the first key reached the window before it took input, and then fails. Posted
            # to the box by window_probe.exe, not typed through the X server: a key whose release
            # reaches a window that has just closed stays "down" for the next box.
            for _ in range(3):
                code, _, err = wine.run_wine(wine.windows_program("window_probe.exe"), [TITLE, "key", "Return"],
                                             env={"DISPLAY": display})
                self.assertIn(code, (0, 1, 7), "cannot post Return: %r" % err)
                if code != 7:
                    break
            self.assertNotEqual(code, 7, "the box did not close on Return")
            code, _, err = control.finish()
            self.assertEqual(err, b"unknown option: --bogus\r\n")
            self.assertEqual(code, 2)
            # Wine takes the ended process's window off the display a moment later.
            self.assertTrue(processes.wait_until(lambda: not xdisplay.find_windows(display, TITLE), WINDOW_LIMIT_S),
                            "the box stayed on the display after the program ended")
        finally:
            control.kill()


if __name__ == "__main__":
    unittest.main()
