"""What the end-to-end tests share: running a program with a time limit and collecting its
exit code and the exact bytes it wrote to standard error."""
import atexit
import os
import subprocess
import unittest

# Each step's own limit. Generous: on a loaded machine (two cores, another build running) a step
# that takes a fraction of a second alone can take tens of seconds, and every wait here ends as soon
# as its condition holds, so the limit costs a passing test nothing.
STEP_LIMIT_S = 120
# How long GTK or Wine may take to start and show a window before the window counts as missing.
WINDOW_START_LIMIT_S = 240

# With one of these set the Linux program shows its windows with GTK; a test that wants them
# names a display of its own (an Xvfb), so a developer's desktop never gets them.
DISPLAY_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY")


def base_env():
    """The environment of the tests' programs: this one's, less the display variables."""
    return {k: v for k, v in os.environ.items() if k not in DISPLAY_VARIABLES}


def run(argv, env=None, cwd=None, limit=STEP_LIMIT_S, stdin=subprocess.DEVNULL):
    """Runs argv (a list of str or bytes) and returns (exit code, stdout bytes, stderr bytes)."""
    full_env = base_env()
    if env:
        full_env.update(env)
    proc = subprocess.run(argv, env=full_env, cwd=cwd, stdin=stdin, capture_output=True,
                          timeout=limit)
    return proc.returncode, proc.stdout, proc.stderr


def control_bin():
    return os.environ["CONTROL_BIN"]


def run_control(args, env=None, cwd=None, limit=STEP_LIMIT_S):
    """The native control with windows suppressed and no controlling terminal."""
    full = {"TARVIK_TEST_NO_UI": "1"}
    if env:
        full.update(env)
    proc = subprocess.run([control_bin()] + list(args), env={**base_env(), **full}, cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=limit,
                          start_new_session=True, preexec_fn=end_with_the_test)
    return proc.returncode, proc.stdout, proc.stderr


class Terminal:
    """A program on a pseudo-terminal that is its controlling terminal; what it shows there is
    read back, and keys are typed into it."""

    def __init__(self, argv, env=None, stderr_to_terminal=False, cwd=None):
        import fcntl
        import pty
        import termios
        self.master, slave = pty.openpty()
        full_env = base_env()
        full_env.pop("TARVIK_TEST_NO_UI", None)
        # A terminal of UTF-8, as a desktop's is, whatever the locale the tests run in.
        full_env.update({"LANG": "C.UTF-8", "LC_ALL": "", "LC_CTYPE": ""})
        if env:
            full_env.update(env)

        def make_controlling():
            end_with_the_test()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(
            argv, stdin=slave, stdout=slave,
            stderr=slave if stderr_to_terminal else subprocess.PIPE,
            env=full_env, cwd=cwd, start_new_session=True, preexec_fn=make_controlling)
        _remember(self.proc)
        os.close(slave)
        self.screen = b""

    def read_until(self, marker, limit=STEP_LIMIT_S, since=0):
        """Reads until `marker` has been shown at or after offset `since` of the screen."""
        import select
        import time
        deadline = time.monotonic() + limit
        while marker not in self.screen[since:]:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("not shown within the limit: %r; screen: %r" % (marker, self.screen))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError("terminal closed before %r; screen: %r" % (marker, self.screen))
                self.screen += chunk
        return self.screen

    def type(self, text):
        os.write(self.master, text.encode() if isinstance(text, str) else text)

    def wait_for_input(self, limit=STEP_LIMIT_S):
        """Waits until the program waits for a key: a process of its session blocked reading (or
        polling) its terminal. Keys typed before that may be discarded with the pending input, as
        they would be for a user typing ahead, so an answer is typed only then."""
        if not wait_until(lambda: waiting_for_terminal_input(self.proc.pid), limit, step=0.01):
            raise AssertionError("the program did not wait for input within %d s (it %s); screen: %r"
                                 % (limit, "runs" if self.proc.poll() is None else
                                    "ended with %r" % self.proc.returncode, self.screen))

    def answer(self, marker, keys, since=0, limit=STEP_LIMIT_S):
        """Types `keys` once `marker` is shown at or after `since` and the program waits for
        them; returns the screen up to then."""
        screen = self.read_until(marker, limit, since)
        self.wait_for_input(limit)
        self.type(keys)
        return screen

    def finish(self, limit=STEP_LIMIT_S):
        """Waits for the exit; returns (exit code, standard error bytes, all the terminal showed)."""
        import select
        _, err = self.proc.communicate(timeout=limit)
        err = err or b""
        code = self.proc.returncode
        while True:
            ready, _, _ = select.select([self.master], [], [], 0.2)
            if not ready:
                break
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                break
            if not chunk:
                break
            self.screen += chunk
        os.close(self.master)
        return code, err, self.screen

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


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
        _remember(self.proc)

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


