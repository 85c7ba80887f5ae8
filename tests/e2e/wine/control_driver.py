"""Drives control.exe under Wine against our Restart Manager double: a folder with control.exe and
the double's rstrtmgr.dll beside it, a script of the double's answers, the windows read and worked
through window_probe.exe, and the double's log read back. Every step has a time limit, and only
processes started here are ended, by their process id."""
import json
import os
import shutil
import tempfile

from support import processes, wine

REPORT_TITLE = "Who Is Locking This File"
ERROR_TITLE = "Tarvik Control Error"
SUMMARY_TITLE = "Kill All Processes"
# Wine's start-up and its first window take their time on a loaded machine.
WINDOW_LIMIT_S = processes.WINDOW_START_LIMIT_S
# The windows of the control: while a test waits for one of them, any other is the wrong one.
CONTROL_TITLES = (REPORT_TITLE, ERROR_TITLE, SUMMARY_TITLE)
# How long one look for a window lasts before the control's state is looked at again: a control
# that has ended, or a job that has more processes than it may, fails the wait at once.
LOOK_S = 1
# A message box keeps its text in a Static of this id.
MESSAGE_BOX_TEXT_ID = 65535

# RM_APP_TYPE
RM_MAIN_WINDOW, RM_OTHER_WINDOW, RM_SERVICE, RM_CONSOLE, RM_CRITICAL = 1, 2, 3, 5, 1000
# Identifiers that no Wine process has: Wine hands out small multiples of 4.
ABSENT_PIDS = (4000000, 4000004, 4000008, 4000012)


def windows_path(path):
    """A Linux path as Wine's Z: drive shows it."""
    return "Z:" + path.replace("/", "\\")


class Entry:
    """One entry of a Restart Manager list: what RM_PROCESS_INFO carries of a process."""

    def __init__(self, pid, name, app_type=RM_MAIN_WINDOW, start=0):
        self.pid, self.name, self.app_type, self.start = pid, name, app_type, start


class Script:
    """The double's answers, call kind by call kind, in the order given; the last of a kind
    stands for every later call of it."""

    def __init__(self):
        self.lines = []

    def start(self, result):
        self.lines.append("start %d" % result)
        return self

    def register(self, result):
        self.lines.append("register %d" % result)
        return self

    def list(self, result=0, entries=(), needed=None, reasons=0):
        self.lines.append("list %d reasons=%d%s" % (result, reasons,
                                                     "" if needed is None else " needed=%d" % needed))
        for e in entries:
            self.lines.append("entry pid=%d start=%d type=%d name=%s" % (e.pid, e.start, e.app_type, e.name))
        return self

    def shutdown(self, result):
        self.lines.append("shutdown %d" % result)
        return self

    def text(self):
        return "".join(line + "\n" for line in self.lines)


class Workspace:
    """One folder of programs for a test class: control.exe with the double beside it, and a
    copy of report_oracle.exe (the process that the reports name)."""

    def __init__(self, root):
        self.root = root
        shutil.copy(wine.windows_program("control.exe"), root)
        shutil.copy(os.path.join(wine.windows_program("rm_double"), "rstrtmgr.dll"), root)
        shutil.copy(wine.windows_program("report_oracle.exe"), root)
        shutil.copy(wine.windows_program("unelevated_start.exe"), root)
        self.control = os.path.join(root, "control.exe")
        self.double = os.path.join(root, "rstrtmgr.dll")
        self.oracle = os.path.join(root, "report_oracle.exe")
        self.unelevated_start = os.path.join(root, "unelevated_start.exe")


class Holder:
    """A live Wine process that a script can name: report_oracle.exe hold, which tells its own
    identifier, creation time and image path."""

    def __init__(self, workspace, display, lifetime_s=600):
        self.info_path = os.path.join(workspace.root, "holder-%d.txt" % id(self))
        self.process = wine.WineProcess(workspace.oracle,
                                        ["hold", windows_path(self.info_path), str(lifetime_s * 1000)],
                                        env={"DISPLAY": display})
        if not processes.wait_until(lambda: os.path.exists(self.info_path) or not self.process.running(),
                                    WINDOW_LIMIT_S) or not os.path.exists(self.info_path):
            self.stop()
            raise RuntimeError("the holder did not start: %r" % self.process.stderr_so_far())
        with open(self.info_path, encoding="utf-8") as f:
            info = dict(line.split("=", 1) for line in f.read().splitlines())
        self.pid = int(info["pid"])
        self.start = int(info["start"])
        self.image = info["image"]

    def stop(self):
        self.process.kill()


