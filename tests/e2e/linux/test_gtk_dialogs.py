"""The Linux program's GTK windows under Xvfb: the report dialog for a held and a free file, the
summary and the error box, read back through the tests' GTK module, which the display's settings
load into the window process (what GTK holds once the window is drawn), and answered with real key
presses; screenshots go to the build's artifacts. Without GTK, or without a display it can open,
the terminal is used."""
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

from support import processes, xdisplay
from support.control import control_bin
from support.holders import start_holder
from support.oracles import fuser_pids
from support.processes import STEP_LIMIT_S, WINDOW_START_LIMIT_S, end_holders
from support.terminal import Terminal

HERE = os.path.dirname(os.path.abspath(__file__))
GTK_LIBRARY = "/usr/lib/x86_64-linux-gnu/libgtk-3.so.0"

HELD_FOOTER = ("OK only closes this report. Kill All Processes forcibly closes the applications above "
               "and unsaved work may be lost.")
CLOSING = "Closing the applications\u2026"
FREE_FOOTER = "OK closes this report. No holder was reported to shut down."


# Holds the file and, once sent SIGTERM, ends only when a line comes on its input: the test says
# when it has closed.
TOLD_HOLDER = r'''
import os, signal, sys
held = open(sys.argv[1], "rb")
signal.signal(signal.SIGTERM, lambda *_: (sys.stdin.readline(), os._exit(0)))
os.write(1, b"ready\n")
while True:
    signal.pause()
'''


def artifacts_dir():
    path = os.path.join(os.environ["CONTROL_BUILD_DIR"], "artifacts", "gtk")
    os.makedirs(path, exist_ok=True)
    return path


def send_close_request(display, window):
    """What a window manager sends for the title bar's close button: WM_DELETE_WINDOW."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 24)]

    dpy = x11.XOpenDisplay(display.encode())
    assert dpy, "cannot open %s" % display
    try:
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        assert x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


class GtkControl:
    """The control on the test's display, with no terminal. Its windows are known from the
    listing that the tests' GTK module leaves on the display as each is drawn (a display whose
    settings load it: xdisplay.Xvfb(gtk_modules=...)); its standard error is read as it comes."""

    def __init__(self, display, args, env=None, prefix=(), **popen_args):
        """`prefix`: the program that starts the control (a road to root), given before it."""
        full = processes.base_env()
        full.pop("TARVIK_TEST_NO_UI", None)
        full.update({"DISPLAY": display,
                     # GTK keeps its caches to the end of the process; the sanitizer build must
                     # not count them as the control's leaks.
                     "LSAN_OPTIONS": "suppressions=%s:print_suppressions=0" % os.path.join(HERE, "lsan_gtk.supp")})
        full.update(env or {})
        self.display = display
        # What is listed from here on is this control's.
        self.listed_before = len(xdisplay.widget_listing(display) or b"")
        self.listed = b""
        self.proc = processes.start_process(list(prefix) + [control_bin()] + list(args), env=full, stderr=subprocess.PIPE,
                                            **popen_args)
        self.err = b""
        self.eof = False
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            chunk = self.proc.stderr.read1(65536)
            self.err += chunk
            if not chunk:
                self.eof = True
                return

    def listings(self):
        now = xdisplay.widget_listing(self.display)
        if now is not None:  # else the display is gone: what was read before
            self.listed = now[self.listed_before:]
        return [json.loads(line) for line in self.listed.split(b"\n") if line]

    def window(self, title, nth=1):
        """Waits for the nth window listed with this title; returns (listing, X window id). GTK's
        start-up under a loaded machine is given its time before the window counts as missing."""
        ok = processes.wait_until(
            lambda: sum(1 for w in self.listings() if w["title"] == title) >= nth or self.eof,
            WINDOW_START_LIMIT_S, step=0.1)
        found = [w for w in self.listings() if w["title"] == title]
        if not ok or len(found) < nth:
            raise AssertionError("no window %r (%d); listed: %r; standard error: %r"
                                 % (title, nth, [w["title"] for w in self.listings()], self.err))
        ids = processes.wait_until(lambda: visible_windows(self.display, title), WINDOW_START_LIMIT_S)
        if not ids:
            raise AssertionError("window %r listed but not on the display" % title)
        return found[nth - 1], ids[0]

    def first_listed(self, *titles):
        """Waits until a window of one of these titles is listed; returns the first one's title."""
        processes.wait_until(lambda: any(w["title"] in titles for w in self.listings()) or self.eof,
                             WINDOW_START_LIMIT_S, step=0.1)
        found = [w["title"] for w in self.listings() if w["title"] in titles]
        return found[0] if found else None

    def keys(self, window, *keys):
        code, _, err = processes.run(["xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers"]
                                     + list(keys), env={"DISPLAY": self.display})
        assert code == 0, err

    def screenshot(self, window, name):
        path = os.path.join(artifacts_dir(), name)
        code, _, err = processes.run(["import", "-display", self.display, "-window", window, path],
                                     env={"DISPLAY": self.display})
        assert code == 0, err
        return path

    def finish(self):
        """Waits for the exit; returns (exit code, standard error)."""
        code = self.proc.wait(timeout=STEP_LIMIT_S)
        self.reader.join(STEP_LIMIT_S)
        self.proc.stderr.close()
        return code, self.err

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def visible_windows(display, title):
    code, out, _ = processes.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                                 env={"DISPLAY": display})
    return [w.decode() for w in out.split()] if code == 0 else []