def wait_until(condition, limit, step=0.2):
    """Polls condition() until it gives a true value, which is returned; None past the limit."""
    import time
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(step)


class Xvfb:
    """A virtual X display of our own on the first free display number from 97 on; stopped by
    its process id."""

    # Two X servers started on one number at once can both report that they are ready, and the
    # one that then loses unlinks the other's socket on its way out: the survivor runs on a display
    # that no client can open. So the tests of every worktree on this machine start their servers
    # one at a time, under this lock, and each server is checked before it is used.
    START_LOCK = "/tmp/.control-tests-xvfb.lock"

    def __init__(self, first=97, last=160, limit=STEP_LIMIT_S):
        import fcntl
        import select
        self.proc = None
        with open(self.START_LOCK, "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            for number in range(first, last + 1):
                # Some servers make no lock file: a display is taken when anything listens on it.
                if os.path.exists("/tmp/.X%d-lock" % number) or _x_listeners(number):
                    continue
                ready_r, ready_w = os.pipe()
                log = open(os.devnull, "wb")
                # -displayfd: the server writes its display number to the pipe once it takes clients.
                # -noreset: by default the server resets when its last client leaves, and a client
                # that comes during the reset (the next test's program, on a loaded machine) is
                # refused, as if there were no display.
                proc = subprocess.Popen(
                    ["Xvfb", ":%d" % number, "-displayfd", str(ready_w), "-nolisten", "tcp", "-noreset",
                     "-screen", "0", "1024x768x24"],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(ready_w,),
                    start_new_session=True, preexec_fn=end_with_the_test)
                _remember(proc)
                os.close(ready_w)
                log.close()
                ready, _, _ = select.select([ready_r], [], [], limit)
                answer = os.read(ready_r, 64) if ready else b""
                os.close(ready_r)
                if answer.strip() == str(number).encode() and _x_server_is(proc, number):
                    self.proc = proc
                    self.display = ":%d" % number
                    return
                # Taken by another server (it exits at once), or not up in time.
                if proc.poll() is None:
                    proc.kill()
                proc.wait()
        raise RuntimeError("no free X display from :%d to :%d" % (first, last))

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=STEP_LIMIT_S)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None


def _x_listeners(number):
    """The inodes of the sockets listening on display `number`'s local addresses (the abstract
    one and the file)."""
    paths = {"@/tmp/.X11-unix/X%d" % number, "/tmp/.X11-unix/X%d" % number}
    inodes = set()
    with open("/proc/net/unix") as f:
        next(f)
        for line in f:
            fields = line.split()
            # Flags 0x10000: a listening socket.
            if len(fields) >= 8 and fields[7] in paths and int(fields[3], 16) & 0x10000:
                inodes.add(int(fields[6]))
    return inodes


def _x_server_is(proc, number):
    """Whether `proc` is the X server of display `number`: it runs, every socket that listens on
    the display's addresses is its own, and a client is accepted there."""
    import socket
    import struct
    if proc.poll() is not None:
        return False
    listeners = _x_listeners(number)
    try:
        own = {os.readlink("/proc/%d/fd/%s" % (proc.pid, fd)) for fd in os.listdir("/proc/%d/fd" % proc.pid)}
    except OSError:
        return False
    if not listeners or any("socket:[%d]" % inode not in own for inode in listeners):
        return False
    # The connection set-up of the X protocol, version 11.0, little-endian, no authorisation.
    setup = b"l\0" + struct.pack("<HHHH", 11, 0, 0, 0) + b"\0\0"
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(STEP_LIMIT_S)
        try:
            client.connect("\0/tmp/.X11-unix/X%d" % number)
            client.sendall(setup)
            return client.recv(1) == b"\1"  # 1: Success
        except OSError:
            return False


def find_windows(display, name):
    """The ids of the windows on `display` whose title is exactly `name` (a plain title: it is
    matched as a regular expression)."""
    code, out, _ = run(["xdotool", "search", "--name", "^%s$" % name],
                       env={"DISPLAY": display})
    return out.split() if code == 0 else []