class ControlRun:
    """control.exe on one file with one script; its windows, its end and the double's log. With
    `unelevated` it is started through unelevated_start.exe, as a standard user, and its
    standard output then lists every process of its job (see processes()), which is ended once it
    has more than `max_processes`; `env` adds to its environment."""

    def __init__(self, workspace, case_dir, script, display, target_name="report.docx", no_ui=False,
                 admin=False, unelevated=False, env=None, max_processes=8):
        self.workspace = workspace
        self.display = display
        self.target = os.path.join(case_dir, target_name)
        with open(self.target, "w") as f:
            f.write("held\n")
        self.script_path = os.path.join(case_dir, "script.txt")
        with open(self.script_path, "w", encoding="utf-8") as f:
            f.write(script.text())
        self.log_path = os.path.join(case_dir, "rm-log.jsonl")
        env = {"DISPLAY": display, "WINEDLLOVERRIDES": "rstrtmgr=n",
               "CONTROL_RM_SCRIPT": windows_path(self.script_path),
               "CONTROL_RM_LOG": windows_path(self.log_path),
               "TARVIK_TEST_NO_UI": "1" if no_ui else None, **(env or {})}
        args = ["--input", windows_path(self.target)] + (["--admin"] if admin else [])
        if unelevated:
            self.process = wine.WineProcess(workspace.unelevated_start,
                                            ["--max", str(max_processes), windows_path(workspace.control)] + args,
                                            env=env)
        else:
            self.process = wine.WineProcess(workspace.control, args, env=env)
        self.out = b""

    @property
    def target_windows_path(self):
        return windows_path(self.target)

    def _probe(self, args, limit=WINDOW_LIMIT_S):
        return wine.run_wine(wine.windows_program("window_probe.exe"),
                             ["--wait", str(limit * 1000)] + list(args),
                            env={"DISPLAY": self.display}, limit=limit + processes.STEP_LIMIT_S)

    def top_level_windows(self):
        """Every top-level window now, for a failure message."""
        code, out, _ = wine.run_wine(wine.windows_program("window_probe.exe"), ["--list"],
                                     env={"DISPLAY": self.display})
        return json.loads(out) if code == 0 else "(cannot list: exit %d)" % code

    def _state(self):
        """What the control is doing, for a failure message."""
        return ("the control %s; its standard error: %r; its output: %r"
                % ("runs" if self.process.running() else "ended with %r" % self.process.proc.poll(),
                   self.process.stderr_so_far(), self.process.stdout_so_far()))

    def window(self, title):
        """The window with that title, as window_probe.exe reads it. The wait fails as soon as it
        has gone wrong: another window of the control is shown instead, or the control has ended
        (or its job was ended for starting too many processes); else when the window has not come
        within the limit."""
        import time
        deadline = time.monotonic() + WINDOW_LIMIT_S
        others = [t for t in CONTROL_TITLES if t != title]
        while True:
            running = self.process.running()  # before the look: a window shown before the end counts
            code, out, err = self._probe([title] + [a for t in others for a in ("--or", t)],
                                         limit=LOOK_S)
            if code == 0:
                window = json.loads(out)
                if window["title"] != title:
                    raise AssertionError("the window %r instead of %r: %r; %s"
                                         % (window["title"], title, window, self._state()))
                return window
            if code != 1 or not running or time.monotonic() >= deadline:
                break
        raise AssertionError("no window %r (probe exit %d, %r); %s; the windows: %r"
                             % (title, code, err, self._state(), self.top_level_windows()))

    def press(self, title, button):
        code, _, _ = self._probe([title, "press", button])
        if code != 0:
            raise AssertionError("cannot press %r in %r (probe exit %d); the windows: %r"
                                 % (button, title, code, self.top_level_windows()))

    def close(self, title):
        """Closes the window as its close button does; fails at once if it stays."""
        code, _, _ = self._probe([title, "close"])
        if code != 0:
            raise AssertionError("cannot close %r (probe exit %d%s); the windows: %r"
                                 % (title, code, ": it stayed" if code == 7 else "", self.top_level_windows()))

    def key_if_open(self, title, key):
        """Posts the key when the window is there now, which must close it; whether it was."""
        code, _, _ = self._probe([title, "key", key], limit=0)
        if code not in (0, 1):
            raise AssertionError("cannot post %r to %r (probe exit %d%s)"
                                 % (key, title, code, ": it stayed" if code == 7 else ""))
        return code == 0

    def key(self, title, key, closes=True):
        """Posts one key (Escape, Return, alt+F4) to the window's focused control, and waits until
        the window has handled it: it must have closed the window, unless `closes` is None (either
        way)."""
        code, _, _ = self._probe([title, "key", key])
        if code != 0 and not (code == 7 and closes is None):
            raise AssertionError("cannot post %r to %r (probe exit %d%s); the windows: %r"
                                 % (key, title, code, ": it stayed" if code == 7 else "", self.top_level_windows()))

    def screenshot(self, window, path):
        """The screen's part under the window (its frame included), as a PNG."""
        left, top, right, bottom = window["rect"]
        os.makedirs(os.path.dirname(path), exist_ok=True)
        code, _, err = processes.run(["import", "-display", self.display, "-window", "root", "-crop",
                                      "%dx%d+%d+%d" % (right - left, bottom - top, left, top), "+repage", path])
        if code != 0:
            raise AssertionError("import failed: %r" % err)

    def running(self):
        return self.process.running()

    def stderr_so_far(self):
        return self.process.stderr_so_far()

    def finish(self, limit=processes.STEP_LIMIT_S):
        """Waits for the end; (exit code, standard error bytes). A window of the control that is
        shown while it is waited for fails the wait at once: the control is not ending."""
        import subprocess
        import time
        deadline = time.monotonic() + limit
        while True:
            try:
                self.process.proc.wait(timeout=LOOK_S)
                break
            except subprocess.TimeoutExpired:
                pass
            code, out, _ = wine.run_wine(wine.windows_program("window_probe.exe"), ["--list"],
                                         env={"DISPLAY": self.display})
            shown = [w for w in json.loads(out) if w["visible"] and w["title"] in CONTROL_TITLES] if code == 0 else []
            if shown and self.process.running():
                self.kill()
                raise AssertionError("the control shows %r instead of ending; %s" % (shown, self._state()))
            if time.monotonic() >= deadline:
                self.kill()
                raise subprocess.TimeoutExpired(self.process.proc.args, limit)
        code, self.out, err = self.process.finish(limit)
        return code, err

    def processes(self):
        """After finish() of an unelevated run: (pid, exit code) of every process of the job, in
        the order they started, the first being control.exe itself."""
        listed = []
        for entry in self.out.decode().splitlines():
            words = entry.split()
            if words[:1] != ["process"]:
                raise AssertionError("unelevated_start.exe: %r" % self.out)
            listed.append((int(words[1]), int(words[3]) if words[3] != "unknown" else None))
        return listed

    def kill(self):
        self.process.kill()

    def log(self):
        """The double's log: one dict per line."""
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]


