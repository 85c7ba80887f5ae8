"""Processes of the end-to-end tests: running a program with a time limit and collecting its exit
code and the exact bytes it wrote, starting one that ends with the test, ending them, waiting
for a condition, and telling a process that is ending from one that runs on."""
import atexit
import os
import subprocess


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


def descendants(pid):
    """The processes below `pid`, children first; those that end meanwhile are passed over."""
    found = []
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except FileNotFoundError:
        return found
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                children = [int(c) for c in f.read().split()]
        except FileNotFoundError:
            continue
        for child in children:
            found += [child] + descendants(child)
    return found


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


def ended_or_ending(pid, pidfd):
    """Whether the process of `pidfd` (whose pid is `pid`) has ended or is on its way out: exited,
    exiting, or with a SIGKILL that it has not taken yet. A process in none of these states runs
    on: nothing has ended it, and waiting for its end would only wait out a limit."""
    import select
    import signal

    def exited():
        return bool(select.select([pidfd], [], [], 0)[0])

    if exited():
        return True
    # Not exited, so not reaped: the pid is still that process's.
    try:
        with open("/proc/%d/status" % pid) as f:
            status = f.read()
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except (FileNotFoundError, ProcessLookupError):
        return exited()
    fields = stat.rsplit(")", 1)[1].split()
    state, flags = fields[0], int(fields[6])
    pending = 0
    for line in status.splitlines():
        if line.startswith(("SigPnd:", "ShdPnd:")):
            pending |= int(line.split()[1], 16)
    pf_exiting = 0x4
    return (state in ("Z", "X") or flags & pf_exiting != 0 or pending & (1 << (signal.SIGKILL - 1)) != 0
            or exited())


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


def remember(proc):
    _live[:] = [p for p in _live if p.returncode is None]
    _live.append(proc)


def start_process(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                  **popen_args):
    """Popen in a session of its own that ends with the test; standard streams on /dev/null
    unless given (never the runner's). The caller ends it (end_holders)."""
    proc = subprocess.Popen(argv, stdin=stdin, stdout=stdout, stderr=stderr, start_new_session=True,
                            preexec_fn=end_with_the_test, **popen_args)
    remember(proc)
    return proc


def terminate(proc):
    """Asks a running child of ours to end (SIGTERM) and reaps it; one that does not end within
    the step's limit is killed."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=STEP_LIMIT_S)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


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


def _end_the_rest():
    if os.getpid() == _TEST_PID:
        end_holders([p for p in _live if p.returncode is None])


atexit.register(_end_the_rest)
