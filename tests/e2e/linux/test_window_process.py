"""The GTK windows are shown by a process of their own, and that process never runs as root. As
root it is the caller that the road which started the control names (pkexec, sudo, doas, the
controlling terminal that su leaves, the login), else an unprivileged identity of its own (nobody)
given only the display's authorization; either way with an environment of its own, undumpable,
and with no D-Bus daemon started. Nothing that the caller's desktop or environment names is
loaded as root: a settings daemon (xsettingsd) publishing Gtk/Modules, GTK_MODULES in the
environment and gtk-modules in $XDG_CONFIG_HOME/gtk-3.0/settings.ini each name a test module that
records the user it ran as. A window process that dies with its display, or whose window is
killed, is a window that could not be shown; the control keeps its exit code."""
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from support import processes, xdisplay
from support.control import control_bin, with_overlay, with_usr_bin_overlay
from support.holders import start_holder
from support.processes import STEP_LIMIT_S, WINDOW_START_LIMIT_S, descendants, end_holders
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
# What a window process shown as another user may find in its environment (the first two are
# the control's word to it, taken out before anything of the toolkit runs).
CALLER_ENVIRONMENT = {"TARVIK_CONTROL_WINDOW_PROCESS", "TARVIK_CONTROL_WINDOW_USER", "DISPLAY", "HOME", "USER",
                      "LOGNAME", "PATH", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "LANG", "LANGUAGE",
                      "LSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "XAUTHORITY",
                      "GDK_BACKEND", "GDK_SCALE", "GDK_DPI_SCALE"}
# The roads are the test's to set: none of the runner's own reaches the control.
for _road in ("PKEXEC_UID", "SUDO_UID", "SUDO_GID", "SUDO_USER", "DOAS_USER", "XAUTHORITY"):
    os.environ.pop(_road, None)

MODULE_SOURCE = r"""
#include <stdio.h>
#include <unistd.h>
/* Records, once loaded, who loaded it: its tag, real and effective user, and process. */
__attribute__((constructor)) static void loaded(void) {
    FILE *f = fopen(RECORD, "a");
    if (f) { fprintf(f, "%s %u %u %d\n", TAG, (unsigned)getuid(), (unsigned)geteuid(), (int)getpid()); fclose(f); }
}
void gtk_module_init(int *argc, char ***argv) { (void)argc; (void)argv; }
"""

# As pkexec leaves it: pkexec executes the program in the process of the user who ran it, so the
# root program's parent is that user's. The child waits until its parent has become the user.
AS_PKEXEC_LEAVES_IT = r"""
import os, sys
uid, gid = int(sys.argv[1]), int(sys.argv[2])
r, w = os.pipe()
child = os.fork()
if child == 0:
    os.close(w)
    os.read(r, 1)
    os.execv(sys.argv[3], sys.argv[3:])
os.close(r)
os.setgroups([])
os.setresgid(gid, gid, gid)
os.setresuid(uid, uid, uid)
os.write(w, b"x")
sys.exit(os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]))
"""

# As su -c leaves it: the caller's terminal is still the controlling one.
WITH_TERMINAL = r"""
import fcntl, os, sys, termios
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.ioctl(fd, termios.TIOCSCTTY, 0)
os.close(fd)
os.execv(sys.argv[2], sys.argv[2:])
"""

# A process of the caller's that tries to trace the window process (PTRACE_SEIZE, which leaves it
# running) and to read its environment; prints the errno of each, 0 where it could.
TRACE = r"""
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
traced = 0 if libc.ptrace(0x4206, int(sys.argv[1]), None, None) == 0 else ctypes.get_errno()
try:
    open("/proc/%s/environ" % sys.argv[1], "rb").read()
    read = 0
except OSError as e:
    read = e.errno
print(traced, read)
"""


def window_process(control):
    """The window process: the one process below the control (and whatever started it) that is
    told it is one, while a window is up."""
    def found():
        try:
            pids = [p for p in descendants(control.proc.pid)
                    if environment_of(p).get("TARVIK_CONTROL_WINDOW_PROCESS") == "1"]
        except (FileNotFoundError, ProcessLookupError):
            return None
        return pids[0] if len(pids) == 1 else None
    return processes.wait_until(found, STEP_LIMIT_S)


def status_ids(pid):
    ids = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("Uid", "Gid", "Groups", "PPid"):
                ids[key] = [int(v) for v in value.split()]
    return ids


def environment_of(pid):
    with open("/proc/%d/environ" % pid, "rb") as f:
        return dict(entry.decode().split("=", 1) for entry in f.read().split(b"\0") if entry)