# A process that holds a file until it is ended, started by start_holder. Modes: "descriptor"
# keeps it open; "mapping" maps it and closes the descriptor (with libc's mmap: Python's mmap module
# would keep a descriptor of its own); "removed-name" keeps it open and unlinks its name;
# "ignore-term" keeps it open and outlives SIGTERM; "exit-on-input" closes it and exits once a line
# arrives on standard input.
HOLDER_SCRIPT = r'''
import ctypes, mmap, os, signal, sys
path, how = sys.argv[1], sys.argv[2]
if how == "ignore-term":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
held = open(path, "rb")
if how == "mapping":
    libc = ctypes.CDLL(None)
    libc.mmap.restype = ctypes.c_void_p
    libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                          ctypes.c_long]
    if libc.mmap(None, 100, mmap.PROT_READ, mmap.MAP_SHARED, held.fileno(), 0) in (None, 2**64 - 1):
        sys.exit(4)
    held.close()
elif how == "removed-name":
    os.unlink(path)
os.write(1, b"ready\n")
if how == "exit-on-input":
    sys.stdin.readline()
    sys.exit(0)
while True:
    signal.pause()
'''


def start_holder(path, mode="descriptor", name=None):
    """Starts a holder of `path` (see HOLDER_SCRIPT) and returns it once it holds the file; `name`
    (bytes), when given, is its argv[0]. The caller ends it by its pid (end_holders); it also ends
    if the test process dies."""
    import sys
    import tempfile
    with tempfile.TemporaryFile() as err:
        p = start_process([name or sys.executable, "-c", HOLDER_SCRIPT, path, mode], executable=sys.executable,
                          stdout=subprocess.PIPE,
                          stdin=subprocess.PIPE if mode == "exit-on-input" else subprocess.DEVNULL,
                          stderr=err)
        line = p.stdout.readline()
        if line != b"ready\n":
            end_holders([p])
            err.seek(0)
            raise AssertionError("the holder did not start: %r %r" % (line, err.read()))
    return p


def end_holders(processes):
    """Ends every process of the list that is still running, with its process group, by its pid,
    and closes its pipes."""
    import signal
    for p in processes:
        if p.poll() is None:
            # Still our unreaped child, so its pid (the group's id) names no other process.
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
            p.kill()
            p.wait()
        for stream in (p.stdin, p.stdout, p.stderr):
            if stream:
                stream.close()