def report_text(workspace, case_dir, path, holders, elevated, truncated=False):
    """BuildReportText for the report described, from report_oracle.exe (bytes, UTF-8, CR LF).
    Each holder is a dict: type, name, pid, and optionally start, exe, reused."""
    lines = ["path " + path, "elevated %d" % elevated, "truncated %d" % truncated]
    for h in holders:
        lines += ["holder", "type " + h["type"], "name " + h["name"], "pid %d" % h["pid"]]
        if "start" in h:
            lines.append("start %d" % h["start"])
        if "exe" in h:
            lines.append("exe " + h["exe"])
        if h.get("reused"):
            lines.append("reused 1")
    description = os.path.join(case_dir, "report.txt")
    with open(description, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    code, out, err = wine.run_wine(workspace.oracle, ["text", windows_path(description)])
    if code != 0:
        raise AssertionError("report_oracle.exe text failed (%d): %r" % (code, err))
    return out


class ControlRunTestCase(wine.WineDisplayTestCase):
    """Runs of control.exe beside the double, in a workspace of the class's own on its display;
    the runs that a test started are killed after it. A class adds to the workspace in
    set_up_workspace and undoes that in tear_down_workspace."""

    run_options = {}  # passed to every ControlRun of the class

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="control-wine-")
        try:
            super().setUpClass()
        except BaseException:
            shutil.rmtree(cls.root, ignore_errors=True)
            raise
        try:
            cls.display = cls.xvfb.display
            cls.workspace = Workspace(cls.root)
            cls.set_up_workspace()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def set_up_workspace(cls):
        pass

    @classmethod
    def tear_down_workspace(cls):
        pass

    @classmethod
    def tearDownClass(cls):
        try:
            try:
                cls.tear_down_workspace()
            finally:
                super().tearDownClass()  # the Wine processes first, while their display is still up
        finally:
            shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.case_dir = tempfile.mkdtemp(dir=self.root, prefix="case-")
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            run.kill()

    def start(self, script, **options):
        run = ControlRun(self.workspace, self.case_dir, script, self.display,
                         **dict(self.run_options, **options))
        self.runs.append(run)
        return run