def as_user(uid, gid, argv):
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--clear-groups"] + argv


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
            as_user(user, user, ["python3", "-c",
                                 "import sys,time; f=open(sys.argv[1]); print('ready', flush=True); time.sleep(600)",
                                 self.path]),
            stdout=subprocess.PIPE)
        if user is not None:
            assert p.stdout.readline() == b"ready\n"
        self.addCleanup(end_holders, [p])
        return p


class RootsWindows(WindowTestCase):
    """The control as root on a display whose settings daemon is the caller's: the modules of the
    caller's desktop load as the caller or as nobody, never as root, and the window still shows."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if os.geteuid() != 0 or shutil.which("xsettingsd") is None:
            raise unittest.SkipTest("needs root (the control as root's roads start it) and xsettingsd")
        # The caller: an account of the system's own, neither root nor the windows' own identity.
        cls.caller = pwd.getpwnam("daemon")
        cls.modules = tempfile.mkdtemp(prefix="control-modules-")
        os.chmod(cls.modules, 0o755)
        cls.record = os.path.join(cls.modules, "loaded")
        open(cls.record, "w").close()
        os.chmod(cls.record, 0o666)
        source = os.path.join(cls.modules, "module.c")
        with open(source, "w") as f:
            f.write(MODULE_SOURCE)
        cls.module = {}
        for tag in ("settings", "environment", "config"):
            cls.module[tag] = os.path.join(cls.modules, "%s.so" % tag)
            subprocess.run(["cc", "-shared", "-fPIC", "-o", cls.module[tag], source,
                            '-DRECORD="%s"' % cls.record, '-DTAG="%s"' % tag], check=True)
        # The caller's configuration, as su -c keeps pointing at it.
        cls.config = os.path.join(cls.modules, "config")
        os.makedirs(os.path.join(cls.config, "gtk-3.0"))
        with open(os.path.join(cls.config, "gtk-3.0", "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-modules=%s\n" % cls.module["config"])
        # Every way the caller's desktop and environment name modules.
        cls.loaders = {"GTK_MODULES": cls.module["environment"], "GTK_PATH": cls.modules,
                       "GIO_EXTRA_MODULES": cls.modules, "LD_LIBRARY_PATH": cls.modules,
                       "XDG_CONFIG_HOME": cls.config}
        # The caller's own settings daemon; it also names the module through which the test reads
        # the windows.
        cls.xvfb = xdisplay.Xvfb(gtk_modules=[cls.module["settings"], xdisplay.widget_listing_module()],
                                 settings_user=cls.caller.pw_uid)

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()
        shutil.rmtree(cls.modules)

    def loaded(self):
        with open(self.record) as f:
            return [line.split() for line in f]

    def through_doas(self):
        """doas, as the caller runs it, with a rule of the test's (in /etc, laid over in a mount
        namespace of its own) that lets the caller run the control as root."""
        if shutil.which("doas") is None or shutil.which("unshare") is None:
            self.skipTest("needs doas (opendoas) and unshare")
        upper = os.path.join(self.root, "etc")
        work = os.path.join(self.root, "etc-work")
        os.mkdir(upper)
        os.mkdir(work)
        with open(os.path.join(upper, "doas.conf"), "w") as f:
            f.write("permit nopass %s as root cmd %s\n" % (self.caller.pw_name, control_bin()))
        return with_overlay("/etc", upper, work, as_user(self.caller.pw_uid, self.caller.pw_gid, ["doas", "-n"]))

    def with_terminal_of_the_caller(self):
        """A pseudo-terminal that the caller owns, as the controlling terminal of the control."""
        master, slave = os.openpty()
        name = os.ttyname(slave)
        os.close(slave)
        os.chown(name, self.caller.pw_uid, -1)
        self.addCleanup(os.close, master)
        return [sys.executable, "-c", WITH_TERMINAL, name]

    def test_as_root_the_window_is_the_callers_and_loads_nothing_as_root(self):
        caller = self.caller
        as_pkexec = [sys.executable, "-c", AS_PKEXEC_LEAVES_IT, str(caller.pw_uid), str(caller.pw_gid)]
        cases = [
            # (road, what starts the control, the environment it sets)
            ("pkexec", lambda: as_pkexec, {"PKEXEC_UID": str(caller.pw_uid)}),
            ("sudo", lambda: [], {"SUDO_UID": str(caller.pw_uid), "SUDO_GID": str(caller.pw_gid),
                                  "SUDO_USER": caller.pw_name}),
            # A PKEXEC_UID that sudo passed on (a SETENV rule) is no pkexec's: sudo's user counts.
            ("sudo PKEXEC_UID=33", lambda: [], {"PKEXEC_UID": "33", "SUDO_UID": str(caller.pw_uid)}),
            ("doas", self.through_doas, {}),
            ("su -c", self.with_terminal_of_the_caller, {}),
        ]
        for road, prefix, started_as in cases:
            with self.subTest(road):
                open(self.record, "w").close()
                mine, theirs = self.hold(), self.hold(caller.pw_uid)
                c = self.control(self.xvfb.display, {**started_as, **self.loaders}, prefix=prefix())
                try:
                    self.shown_as_the_caller(c, [mine, theirs])
                finally:
                    c.kill()
                    end_holders([mine, theirs])
                # The settings daemon's module did load, as the caller; the environment's and the
                # caller's configuration's never (root's copy takes its environment from scratch).
                self.assertEqual({(tag, uid, euid) for tag, uid, euid, _ in self.loaded()},
                                 {("settings", str(caller.pw_uid), str(caller.pw_uid))})

    def shown_as_the_caller(self, c, holders):
        """The report's window is up as the caller, with the caller's environment, and closes."""
        caller = self.caller
        listing, window = c.window(REPORT)
        pid = window_process(c)
        self.assertIsNotNone(pid)
        ids = status_ids(pid)
        self.assertEqual((ids["Uid"], ids["Gid"]), ([caller.pw_uid] * 4, [caller.pw_gid] * 4))
        environment = environment_of(pid)
        self.assertLessEqual(set(environment), CALLER_ENVIRONMENT)
        self.assertEqual(environment["HOME"], caller.pw_dir)  # the caller's, not root's
        # Root's report, shown as the caller: the holders of both users.
        [content] = [w["text"] for w in listing["widgets"] if w["name"] == "content"]
        for holder in holders:
            self.assertIn("PID:  %d\n" % holder.pid, content)
        # No other process of the caller's may trace it (and press Kill for them) or read it.
        code, out, err = processes.run(as_user(caller.pw_uid, caller.pw_gid, [sys.executable, "-c", TRACE, str(pid)]))
        self.assertEqual((code, out), (0, b"1 13\n"), err)  # EPERM, EACCES
        c.keys(window, "Return")
        self.assertEqual(c.finish(), (0, b""))


class NoCaller(WindowTestCase):
    """Root on a display that no road names a user for (a root cron job or service given a
    DISPLAY): the window is the unprivileged identity's, which gets the display's authorization
    and nothing else of root's, and starts no D-Bus daemon."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if os.geteuid() != 0 or shutil.which("xsettingsd") is None or shutil.which("unshare") is None:
            raise unittest.SkipTest("needs root, xsettingsd and unshare")
        cls.modules = tempfile.mkdtemp(prefix="control-modules-")
        os.chmod(cls.modules, 0o755)
        cls.record = os.path.join(cls.modules, "loaded")
        source = os.path.join(cls.modules, "module.c")
        with open(source, "w") as f:
            f.write(MODULE_SOURCE)
        cls.module = os.path.join(cls.modules, "settings.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-o", cls.module, source, '-DRECORD="%s"' % cls.record,
                        '-DTAG="settings"'], check=True)
        # A display that takes only clients with its cookie, whose settings daemon is someone's.
        cls.xvfb = xdisplay.Xvfb(gtk_modules=[cls.module, xdisplay.widget_listing_module()],
                                 settings_user=pwd.getpwnam("daemon").pw_uid, authorized_only=True)

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()
        shutil.rmtree(cls.modules)

    def test_the_window_is_nobodys_with_the_displays_authorization_only(self):
        open(self.record, "w").close()
        os.chmod(self.record, 0o666)
        # Root's authority: this display's cookie and another display's.
        other = xdisplay.authority_entry(xdisplay.FAMILY_LOCAL, b"elsewhere", b"4242", b"not for this display")
        authority = os.path.join(self.root, "root.Xauthority")
        xdisplay.Xvfb.write_authority(authority, [other, self.xvfb.entry()])
        # The test's own X clients (xdotool) present the cookie too.
        self.addCleanup(os.environ.pop, "XAUTHORITY", None)
        os.environ["XAUTHORITY"] = self.xvfb.authority
        # The system's /usr/bin with a dbus-launch that records whoever would start a bus.
        bindir, work = os.path.join(self.root, "bin"), os.path.join(self.root, "work")
        os.mkdir(bindir)
        os.mkdir(work)
        record = os.path.join(self.root, "record")
        os.mkdir(record)
        os.chmod(record, 0o777)  # whoever would start a bus records it
        launched = os.path.join(record, "launched")
        with open(os.path.join(bindir, "dbus-launch"), "w") as f:
            f.write('#!/bin/sh\necho "$(id -u) $*" >> %s\nexit 1\n' % launched)
        os.chmod(os.path.join(bindir, "dbus-launch"), 0o755)
        # No login of anyone's: a service's, or a cron job's of root.
        forget = 'echo 4294967295 > /proc/self/loginuid 2>/dev/null; '
        _, login, _ = processes.run(["sh", "-c", forget + "cat /proc/self/loginuid"])
        if login.strip() not in (b"4294967295", b"0"):
            self.skipTest("the test's login user id cannot be taken away")
        forget_login = ["sh", "-c", forget + 'exec "$@"', "sh"]
        self.hold()
        # A descriptor the control inherited (and keeps): the window process never gets it.
        secret = os.path.join(self.root, "inherited")
        fd = os.open(secret, os.O_CREAT | os.O_RDWR, 0o600)
        self.addCleanup(os.close, fd)
        c = self.control(self.xvfb.display, {"XAUTHORITY": authority, "HOME": "/root", "GTK_MODULES": self.module},
                         prefix=with_usr_bin_overlay(bindir, work, forget_login), pass_fds=(fd,))
        listing, window = c.window(REPORT)
        pid = window_process(c)
        self.assertIsNotNone(pid)
        links = lambda p: {os.readlink("/proc/%d/fd/%s" % (p, n)) for n in os.listdir("/proc/%d/fd" % p)}
        self.assertIn(secret, links(status_ids(pid)["PPid"][0]))  # the control's
        self.assertNotIn(secret, links(pid))
        ids = status_ids(pid)
        self.assertEqual((ids["Uid"], ids["Gid"], ids["Groups"]), ([NOBODY] * 4, [NOBODY] * 4, [NOBODY]))
        environment = environment_of(pid)
        self.assertLessEqual(set(environment), CALLER_ENVIRONMENT)
        self.assertEqual(environment["DBUS_SESSION_BUS_ADDRESS"], "disabled:")
        # The authorization it was given: a file of its own, with this display's entry alone.
        [number] = [n for n in os.listdir("/proc/%d/fd" % pid)
                    if environment["XAUTHORITY"] == "/proc/self/fd/" + n]
        with open("/proc/%d/fd/%s" % (pid, number), "rb") as f:
            self.assertEqual(f.read(), self.xvfb.entry())
        c.keys(window, "Return")
        self.assertEqual(c.finish(), (0, b""))
        with open(self.record) as f:
            loaded = {tuple(line.split()[:3]) for line in f}
        self.assertEqual(loaded, {("settings", str(NOBODY), str(NOBODY))})
        self.assertFalse(os.path.exists(launched), "a D-Bus daemon was launched")


