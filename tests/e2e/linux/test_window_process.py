"""The GTK windows are shown by a process of their own. As root for another user (started as
pkexec or sudo start it) that process is the caller, with an environment of its own, so that
nothing the caller's desktop or environment names is loaded as root: a settings daemon
(xsettingsd) publishing Gtk/Modules, and GTK_MODULES in the environment, each name a test
module that records the user it ran as. A window process that dies with its display, or whose
window is killed, is a window that could not be shown; the control keeps its exit code."""
import os
import shutil
import signal
import subprocess
import tempfile
import textwrap
import unittest

from support import processes, xdisplay
from support.holders import start_holder
from support.processes import STEP_LIMIT_S, WINDOW_START_LIMIT_S, end_holders
from test_gtk_dialogs import GTK_LIBRARY, GtkControl

NOBODY = 65534
REPORT = "Who Is Locking This File"
UNAVAILABLE = (b"the system task dialog is unavailable, so the report could not be shown with the "
               b"kill action\r\n")
SUMMARY = (b"1 application(s) were closed.\r\n"
           b"Critical system processes and protected processes may remain because the Restart "
           b"Manager cannot stop them.\r\n"
           b"Services may be restarted automatically by the system. Check the file again before "
           b"retrying.\r\n")
# What a window process shown as another user may find in its environment.
CALLER_ENVIRONMENT = {"DISPLAY", "HOME", "USER", "LOGNAME", "PATH", "XDG_RUNTIME_DIR", "LANG",
                      "LANGUAGE", "LSAN_OPTIONS", "ASAN_OPTIONS",
                      "UBSAN_OPTIONS", "TSAN_OPTIONS", "XAUTHORITY", "GDK_BACKEND", "GDK_SCALE",
                      "GDK_DPI_SCALE", "TARVIK_CONTROL_WINDOW_PROCESS"}

MODULE_SOURCE = r'''
#include <stdio.h>
#include <unistd.h>
/* Records, once loaded, who loaded it: its tag, real and effective user, and process. */
__attribute__((constructor)) static void loaded(void) {
    FILE *f = fopen(RECORD, "a");
    if (f) { fprintf(f, "%s %u %u %d\n", TAG, (unsigned)getuid(), (unsigned)geteuid(), (int)getpid()); fclose(f); }
}
void gtk_module_init(int *argc, char ***argv) { (void)argc; (void)argv; }
'''


def window_process(control):
    """The window process: the control's one child while a window is up."""
    def child():
        try:
            with open("/proc/%d/task/%d/children" % (control.proc.pid, control.proc.pid)) as f:
                children = [int(c) for c in f.read().split()]
        except FileNotFoundError:
            return None
        return children[0] if len(children) == 1 else None
    return processes.wait_until(child, STEP_LIMIT_S)


def status_ids(pid):
    ids = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("Uid", "Gid", "Groups"):
                ids[key] = [int(v) for v in value.split()]
    return ids


def environment_of(pid):
    with open("/proc/%d/environ" % pid, "rb") as f:
        return dict(entry.decode().split("=", 1) for entry in f.read().split(b"\0") if entry)


class WindowTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(GTK_LIBRARY):
            raise unittest.SkipTest("GTK 3 is not installed (libgtk-3-0)")

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = os.path.realpath(self.dir.name)
        os.chmod(self.root, 0o755)
        self.path = os.path.join(self.root, "shared.txt")
        with open(self.path, "w") as f:
            f.write("x")
        os.chmod(self.path, 0o666)
        self.started = []

    def tearDown(self):
        for c in self.started:
            if isinstance(c, GtkControl):
                c.kill()
            elif isinstance(c, subprocess.Popen):
                if c.poll() is None:
                    c.kill()
                    c.wait()
        self.dir.cleanup()

    def control(self, display, env=None, **popen_args):
        c = GtkControl(display, ["--input", self.path], env, **popen_args)
        self.started.append(c)
        return c

    def hold(self, user=None):
        """A holder of the file, as root or as `user`; ended by the test."""
        p = start_holder(self.path) if user is None else processes.start_process(
            ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups", "python3", "-c",
             "import sys,time; f=open(sys.argv[1]); print('ready', flush=True); time.sleep(600)", self.path],
            stdout=subprocess.PIPE)
        if user is not None:
            assert p.stdout.readline() == b"ready\n"
        self.addCleanup(end_holders, [p])
        return p


