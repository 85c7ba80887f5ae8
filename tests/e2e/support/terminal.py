"""A program on a pseudo-terminal of its own: what it shows is read back, keys are typed once it
waits for them."""
import os
import re
import subprocess

from support.processes import STEP_LIMIT_S, base_env, end_with_the_test, remember, wait_until


# The line a terminal shows while the control looks for the holders, once that takes longer than
# half a second (a loaded machine): erased with spaces before anything follows.
LOOKING_LINE = re.compile("Looking for the applications(?:\u2026|\\.\\.\\.)\r +\r".encode())


def without_looking_line(screen):
    """What the terminal was given, less any erased line about the look for the holders, which
    only the machine's speed decides."""
    return LOOKING_LINE.sub(b"", screen)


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
        remember(self.proc)
        os.close(slave)
        self.screen = b""

    def read_until(self, marker, limit=STEP_LIMIT_S, since=0, instead=()):
        """Reads until `marker` has been shown at or after offset `since` of the screen; fails at
        once where one of `instead` is shown first (another question than the one awaited)."""
        import select
        import time
        deadline = time.monotonic() + limit
        while marker not in self.screen[since:]:
            shown = [m for m in instead if m in self.screen[since:]]
            if shown:
                raise AssertionError("%r shown instead of %r; screen: %r" % (shown[0], marker, self.screen))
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


# --- A terminal of a given size -----------------------------------------------------------------

class Tmux:
    """A program in a tmux window of `columns` x `rows`, with no status line: a real terminal's
    screen (its wrapping and scrolling included), read back as rows, keys sent to it. The server
    is ours alone (a socket in a directory of its own) and is ended with the program."""

    def __init__(self, argv, columns, rows, env=None):
        import shlex
        import tempfile
        self.dir = tempfile.mkdtemp(prefix="control-tmux-")
        self.socket = os.path.join(self.dir, "socket")
        config = os.path.join(self.dir, "tmux.conf")
        with open(config, "w") as f:
            f.write("set -g status off\nset -g history-limit 10000\n")
        full_env = base_env()
        full_env.pop("TARVIK_TEST_NO_UI", None)
        full_env.update({"LANG": "C.UTF-8", "LC_ALL": "", "LC_CTYPE": ""})
        if env:
            full_env.update(env)
        # The pane's process, the leader of its session, runs the program and keeps its exit code.
        script = 'exec 2>"$0.stderr"; "$@"; echo $? >"$0.status"'
        command = shlex.join(["sh", "-c", script, os.path.join(self.dir, "run")] + list(argv))
        self.err, self.status = os.path.join(self.dir, "run.stderr"), os.path.join(self.dir, "run.status")
        self._tmux(["-f", config, "new-session", "-d", "-x", str(columns), "-y", str(rows), command],
                   env=full_env)
        self.server = int(self._tmux(["display-message", "-p", "#{pid}"]))
        self.leader = int(self._tmux(["display-message", "-p", "#{pane_pid}"]))

    def _tmux(self, args, env=None):
        proc = subprocess.run(["tmux", "-S", self.socket] + args, env=env or base_env(), capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=STEP_LIMIT_S)
        if proc.returncode != 0:
            raise AssertionError("tmux %r failed: %r" % (args, proc.stderr))
        return proc.stdout.decode()

    def screen(self):
        """The rows in view, top to bottom, without their trailing spaces."""
        return self._tmux(["capture-pane", "-p"]).split("\n")[:-1]

    def all_rows(self):
        """Every row written, the scrolled-away ones first, up to the last one that is not empty."""
        rows = self._tmux(["capture-pane", "-p", "-S", "-", "-E", "-"]).split("\n")[:-1]
        while rows and not rows[-1]:
            rows.pop()
        return rows

    def wait_for(self, text, limit=STEP_LIMIT_S):
        """Waits until `text` is in view and the program waits for a key; returns the rows in view."""
        if not wait_until(lambda: any(text in row for row in self.screen()), limit, step=0.05):
            raise AssertionError("not shown within the limit: %r; screen: %r" % (text, self.screen()))
        if not wait_until(lambda: waiting_for_terminal_input(self.leader), limit, step=0.01):
            raise AssertionError("the program did not wait for input; screen: %r" % self.screen())
        return self.screen()

    def keys(self, *keys):
        self._tmux(["send-keys"] + list(keys))

    def finish(self, limit=STEP_LIMIT_S):
        """Waits for the program's end; returns (exit code, standard error bytes)."""
        if not wait_until(lambda: os.path.exists(self.status) and os.path.getsize(self.status) > 0, limit):
            raise AssertionError("the program did not end; screen: %r" % self.screen())
        with open(self.status) as f, open(self.err, "rb") as e:
            return int(f.read()), e.read()

    def stop(self):
        import shutil
        import signal
        try:
            os.kill(self.server, signal.SIGKILL)  # our own server, by its pid; the pane goes with it
        except ProcessLookupError:
            pass
        shutil.rmtree(self.dir, ignore_errors=True)