class QuietWindows(WindowTestCase):
    """What GTK says about its surroundings goes nowhere near the host's standard error, which
    carries the control's own line only: a locale that the C library lacks, a desktop's settings
    that name a module that is not installed, a window closed under GTK's feet."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if shutil.which("xsettingsd") is None:
            raise unittest.SkipTest("needs xsettingsd")
        # As many desktops publish it, whether or not libcanberra-gtk3-module is installed.
        cls.xvfb = xdisplay.Xvfb(gtk_modules=["canberra-gtk-module", xdisplay.widget_listing_module()])

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()

    def test_an_exit_zero_run_leaves_standard_error_empty(self):
        locale = {"LANG": "xx_XX.UTF-8", "LC_ALL": "xx_XX.UTF-8"}
        cases = [
            # (how the report ends, the exit code and standard error that follow)
            ("Return", lambda c, window: c.keys(window, "Return"), (0, b"")),
            ("xdotool windowclose", lambda c, window: processes.run(["xdotool", "windowclose", window],
                                                                    env={"DISPLAY": self.xvfb.display}), (0, b"")),
        ]
        for how, close, expected in cases:
            with self.subTest(how):
                self.hold()
                c = self.control(self.xvfb.display, locale)
                _, window = c.window(REPORT)
                close(c, window)
                self.assertEqual(c.finish(), expected)


class KilledControl(WindowTestCase):
    """The control is killed (SIGKILL: none of its own code runs) while its report is up."""

    def test_the_window_process_ends_with_the_control(self):
        # (who, the control's environment, what starts it)
        cases = [("the control's own user", {}, ())]
        if os.geteuid() == 0:
            # A control that is not root keeps its window process as its own user: only the
            # death signal set before the exec ends that one.
            cases.append(("a user who is not root", {}, as_user(NOBODY, NOBODY, [])))
            cases.append(("the caller of a root copy", {"PKEXEC_UID": str(NOBODY)}, ()))
        for what, env, prefix in cases:
            with self.subTest(what):
                xvfb = xdisplay.Xvfb(gtk_modules=[xdisplay.widget_listing_module()])
                try:
                    self.hold()
                    c = self.control(xvfb.display, env, prefix=prefix)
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