def fuser_pids(path):
    """The pids that fuser, as the outside oracle, finds using the file (descriptors, maps,
    executable)."""
    proc = subprocess.run(["fuser", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          timeout=STEP_LIMIT_S)
    return {int(word) for word in proc.stdout.split()}


# --- Processes that end with the test -------------------------------------------------------
# A test that dies (a guard that fails can make the control kill the test itself) must not leave
# its processes behind: one that kept the runner's output pipe open would stall the whole run
# until its time-out. So every process started here runs in a session (and process group) of its
# own, never inherits the runner's standard output or error, is sent SIGKILL by the kernel when
# the test process dies (PR_SET_PDEATHSIG), and is ended with its group at the test's exit.

_PR_SET_PDEATHSIG = 1
_TEST_PID = os.getpid()
_live = []
# The pid of the process that forks, kept just before each fork, so that the child can tell
# whether its parent is still the one that started it.
_forking = [0]
os.register_at_fork(before=lambda: _forking.__setitem__(0, os.getpid()))


def _load_prctl():
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    prctl = libc.prctl
    prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    prctl.restype = ctypes.c_int
    return prctl


# Looked up before any fork: the child only calls it.
_prctl = _load_prctl()


def end_with_the_test():
    """For preexec_fn: the child gets SIGKILL when the test process (its parent) dies, even if
    the parent died between the fork and this call. Popen must be called from the main thread:
    the signal follows the thread that forked."""
    import signal
    _prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != _forking[0]:
        os.kill(os.getpid(), signal.SIGKILL)


def _remember(proc):
    _live[:] = [p for p in _live if p.returncode is None]
    _live.append(proc)


def start_process(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                  **popen_args):
    """Popen in a session of its own that ends with the test; standard streams on /dev/null
    unless given (never the runner's). The caller ends it (end_holders)."""
    proc = subprocess.Popen(argv, stdin=stdin, stdout=stdout, stderr=stderr, start_new_session=True,
                            preexec_fn=end_with_the_test, **popen_args)
    _remember(proc)
    return proc


class HolderTestCase(unittest.TestCase):
    """A test with a directory of its own (`root`, its real path) and the processes it started
    (`started`), which end before the directory goes, whatever happens to the test."""

    def setUp(self):
        import tempfile
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.root = os.path.realpath(self.dir.name)
        self.started = []
        self.addCleanup(end_holders, self.started)

    def make_file(self, name, content="x"):
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            f.write(content)
        return path

    def hold(self, path, mode="descriptor"):
        self.started.append(start_holder(path, mode))
        return self.started[-1]


def _end_the_rest():
    if os.getpid() == _TEST_PID:
        end_holders([p for p in _live if p.returncode is None])


atexit.register(_end_the_rest)


# The system calls that a process waiting for a key of its terminal is blocked in, by machine.
_INPUT_SYSCALLS = {
    "x86_64": {"read": 0, "readv": 19, "poll": 7, "select": 23, "pselect6": 270, "ppoll": 271},
    "aarch64": {"read": 63, "readv": 65, "pselect6": 72, "ppoll": 73},
}


def _session_members(session):
    members = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name, "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == session:  # field 6: the session id
            members.append(int(name))
    return members


def _is_terminal(pid, fd):
    try:
        return os.readlink("/proc/%d/fd/%d" % (pid, fd)).startswith(("/dev/pts/", "/dev/tty"))
    except OSError:
        return False


def _polled_descriptors(pid, call, args):
    """The descriptors that a blocked poll or ppoll waits on, or that a select or pselect6 waits
    to read, from the memory of the process; None when they cannot be read."""
    import struct
    try:
        with open("/proc/%d/mem" % pid, "rb", buffering=0) as mem:
            if call in ("poll", "ppoll"):
                address, count = args[0], min(args[1], 1024)
                mem.seek(address)
                data = mem.read(8 * count)  # struct pollfd: int fd, short events, short revents
                return [struct.unpack_from("=i", data, 8 * i)[0] for i in range(len(data) // 8)]
            count, address = min(args[0], 1024), args[1]  # nfds, then the set of those to read
            if address == 0:
                return []
            mem.seek(address)
            bits = mem.read((count + 7) // 8)
            return [fd for fd in range(min(count, 8 * len(bits))) if bits[fd // 8] >> (fd % 8) & 1]
    except (OSError, ValueError, OverflowError):
        return None


def waiting_for_terminal_input(session):
    """Whether a thread of a process of that session is blocked waiting for its terminal: reading
    a terminal descriptor (read, readv), or polling a set of descriptors with one among them."""
    import platform
    calls = _INPUT_SYSCALLS.get(platform.machine())
    names = {number: name for name, number in (calls or {}).items()}
    for pid in _session_members(session):
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for tid in tasks:
            state = None
            try:
                with open("/proc/%d/task/%s/stat" % (pid, tid), "rb") as f:
                    state = f.read().rsplit(b")", 1)[1].split()[0]
                with open("/proc/%d/task/%s/syscall" % (pid, tid)) as f:
                    words = f.read().split()
            except PermissionError:
                # Not allowed to see the call: asleep is the best sign there is.
                if calls is None or state == b"S":
                    return True
                continue
            except OSError:
                continue
            if state != b"S" or not words or not words[0].isdigit():
                continue
            if calls is None:
                return True
            call = names.get(int(words[0]))
            try:
                args = [int(word, 16) for word in words[1:7]]
            except ValueError:
                continue
            if call in ("read", "readv"):
                if _is_terminal(pid, args[0]):
                    return True
            elif call is not None:
                polled = _polled_descriptors(pid, call, args)
                if polled is None or any(_is_terminal(pid, fd) for fd in polled):
                    return True
    return False


# --- Keys typed ahead ---------------------------------------------------------------------------

TYPED_AHEAD_SCRIPT = r'''
import fcntl, os, struct, sys, termios, time
count = int(sys.argv[1])
while struct.unpack("i", fcntl.ioctl(0, termios.FIONREAD, b"\0\0\0\0"))[0] < count:
    time.sleep(0.01)
os.execv(sys.argv[2], sys.argv[2:])
'''


def after_typed_ahead(count, argv):
    """argv, started on a Terminal only once `count` typed bytes wait unread on it (the process
    is the same: it executes argv then), so that keys typed at once are typed ahead of it."""
    import sys
    return [sys.executable, "-c", TYPED_AHEAD_SCRIPT, str(count)] + list(argv)


def with_usr_bin_overlay(upper, work, argv):
    """`argv` in a mount namespace of its own where /usr/bin (and /bin, which leads there) is the
    system's with the files of `upper` laid over it, as the system's own pkexec, say (root only;
    `work` is an empty directory on the same file system as `upper`)."""
    script = ('mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$1,workdir=$2" /usr/bin && '
              'shift 2 && exec "$@"')
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", upper, work] + list(argv)
