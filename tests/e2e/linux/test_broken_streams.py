"""The Linux program on broken systems: a display that takes the connection and never answers,
standard error a pipe whose reader has gone, and standard descriptors closed at start. In each
the control ends with its own exit code, never hangs and never writes into a stranger's stream."""
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest

from support.control import control_bin, with_usr_bin_overlay
from support.holders import start_holder
from support.processes import STEP_LIMIT_S, base_env, end_holders, wait_until
from support.terminal import Terminal
from support.xdisplay import find_windows, Xvfb

HERE = os.path.dirname(os.path.abspath(__file__))
KILL_PROMPT = b"[k] Kill All Processes "
X11_DIR = "/tmp/.X11-unix"
NOBODY = 65534


class SilentServer:
    """A Unix socket server that accepts every connection and never says a word."""

    def __init__(self, address):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(address)
        self.sock.listen(8)
        self.accepted = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted.append(conn)

    def close(self):
        self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()
        self.thread.join()
        for conn in self.accepted:
            conn.close()


def free_x11_display():
    """A display number that has neither a socket file nor an abstract socket."""
    for number in range(300, 400):
        if os.path.exists("%s/X%d" % (X11_DIR, number)) or os.path.exists("/tmp/.X%d-lock" % number):
            continue
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.bind("\0%s/X%d" % (X11_DIR, number))
        except OSError:
            continue
        finally:
            probe.close()
        return number
    raise RuntimeError("no free X display number")


def hold_display(display):
    """A client connection to an X display, set up and kept: an X server whose last client leaves
    resets itself, and the test's own short-lived clients (xdotool) must not make it do that just
    when the control connects."""
    def connect():
        conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            conn.connect("%s/X%s" % (X11_DIR, display[1:]))
            conn.sendall(bytes([0x6C, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0]))
            if conn.recv(1):
                return conn
        except OSError:
            pass  # a new server may reset itself once, and drops its clients then
        conn.close()
        return None
    conn = wait_until(connect, STEP_LIMIT_S, step=0.05)
    if conn is None:
        raise AssertionError("the display %s did not answer" % display)
    return conn


def link_of(pid, fd):
    try:
        return os.readlink("/proc/%d/fd/%d" % (pid, fd))
    except FileNotFoundError:
        return None  # closed


# The calls that wait for a descriptor to be ready, by machine.
POLL_SYSCALLS = {"x86_64": {7, 271}, "aarch64": {73}}


def waits_to_write(pid):
    """Whether the process is asleep in a poll (where the control waits for its standard error
    to take its line)."""
    import platform
    try:
        with open("/proc/%d/syscall" % pid) as f:
            call = f.read().split()[0]
    except (OSError, IndexError):
        return False
    return call.isdigit() and int(call) in POLL_SYSCALLS.get(platform.machine(), set())


def children_of(pid):
    with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
        return [int(c) for c in f.read().split()]