def clipboard(display):
    """What the display's clipboard holds as text (the owner still running), or None."""
    code, out, _ = processes.run(["xclip", "-o", "-selection", "clipboard"], env={"DISPLAY": display}, limit=10)
    return out if code == 0 else None


def widgets(listing, kind):
    return [w for w in listing["widgets"] if w["type"] == kind]


def named(listing, name):
    """The one widget of that name (instruction, content, footer, message)."""
    [widget] = [w for w in listing["widgets"] if w["name"] == name]
    return widget


class GtkDialogs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(GTK_LIBRARY):
            raise unittest.SkipTest("GTK 3 is not installed (libgtk-3-0)")
        cls.xvfb = xdisplay.Xvfb(gtk_modules=[xdisplay.widget_listing_module()])
        cls.display = cls.xvfb.display

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = os.path.realpath(self.dir.name)
        self.path = os.path.join(self.root, "budget 2026.ods")
        with open(self.path, "w") as f:
            f.write("x")
        self.started = []

    def tearDown(self):
        for c in self.started:
            if isinstance(c, GtkControl):
                c.kill()
        end_holders([p for p in self.started if not isinstance(p, GtkControl)])
        self.dir.cleanup()

    def hold(self, path, mode="descriptor"):
        self.started.append(start_holder(path, mode))
        return self.started[-1]

    def control(self, args, env=None):
        c = GtkControl(self.display, args, env)
        self.started.append(c)
        return c

    def assert_report(self, listing, instruction, footer, kill_enabled):
        self.assertEqual(listing["title"], "Who Is Locking This File")
        self.assertEqual([w["icon"] for w in widgets(listing, "GtkImage")], ["dialog-information"])
        labels = [(w["name"], w["text"]) for w in widgets(listing, "GtkLabel")]
        self.assertEqual(labels[0], ("instruction", instruction))
        self.assertEqual(labels[1][0], "content")
        self.assertEqual(labels[2:], [("footer", footer)])
        # Where a line wraps inside a word (a path), Pango puts in no hyphen.
        self.assertEqual([w["hyphens"] for w in widgets(listing, "GtkLabel")], [False] * 3)
        buttons = widgets(listing, "GtkButton")
        # As the system's dialog has them: the dialog's own button, then OK, which is the default
        # and has the focus, so that Enter closes the report. Each has its access key (Alt and the
        # underlined letter), its text as it stands.
        self.assertEqual([(b["text"], b["label"], b["key"]) for b in buttons],
                         [("Kill All Processes", "_Kill All Processes", "k"), ("OK", "_OK", "o")])
        self.assertEqual([b["sensitive"] for b in buttons], [kill_enabled, True])
        self.assertEqual([(b["focus"], b["default"]) for b in buttons], [(False, False), (True, True)])
        # Kill looks like what it does; the text can be selected and copied, and takes the focus.
        self.assertEqual([b["destructive"] for b in buttons], [True, False])
        content = named(listing, "content")
        self.assertEqual((content["selectable"], content["focusable"]), (True, True))
        return content["text"]

    def test_report_of_a_held_file_closed_with_enter(self):
        holder = self.hold(self.path)
        c = self.control(["--input", self.path])
        listing, window = c.window("Who Is Locking This File")
        content = self.assert_report(listing, "Review the applications holding this file",
                                     HELD_FOOTER, True)
        # The report text as it was built, its lines ending as a desktop's text does (a line feed),
        # nothing wrapped or trimmed.
        self.assertTrue(content.startswith("File: %s\n\n1 application(s) using this file:\n"
                                           % self.path), content)
        self.assertIn("\n   PID:  %d\n" % holder.pid, content)
        self.assertNotIn("\r", content)
        shot = c.screenshot(window, "report-held.png")
        self.assertTrue(os.path.getsize(shot) > 0)
        self.assertIsNone(c.proc.poll())  # the dialog waits for the user
        c.keys(window, "Return")
        self.assertEqual(c.finish(), (0, b""))
        self.assertIsNone(holder.poll())  # OK only closes the report
        self.assertEqual(fuser_pids(self.path), {holder.pid})

    def test_access_keys_press_their_buttons(self):
        holder = self.hold(self.path)
        # Alt+O is OK: the report closes, nothing is signalled.
        c = self.control(["--input", self.path])
        listing, window = c.window("Who Is Locking This File")
        self.assertEqual([b["key"] for b in widgets(listing, "GtkButton")], ["k", "o"])
        c.keys(window, "alt+o")
        self.assertEqual(c.finish(), (0, b""))
        self.assertIsNone(holder.poll())
        # Alt+K is Kill All Processes; the summary's OK answers to Alt+O too.
        c = self.control(["--input", self.path])
        _, window = c.window("Who Is Locking This File")
        c.keys(window, "alt+k")
        _, box = c.window("Kill All Processes")
        self.assertEqual(holder.wait(timeout=STEP_LIMIT_S), -signal.SIGTERM)
        c.keys(box, "alt+o")
        self.assertEqual(c.finish(), (0, b""))

    def test_the_report_copied_has_line_feeds(self):
        self.hold(self.path)
        c = self.control(["--input", self.path])
        listing, window = c.window("Who Is Locking This File")
        # Tab past Kill All Processes to the text, all of it selected and copied.
        c.keys(window, "Tab", "Tab", "ctrl+a", "ctrl+c")
        copied = processes.wait_until(lambda: clipboard(self.display), STEP_LIMIT_S)
        self.assertEqual(copied, named(listing, "content")["text"].encode())
        self.assertTrue(copied.startswith(b"File: %s\n\n1 application(s)" % self.path.encode()), copied)
        self.assertNotIn(b"\r", copied)
        c.keys(window, "Escape")
        self.assertEqual(c.finish(), (0, b""))

    def test_report_of_a_free_file_cannot_reach_kill(self):
        c = self.control(["--input", self.path])
        listing, window = c.window("Who Is Locking This File")
        content = self.assert_report(listing, "No application reported", FREE_FOOTER, False)
        self.assertTrue(content.startswith("File: %s\n\nNo application reported.\n" % self.path))
        c.screenshot(window, "report-free.png")
        # Tab cannot land on the disabled button: Enter still presses OK.
        c.keys(window, "Tab", "Return")
        self.assertEqual(c.finish(), (0, b""))

    def test_tab_to_kill_closes_the_holders_and_the_summary_box_closes_with_enter(self):
        holders = [self.hold(self.path), self.hold(self.path)]
        self.assertEqual(fuser_pids(self.path), {p.pid for p in holders})
        c = self.control(["--input", self.path])
        _, window = c.window("Who Is Locking This File")
        c.keys(window, "Tab", "Return")
        summary, box = c.window("Kill All Processes")
        for p in holders:
            self.assertEqual(p.wait(timeout=STEP_LIMIT_S), -signal.SIGTERM)
        self.assertEqual(fuser_pids(self.path), set())
        self.assertEqual([w["icon"] for w in widgets(summary, "GtkImage")], ["dialog-information"])
        text = named(summary, "message")["text"]
        self.assertIn("2 application(s) were closed.", text)
        self.assertEqual([(b["text"], b["key"], b["focus"], b["default"]) for b in widgets(summary, "GtkButton")],
                         [("OK", "o", True, True)])
        self.assertEqual(named(summary, "message")["hyphens"], False)
        c.screenshot(box, "summary-box.png")
        self.assertIsNone(c.proc.poll())
        c.keys(box, "Return")
        self.assertEqual(c.finish(), (0, b""))

    def test_a_progress_window_shows_the_file_and_the_count_while_a_holder_takes_its_grace_period(self):
        # One holder outlives SIGTERM: the shutdown waits the whole grace period, and the window
        # says meanwhile what it does, for which file, and how many are closed so far (the other
        # holder, once the test lets it end); it is gone before the summary appears.
        told = processes.start_process([sys.executable, "-c", TOLD_HOLDER, self.path], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE)
        self.started.append(told)
        self.assertEqual(told.stdout.readline(), b"ready\n")
        stubborn = self.hold(self.path, "ignore-term")
        c = self.control(["--input", self.path])
        _, window = c.window("Who Is Locking This File")
        c.keys(window, "Tab", "Return")
        self.assertEqual(c.first_listed(CLOSING, "Kill All Processes"), CLOSING)
        progress, shown = c.window(CLOSING)
        labels = [(w["name"], w["text"], w["hyphens"]) for w in widgets(progress, "GtkLabel")]
        self.assertEqual(labels[:2], [("instruction", CLOSING, False), ("content", self.path, False)])
        self.assertEqual([w["name"] for w in widgets(progress, "GtkSpinner")], ["spinner"])
        self.assertEqual(widgets(progress, "GtkButton"), [])

        def counted(text):
            """The window's listings that show this count; waited for until the summary comes."""
            processes.wait_until(lambda: any(w["title"] == "Kill All Processes" for w in c.listings()) or
                                 [w for w in c.listings() if w["title"] == CLOSING and
                                  [(l["name"], l["text"]) for l in widgets(w, "GtkLabel")][2:] == [("count", text)]],
                                 WINDOW_START_LIMIT_S, step=0.1)
            return [w for w in c.listings() if w["title"] == CLOSING and
                    [(l["name"], l["text"]) for l in widgets(w, "GtkLabel")][2:] == [("count", text)]]
        self.assertTrue(counted("0 of 2 closed"), c.listings())
        told.stdin.write(b"\n")
        told.stdin.flush()
        self.assertEqual(told.wait(timeout=STEP_LIMIT_S), 0)
        self.assertTrue(counted("1 of 2 closed"), c.listings())
        self.assertIsNone(stubborn.poll())  # still within its grace period
        c.screenshot(shown, "progress-window.png")
        summary, box = c.window("Kill All Processes")
        self.assertEqual(visible_windows(self.display, CLOSING), [])
        self.assertIn("2 application(s) were closed.", named(summary, "message")["text"])
        self.assertEqual(stubborn.wait(timeout=STEP_LIMIT_S), -signal.SIGKILL)
        c.keys(box, "Return")
        self.assertEqual(c.finish(), (0, b""))

    def test_a_progress_window_shows_a_name_as_the_report_does(self):
        # A name that would reorder the window's line is shown escaped, as the report shows it.
        path = os.path.join(self.root, "inv\u202efdp.exe")
        with open(path, "w") as f:
            f.write("x")
        self.hold(path, "ignore-term")
        c = self.control(["--input", path])
        _, window = c.window("Who Is Locking This File")
        c.keys(window, "Tab", "Return")
        progress, _ = c.window(CLOSING)
        self.assertEqual(named(progress, "content")["text"], os.path.join(self.root, "inv\\u202efdp.exe"))
        c.keys(c.window("Kill All Processes")[1], "Return")
        self.assertEqual(c.finish(), (0, b""))

    def test_escape_and_the_close_button_cancel(self):
        holder = self.hold(self.path)
        ways = [
            ("Escape", lambda c, w: c.keys(w, "Escape")),
            ("close button", lambda c, w: send_close_request(self.display, int(w))),
        ]
        for name, close in ways:
            with self.subTest(way=name):
                c = self.control(["--input", self.path])
                _, window = c.window("Who Is Locking This File")
                close(c, window)
                self.assertEqual(c.finish(), (0, b""))
                self.assertIsNone(holder.poll())

    def test_error_box_shows_the_failure_and_closes_with_enter(self):
        missing = os.path.join(self.root, "no such file.txt")
        message = "the selection is not an existing regular file: " + missing
        c = self.control(["--input", missing])
        box_listing, box = c.window("Tarvik Control Error")
        self.assertEqual([w["icon"] for w in widgets(box_listing, "GtkImage")], ["dialog-error"])
        self.assertEqual([(w["name"], w["text"], w["hyphens"]) for w in widgets(box_listing, "GtkLabel")],
                         [("message", message, False)])
        self.assertEqual([(b["text"], b["focus"]) for b in widgets(box_listing, "GtkButton")], [("OK", True)])
        c.screenshot(box, "error-box.png")
        # The standard-error line comes once the box is closed.
        self.assertIsNone(c.proc.poll())
        self.assertNotIn(b"\nthe selection", b"\n" + c.err)
        c.keys(box, "Return")
        self.assertEqual(c.finish(), (6, message.encode() + b"\r\n"))

    def test_odd_names_are_shown_as_text_that_cannot_forge_report_lines(self):
        cases = [
            # (what, the name's bytes, as the report shows it)
            ("not UTF-8: a replacement character", b"caf\xe9 \xff.txt", "caf\ufffd \ufffd.txt"),
            ("line breaks and an escape: shown escaped", b"a\r\n   PID:  1\n\x1b[8mb.txt",
             "a\\r\\n   PID:  1\\n\\e[8mb.txt"),
            ("a right-to-left override, a line separator, an invisible space: shown escaped",
             "inv\u202efdp\u2028   PID:  1\u200b.exe".encode(), "inv\\u202efdp\\u2028   PID:  1\\u200b.exe"),
            ("UTF-8 as it is, whatever the locale", "caf\u00e9.txt".encode(), "caf\u00e9.txt"),
        ]
        for what, name, shown in cases:
            with self.subTest(what):
                raw = os.path.join(self.root.encode(), name)
                with open(raw, "w") as f:
                    f.write("x")
                self.hold(raw)
                c = self.control([b"--input", raw], env={"LANG": "C", "LC_ALL": "", "LC_CTYPE": ""})
                listing, window = c.window("Who Is Locking This File")
                content = named(listing, "content")
                self.assertTrue(content["text"].startswith("File: %s/%s\n" % (self.root, shown)),
                                content["text"])
                c.keys(window, "Return")
                self.assertEqual(c.finish(), (0, b""))  # and no complaint of GTK's about invalid text

    def test_a_long_path_wraps_within_the_screen(self):
        # A program under a long path holds the file, so the report's Executable line is long.
        deep = os.path.join(self.root, *(["a-rather-long-folder-name"] * 12))
        os.makedirs(deep)
        shell = os.path.join(deep, "holding-shell")
        shutil.copy("/bin/sh", shell)
        p = processes.start_process([shell, "-c", 'exec 3<"$1"; echo ready; read line', "sh", self.path],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.started.append(p)
        self.assertEqual(p.stdout.readline(), b"ready\n")
        c = self.control(["--input", self.path])
        listing, window = c.window("Who Is Locking This File")
        content = named(listing, "content")
        line = "   Executable: " + shell
        self.assertIn("\n" + line + "\n", content["text"])
        self.assertGreater(len(line), 300)
        code, out, err = processes.run(["xdotool", "getwindowgeometry", "--shell", window],
                                       env={"DISPLAY": self.display})
        geometry = dict(l.split("=", 1) for l in out.decode().split())
        self.assertLessEqual(int(geometry["WIDTH"]), 1024)  # the screen of the Xvfb
        # The text as it stands, laid out with the long line wrapped, and all of it in view.
        self.assertGreater(content["lines"], content["text"].count("\n") + 2)
        [scroller] = widgets(listing, "GtkScrolledWindow")
        self.assertEqual((scroller["fits"], scroller["scrollbar"]), (True, False))
        c.screenshot(window, "report-long-lines.png")
        c.keys(window, "Return")
        self.assertEqual(c.finish(), (0, b""))
        p.stdin.close()

    def test_the_line_about_the_rest_is_in_view_and_a_text_too_tall_has_its_scroll_bar(self):
        deep = os.path.join(self.root, *(["a-rather-long-folder-name"] * 24))
        os.makedirs(deep)
        shell = os.path.join(deep, "sh")
        shutil.copy("/bin/sh", shell)
        cases = [
            # (what, the holders' program, whether all of the text is in view)
            ("50 holders", "/bin/sh", True),
            # Three listed holders whose paths wrap to several lines each: more than the screen.
            ("50 holders under long paths", shell, False),
        ]
        for what, program, fits in cases:
            with self.subTest(what):
                holders = [processes.start_process([program, "-c", 'exec 3<"$1"; echo held; read line', "sh",
                                                    self.path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                           for _ in range(50)]
                self.started.extend(holders)
                for p in holders:
                    self.assertEqual(p.stdout.readline(), b"held\n")
                c = self.control(["--input", self.path])
                listing, window = c.window("Who Is Locking This File")
                self.assertIn("\n... and 47 more application(s) using this file (3 of 50 shown).\n",
                              named(listing, "content")["text"])
                [scroller] = widgets(listing, "GtkScrolledWindow")
                # In view without scrolling; else the scroll bar is there, not only under the pointer.
                self.assertEqual((scroller["fits"], scroller["scrollbar"]), (fits, not fits))
                code, out, _ = processes.run(["xdotool", "getwindowgeometry", "--shell", window],
                                             env={"DISPLAY": self.display})
                geometry = dict(l.split("=", 1) for l in out.decode().split())
                self.assertLessEqual((int(geometry["WIDTH"]), int(geometry["HEIGHT"])), (1024, 768))
                if fits:
                    c.screenshot(window, "report-50-holders.png")
                c.keys(window, "Return")
                self.assertEqual(c.finish(), (0, b""))
                end_holders(holders)

    def test_the_windows_class_is_the_icons_name(self):
        c = self.control(["--input", self.path])
        _, window = c.window("Who Is Locking This File")
        code, out, _ = processes.run(["xdotool", "search", "--classname", "^tarvik-control$"], env={"DISPLAY": self.display})
        self.assertIn(window.encode(), out.split())
        code, out, _ = processes.run(["xdotool", "search", "--class", "^tarvik-control$"], env={"DISPLAY": self.display})
        self.assertIn(window.encode(), out.split())
        c.keys(window, "Return")
        self.assertEqual(c.finish(), (0, b""))

    def test_the_window_follows_the_display_scale(self):
        sizes = {}
        for scale in ("1", "2"):
            # A small box, so that twice its size still fits on the screen.
            c = self.control(["--input"], env={"GDK_SCALE": scale})
            _, window = c.window("Tarvik Control Error")
            code, out, _ = processes.run(["xdotool", "getwindowgeometry", "--shell", window],
                                         env={"DISPLAY": self.display})
            geometry = dict(l.split("=", 1) for l in out.decode().split())
            sizes[scale] = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
            c.keys(window, "Return")
            self.assertEqual(c.finish(), (2, b"option requires a value: --input\r\n"))
        # Every size is in GTK's logical pixels: twice the scale, twice the window.
        self.assertLess(sizes["2"][0], 1024, sizes)
        self.assertEqual(sizes["2"], (2 * sizes["1"][0], 2 * sizes["1"][1]))


class WithoutGtk(unittest.TestCase):
    """A display in the environment, but GTK cannot be used: the terminal shows the report."""

    @classmethod
    def setUpClass(cls):
        cls.xvfb = xdisplay.Xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(os.path.realpath(self.dir.name), "free.txt")
        open(self.path, "w").close()

    def tearDown(self):
        self.dir.cleanup()

    def report_on_terminal(self, argv, env):
        term = Terminal(argv, env=env)
        try:
            screen = term.answer(b"[k] Kill All Processes (unavailable) ", "\n")
            code, err, _ = term.finish()
        finally:
            term.kill()
        return code, err, screen

    def test_terminal_when_gtk_cannot_start(self):
        cases = [
            # (what, environment)
            ("display that cannot be opened", {"DISPLAY": ":250"}),
            ("empty display variables", {"DISPLAY": "", "WAYLAND_DISPLAY": ""}),
        ]
        for what, env in cases:
            with self.subTest(what):
                code, err, screen = self.report_on_terminal(
                    [control_bin(), "--input", self.path], env)
                self.assertEqual((code, err), (0, b""))
                self.assertIn(b"No application reported", screen)
                self.assertEqual(xdisplay.find_windows(self.xvfb.display, "Who Is Locking This File"), [])

    def test_terminal_when_the_library_is_missing(self):
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("needs root and unshare for a mount namespace")
        if not os.path.exists(GTK_LIBRARY):
            self.skipTest("GTK is not installed here in the first place")
        # In a mount namespace of its own the library is an empty file, which no loader takes:
        # as on a machine without GTK, while the display works.
        script = 'mount --bind /dev/null "$1" && shift && exec "$@"'
        code, err, screen = self.report_on_terminal(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", GTK_LIBRARY,
             control_bin(), "--input", self.path],
            {"DISPLAY": self.xvfb.display})
        self.assertEqual((code, err), (0, b""))
        self.assertIn(b"No application reported", screen)

    def test_no_display_no_terminal_fails_as_before(self):
        env = {**processes.base_env(), "DISPLAY": ":250"}
        env.pop("TARVIK_TEST_NO_UI", None)
        proc = subprocess.run([control_bin(), "--input", self.path], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, start_new_session=True, timeout=STEP_LIMIT_S)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr, b"the system task dialog is unavailable, so the report could not be shown "
                              b"with the kill action\r\n")


if __name__ == "__main__":
    unittest.main()
