"""The Windows programs of the build, run under Wine."""
import os
import subprocess
import unittest

from support.processes import STEP_LIMIT_S, end_with_the_test, remember
from support.xdisplay import Xvfb


# --- Wine -------------------------------------------------------------------------------------
# The Windows programs of CONTROL_WINDOWS_BUILD_DIR run under Wine in the prefix WINEPREFIX. The
# prefix is made once (wineboot, about 20 s) and reused by every test; each test class ends by
# stopping the prefix's wineserver, which ends every Windows process it still serves.

# What Wine's default locale uses for CP_ACP, the code page of the standard-error line.
WINE_ANSI_CODE_PAGE = "cp1252"
WINE_PREFIX_LIMIT_S = 600  # wineboot on a loaded machine
_PREFIX_READY = ".control-prefix-ready"
# What the mark says; a prefix whose mark says anything else was made with other settings and is
# made again.
_PREFIX_MARK = "made by wineboot -i; X11 Driver Managed=N\n"


def windows_program(name):
    """The path of a program of the Windows build, e.g. windows_program("control.exe")."""
    return os.path.join(os.environ["CONTROL_WINDOWS_BUILD_DIR"], name)


def wine_prefix():
    return os.environ["WINEPREFIX"]


def _wine_env(env):
    """The environment of a Wine step: no debug channels (their lines would mix with the
    program's standard error), UTF-8 (or non-ASCII arguments arrive mangled), and no display
    unless the step names one. A value of None removes that variable."""
    full = dict(os.environ)
    full.pop("DISPLAY", None)
    full.update({"WINEDEBUG": "-all", "LANG": "C.UTF-8", "WINEPREFIX": wine_prefix()})
    for key, value in (env or {}).items():
        if value is None:
            full.pop(key, None)
        else:
            full[key] = value
    return full


def _run_logged(argv, env, limit, cwd=None):
    """Runs argv with its output in files, not pipes: Wine's background processes inherit the
    handles and would hold a pipe open long after the program itself has ended."""
    import tempfile
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err)
        try:
            code = proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            raise
        out.seek(0)
        err.seek(0)
        return code, out.read(), err.read()


def ensure_wine_prefix():
    """Makes the prefix on first use. A lock file beside it keeps two runs from making it at
    once; a mark inside it, written last, tells a finished prefix from one whose making was cut
    off, which is made again."""
    import fcntl
    import shutil
    prefix = wine_prefix()
    os.makedirs(os.path.dirname(prefix) or ".", exist_ok=True)
    with open(prefix + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        mark_path = os.path.join(prefix, _PREFIX_READY)
        if os.path.exists(mark_path):
            with open(mark_path) as mark:
                if mark.read() == _PREFIX_MARK:
                    return prefix
        if os.path.exists(prefix):
            stop_wineserver()
            shutil.rmtree(prefix)
        env = _wine_env(None)
        code, out, err = _run_logged(["wineboot", "-i"], env, WINE_PREFIX_LIMIT_S)
        if code != 0:
            raise RuntimeError("wineboot -i failed (%d): %r %r" % (code, out, err))
        # Windows that no window manager manages: without one, a managed window that closes
        # waits about 2 s for the manager's answer.
        code, out, err = _run_logged(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v",
                                      "Managed", "/t", "REG_SZ", "/d", "N", "/f"], env,
                                     WINE_PREFIX_LIMIT_S)
        if code != 0:
            raise RuntimeError("cannot set the X11 driver's Managed setting (%d): %r %r" % (code, out, err))
        # The server writes the registry to the prefix when it ends.
        _run_logged(["wineserver", "-w"], env, WINE_PREFIX_LIMIT_S)
        with open(mark_path, "w") as mark:
            mark.write(_PREFIX_MARK)
        return prefix


def stop_wineserver(limit=STEP_LIMIT_S):
    """Ends the prefix's wineserver and with it every Windows process of the prefix (and only
    those: other prefixes have servers of their own)."""
    _run_logged(["wineserver", "-k"], _wine_env(None), limit)


class WineProcess:
    """A Windows program started under Wine, its standard output and error in files."""

    def __init__(self, program, args, env=None, cwd=None):
        import tempfile
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(["wine", program] + list(args), env=_wine_env(env), cwd=cwd,
                                     stdin=subprocess.DEVNULL, stdout=self._out, stderr=self._err,
                                     preexec_fn=end_with_the_test)
        remember(self.proc)

    def running(self):
        return self.proc.poll() is None

    def stderr_so_far(self):
        self._err.seek(0)
        return self._err.read()

    def stdout_so_far(self):
        self._out.seek(0)
        return self._out.read()

    def finish(self, limit=STEP_LIMIT_S):
        """Waits for the exit; returns (exit code, stdout bytes, stderr bytes). Past the limit
        the process is killed and the time-out raised."""
        try:
            code = self.proc.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.kill()
            raise
        self._out.seek(0)
        self._err.seek(0)
        result = code, self._out.read(), self._err.read()
        self._out.close()
        self._err.close()
        return result

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def run_wine(program, args, env=None, cwd=None, limit=STEP_LIMIT_S):
    """Runs a Windows program under Wine; returns (exit code, stdout bytes, stderr bytes)."""
    return WineProcess(program, args, env=env, cwd=cwd).finish(limit)


class WineTestCase(unittest.TestCase):
    """Tests that run Windows programs: the prefix is made (once) before them and its server
    stopped after them, so that nothing they started outlives the class. `session_env` is the
    environment that the server and Wine's own processes start with (a display, say)."""

    session_env = None

    @classmethod
    def setUpClass(cls):
        ensure_wine_prefix()
        # A program of Wine's own starts the server, so that the prefix update that follows a
        # Wine upgrade, and the line Wine prints about it, happen here and not in a test.
        code, out, err = _run_logged(["wine", "cmd", "/c", "exit", "0"], _wine_env(cls.session_env),
                                     WINE_PREFIX_LIMIT_S)
        if code != 0:
            raise RuntimeError("Wine cannot run a program in %s (%d): %r %r"
                               % (wine_prefix(), code, out, err))

    @classmethod
    def tearDownClass(cls):
        stop_wineserver()


class WineDisplayTestCase(WineTestCase):
    """Wine tests that show windows: a virtual display of their own comes first (the prefix's
    server and its desktop process start with it) and goes last, after the Wine processes."""

    @classmethod
    def setUpClass(cls):
        cls.xvfb = Xvfb()
        cls.session_env = {"DISPLAY": cls.xvfb.display}
        try:
            super().setUpClass()
        except BaseException:
            cls.xvfb.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.xvfb.stop()