class SilentDisplay(unittest.TestCase):
    """GTK would wait forever for such a display; the control gives up on it and shows its
    report on the terminal instead."""

    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="control-display-"))
        self.runtime = os.path.join(self.root, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.path = os.path.join(self.root, "held.txt")
        with open(self.path, "w") as f:
            f.write("x")
        self.holders = [start_holder(self.path)]
        self.cleanups = []

    def tearDown(self):
        end_holders(self.holders)
        for cleanup in reversed(self.cleanups):
            cleanup()
        shutil.rmtree(self.root)

    def serve(self, address):
        server = SilentServer(address)
        self.cleanups.append(server.close)
        if not address.startswith("\0"):
            self.cleanups.append(lambda: os.unlink(address))
        return server

    def x11_socket_file(self):
        if not os.path.isdir(X11_DIR):
            os.mkdir(X11_DIR)
            os.chmod(X11_DIR, 0o1777)  # as the X server would make it
        number = free_x11_display()
        self.serve("%s/X%d" % (X11_DIR, number))
        return {"DISPLAY": ":%d" % number}

    def x11_abstract_socket(self):
        number = free_x11_display()
        self.serve("\0%s/X%d" % (X11_DIR, number))
        return {"DISPLAY": ":%d.0" % number}

    def wayland_socket(self):
        self.serve(os.path.join(self.runtime, "wayland-silent"))
        return {"WAYLAND_DISPLAY": "wayland-silent"}

    def test_a_silent_display_leaves_the_report_to_the_terminal(self):
        for what, make in [("X11, socket file", self.x11_socket_file),
                           ("X11, abstract socket", self.x11_abstract_socket),
                           ("Wayland in the runtime directory", self.wayland_socket)]:
            with self.subTest(what):
                env = {"XDG_RUNTIME_DIR": self.runtime,
                       "LSAN_OPTIONS": "suppressions=%s:print_suppressions=0" % os.path.join(HERE, "lsan_gtk.supp")}
                env.update(make())
                term = Terminal([control_bin(), "--input", self.path], env=env)
                try:
                    term.read_until(KILL_PROMPT, limit=STEP_LIMIT_S / 2)
                    term.type("\n")
                    code, err, _ = term.finish()
                finally:
                    term.kill()
                self.assertEqual((code, err), (0, b""))


class BrokenStandardStreams(unittest.TestCase):
    def setUp(self):
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="control-streams-"))

    def tearDown(self):
        shutil.rmtree(self.root)

    def test_standard_error_whose_reader_has_gone_keeps_the_exit_code(self):
        for args, expected in [(["--bogus"], 2),
                               (["--input", os.path.join(self.root, "missing.txt")], 6)]:
            with self.subTest(args[0]):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    proc = subprocess.run([control_bin()] + args, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=write_end,
                                          env={**base_env(), "TARVIK_TEST_NO_UI": "1"},
                                          timeout=STEP_LIMIT_S, start_new_session=True)
                finally:
                    os.close(write_end)
                self.assertEqual(proc.returncode, expected)

    def test_a_full_non_blocking_pipe_still_gets_the_whole_line(self):
        # The host's pipe is non-blocking and full when the control writes its line: the control
        # waits for room rather than lose the line, and it arrives whole once the host reads.
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        filler = 0
        try:
            while True:
                filler += os.write(write_end, b"f" * 65536)
        except BlockingIOError:
            pass
        try:
            proc = subprocess.Popen([control_bin(), "--bogus"], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=write_end,
                                    env={**base_env(), "TARVIK_TEST_NO_UI": "1"}, start_new_session=True)
        finally:
            os.close(write_end)
        # Read only once the control waits for room (or has ended without it).
        self.assertTrue(wait_until(lambda: proc.poll() is not None or waits_to_write(proc.pid), STEP_LIMIT_S))
        out = b""
        while True:
            chunk = os.read(read_end, 65536)
            if not chunk:
                break
            out += chunk
        os.close(read_end)
        self.assertEqual(proc.wait(timeout=STEP_LIMIT_S), 2)
        self.assertEqual(out[filler:], b"unknown option: --bogus\r\n")

    def test_closed_standard_descriptors_are_never_taken_by_the_display(self):
        # Numbers apart from the other suites' displays (from 97 on), which start at the same time.
        xvfb = Xvfb(first=170, last=230)
        held = hold_display(xvfb.display)
        try:
            for closed in [(2,), (0, 1, 2)]:
                with self.subTest(closed=closed):
                    def close_them(closed=closed):
                        for fd in closed:
                            os.close(fd)
                    env = {**base_env(), "DISPLAY": xvfb.display,
                           "LSAN_OPTIONS": "suppressions=%s:print_suppressions=0" % os.path.join(HERE, "lsan_gtk.supp")}
                    env.pop("TARVIK_TEST_NO_UI", None)
                    proc = subprocess.Popen([control_bin(), "--bogus"], stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                            env=env, start_new_session=True, preexec_fn=close_them)
                    try:
                        # The error box is up: GTK has its display connection by now.
                        self.assertTrue(wait_until(lambda: find_windows(xvfb.display, "Tarvik Control Error"),
                                                   STEP_LIMIT_S), "no error box")
                        targets = {fd: link_of(proc.pid, fd) for fd in closed}
                        # The window's own process has the same standard descriptors.
                        [window] = children_of(proc.pid)
                        window_targets = {fd: link_of(window, fd) for fd in closed}
                    finally:
                        proc.kill()
                        proc.wait()
                    # The window process ends with the control; its window goes a moment later.
                    self.assertTrue(wait_until(lambda: not find_windows(xvfb.display, "Tarvik Control Error"),
                                               STEP_LIMIT_S), "the error box outlived the control")
                    self.assertEqual(targets, {fd: "/dev/null" for fd in closed})
                    self.assertEqual(window_targets, {fd: "/dev/null" for fd in closed})
        finally:
            held.close()
            xvfb.stop()

    def test_the_relaunch_gives_pkexec_the_default_sigpipe(self):
        # The control ignores SIGPIPE for its own writes; the program it starts must not inherit
        # that. The pkexec stand-in, the system's in a mount namespace, records its ignored
        # signals and refuses.
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("needs root and unshare for a mount namespace with a pkexec of the test's")
        os.chmod(self.root, 0o755)
        control = os.path.join(self.root, "control")
        shutil.copy(control_bin(), control)
        os.chmod(control, 0o755)
        data = os.path.join(self.root, "data.txt")
        with open(data, "w") as f:
            f.write("x")
        os.chmod(data, 0o644)
        bindir = os.path.join(self.root, "bin")
        os.mkdir(bindir, 0o755)
        record = os.path.join(self.root, "record")
        os.mkdir(record)
        os.chmod(record, 0o777)
        with open(os.path.join(bindir, "pkexec"), "w") as f:
            # Shell built-ins only. $$ is the process that was started.
            f.write("#!/bin/sh\nwhile read -r key value; do\n"
                    "  [ \"$key\" = SigIgn: ] && echo \"$key $value\"\n"
                    "done < /proc/$$/status > %s/ignored\nexit 126\n" % record)
        os.chmod(os.path.join(bindir, "pkexec"), 0o755)
        work = os.path.join(self.root, "overlay-work")
        os.mkdir(work)
        argv = with_usr_bin_overlay(bindir, work, [
            shutil.which("setpriv"), "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
            control, "--input", data, "--admin"])
        proc = subprocess.run(argv, env={**base_env(), "TARVIK_TEST_NO_UI": "1"},
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=STEP_LIMIT_S,
                              start_new_session=True)
        self.assertEqual(proc.returncode, 4, proc.stderr)
        with open(os.path.join(record, "ignored")) as f:
            ignored = int(f.read().split()[1], 16)
        self.assertEqual(ignored & (1 << (13 - 1)), 0, "pkexec started with SIGPIPE ignored")


if __name__ == "__main__":
    unittest.main()