class ShownAsTheCaller(WindowTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if os.geteuid() != 0 or shutil.which("xsettingsd") is None:
            raise unittest.SkipTest("needs root (the control as pkexec starts it) and xsettingsd")
        cls.modules = tempfile.mkdtemp(prefix="control-modules-")
        os.chmod(cls.modules, 0o755)
        cls.record = os.path.join(cls.modules, "loaded")
        open(cls.record, "w").close()
        os.chmod(cls.record, 0o666)
        source = os.path.join(cls.modules, "module.c")
        with open(source, "w") as f:
            f.write(MODULE_SOURCE)
        cls.module = {}
        for tag in ("settings", "environment"):
            cls.module[tag] = os.path.join(cls.modules, "%s.so" % tag)
            subprocess.run(["cc", "-shared", "-fPIC", "-o", cls.module[tag], source,
                            '-DRECORD="%s"' % cls.record, '-DTAG="%s"' % tag], check=True)
        # The caller's own settings daemon, as the caller would run it; it also names the module
        # through which the test reads the windows.
        cls.xvfb = xdisplay.Xvfb(gtk_modules=[cls.module["settings"], xdisplay.widget_listing_module()],
                                 settings_user=NOBODY)

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()
        shutil.rmtree(cls.modules)

    def loaded(self):
        with open(self.record) as f:
            return [line.split() for line in f]

    def test_as_root_for_a_user_the_window_is_the_users_and_loads_nothing_as_root(self):
        cases = [
            # (what, how the root copy was started)
            ("pkexec", {"PKEXEC_UID": str(NOBODY)}),
            ("sudo", {"SUDO_UID": str(NOBODY), "SUDO_GID": str(NOBODY), "SUDO_USER": "nobody"}),
        ]
        for what, started_as in cases:
            with self.subTest(what):
                open(self.record, "w").close()
                mine, theirs = self.hold(), self.hold(NOBODY)
                env = {**started_as, "GTK_MODULES": self.module["environment"],
                       "GTK_PATH": self.modules, "GIO_EXTRA_MODULES": self.modules}
                c = self.control(self.xvfb.display, env)
                listing, window = c.window(REPORT)
                pid = window_process(c)
                self.assertIsNotNone(pid)
                ids = status_ids(pid)
                self.assertEqual((ids["Uid"], ids["Gid"]), ([NOBODY] * 4, [NOBODY] * 4))
                self.assertEqual(ids["Groups"], [NOBODY])
                environment = environment_of(pid)
                self.assertLessEqual(set(environment), CALLER_ENVIRONMENT)
                self.assertEqual(environment["HOME"], "/nonexistent")  # the caller's, not root's
                # Root's report, shown as the caller: the holders of both users.
                [content] = [w["text"] for w in listing["widgets"] if w["name"] == "content"]
                for holder in (mine, theirs):
                    self.assertIn("PID:  %d\r\n" % holder.pid, content)
                c.keys(window, "Return")
                self.assertEqual(c.finish(), (0, b""))
                end_holders([mine, theirs])
                # The settings daemon's module did load: as the caller, never as root; the
                # environment's never.
                loaded = self.loaded()
                self.assertTrue(loaded, "the test module was not loaded at all")
                self.assertEqual({(tag, uid, euid) for tag, uid, euid, _ in loaded},
                                 {("settings", str(NOBODY), str(NOBODY))})

    def test_root_running_directly_keeps_its_window_without_the_loader_variables(self):
        open(self.record, "w").close()
        # A descriptor the control inherited (and keeps): the window process never gets it.
        secret = os.path.join(self.root, "inherited")
        fd = os.open(secret, os.O_CREAT | os.O_RDWR, 0o600)
        self.addCleanup(os.close, fd)
        c = self.control(self.xvfb.display, {"GTK_MODULES": self.module["environment"],
                                             "GTK_PATH": self.modules, "LD_LIBRARY_PATH": self.modules,
                                             "GIO_EXTRA_MODULES": self.modules, "CONTROL_TEST_KEPT": "1"},
                         pass_fds=(fd,))
        _, window = c.window(REPORT)
        pid = window_process(c)
        self.assertEqual(status_ids(pid)["Uid"], [0] * 4)
        links = lambda p: {os.readlink("/proc/%d/fd/%s" % (p, n)) for n in os.listdir("/proc/%d/fd" % p)}
        self.assertIn(secret, links(c.proc.pid))
        self.assertNotIn(secret, links(pid))
        names = set(environment_of(pid))
        self.assertIn("CONTROL_TEST_KEPT", names)
        self.assertEqual(names & {"GTK_MODULES", "GTK_PATH", "LD_LIBRARY_PATH", "GIO_EXTRA_MODULES"}, set())
        c.keys(window, "Return")
        self.assertEqual(c.finish(), (0, b""))
        self.assertNotIn("environment", [tag for tag, *_ in self.loaded()])


class KilledControl(WindowTestCase):
    """The control is killed (SIGKILL: none of its own code runs) while its report is up."""

    def test_the_window_process_ends_with_the_control(self):
        cases = [("the control's own user", {})]
        if os.geteuid() == 0:
            cases.append(("the caller of a root copy", {"PKEXEC_UID": str(NOBODY)}))
        for what, env in cases:
            with self.subTest(what):
                xvfb = xdisplay.Xvfb(gtk_modules=[xdisplay.widget_listing_module()])
                try:
                    self.hold()
                    c = self.control(xvfb.display, env)
                    c.window(REPORT)
                    pid = window_process(c)
                    self.assertIsNotNone(pid)
                    pidfd = os.pidfd_open(pid)  # that process, whoever reaps it
                    self.addCleanup(os.close, pidfd)
                    c.proc.kill()
                    c.proc.wait()
                    # The kernel has sent it its end by the time the control is gone; only the
                    # step from a taken SIGKILL to the exit itself is waited for, briefly.
                    ending = processes.wait_until(lambda: processes.ended_or_ending(pid, pidfd), 2, step=0.05)
                    if not ending:
                        with open("/proc/%d/status" % pid) as f:
                            seen = [line for line in f if line.startswith(("State:", "PPid:", "SigPnd:", "ShdPnd:"))]
                        self.fail("the window process %d runs on without its control: %r" % (pid, seen))
                    import select
                    self.assertTrue(select.select([pidfd], [], [], STEP_LIMIT_S)[0], "it did not end")
                finally:
                    xvfb.stop()


class LostWindow(WindowTestCase):
    """The display goes away, or the window is killed, while the report or the summary is up."""

    def lose(self, how, xvfb, c, window):
        if how == "display":
            xvfb.proc.send_signal(signal.SIGKILL)
            xvfb.proc.wait()
        else:
            code, _, err = processes.run(["xdotool", "windowkill", window], env={"DISPLAY": xvfb.display})
            self.assertEqual(code, 0, err)

    def test_a_window_that_goes_away_could_not_be_shown_and_the_exit_code_stays(self):
        for how in ("display", "windowkill"):
            with self.subTest(how=how, window="report"):
                xvfb = xdisplay.Xvfb(gtk_modules=[xdisplay.widget_listing_module()])
                try:
                    holder = self.hold()
                    c = self.control(xvfb.display)
                    _, window = c.window(REPORT)
                    self.lose(how, xvfb, c, window)
                    if how == "windowkill":
                        # The display is still there: the failure's own box is shown on it.
                        _, box = c.window("Tarvik Control Error")
                        c.keys(box, "Return")
                    self.assertEqual(c.finish(), (1, UNAVAILABLE))
                finally:
                    xvfb.stop()
                    end_holders([holder])
            with self.subTest(how=how, window="summary"):
                xvfb = xdisplay.Xvfb(gtk_modules=[xdisplay.widget_listing_module()])
                try:
                    self.hold()
                    c = self.control(xvfb.display)
                    _, window = c.window(REPORT)
                    c.keys(window, "Tab", "Return")
                    _, summary = c.window("Kill All Processes")
                    self.lose(how, xvfb, c, summary)
                    # The shutdown completed: its code, and the summary that could not be read.
                    self.assertEqual(c.finish(), (0, SUMMARY))
                finally:
                    xvfb.stop()

    def test_an_error_box_that_goes_away_leaves_its_line_once(self):
        # The report's window is killed, and then the box that says so: the box's text goes to
        # standard error in its place, and the error reporter's own copy of it is not added.
        xvfb = xdisplay.Xvfb(gtk_modules=[xdisplay.widget_listing_module()])
        try:
            self.hold()
            c = self.control(xvfb.display)
            _, window = c.window(REPORT)
            self.lose("windowkill", xvfb, c, window)
            _, box = c.window("Tarvik Control Error")
            self.lose("windowkill", xvfb, c, box)
            self.assertEqual(c.finish(), (1, UNAVAILABLE))
        finally:
            xvfb.stop()

    def test_a_progress_window_that_goes_away_changes_nothing(self):
        # While a holder that ignores SIGTERM takes its grace period: the display is lost, or the
        # progress window killed. The shutdown completes with its code, and nothing of the
        # progress window's reaches standard error (the summary, unshown, is written there).
        from test_gtk_dialogs import CLOSING, visible_windows
        for how in ("display", "windowkill"):
            with self.subTest(how=how):
                xvfb = xdisplay.Xvfb()
                try:
                    stubborn = start_holder(self.path, "ignore-term")
                    self.addCleanup(end_holders, [stubborn])
                    c = self.control(xvfb.display)
                    [report] = processes.wait_until(lambda: visible_windows(xvfb.display, REPORT), WINDOW_START_LIMIT_S)
                    c.keys(report, "Tab", "Return")
                    [progress] = processes.wait_until(lambda: visible_windows(xvfb.display, CLOSING), WINDOW_START_LIMIT_S)
                    self.lose(how, xvfb, c, progress)
                    if how == "windowkill":
                        # The display is still there: the summary is shown on it.
                        [box] = processes.wait_until(lambda: visible_windows(xvfb.display, "Kill All Processes"),
                                                     WINDOW_START_LIMIT_S)
                        c.keys(box, "Return")
                    # Without a display the summary has nowhere to go (no terminal either), as
                    # for a display lost during a shutdown without a progress window.
                    self.assertEqual(c.finish(), (0, b""))
                    self.assertEqual(stubborn.wait(timeout=STEP_LIMIT_S), -signal.SIGKILL)
                finally:
                    xvfb.stop()


if __name__ == "__main__":
    unittest.main()
