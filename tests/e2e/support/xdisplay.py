"""A virtual X display of the tests' own (Xvfb), and the windows shown on it."""
import os
import subprocess

from support.processes import STEP_LIMIT_S, end_with_the_test, remember, run, terminate


class Xvfb:
    """A virtual X display of our own on the first free display number from 97 on; stopped by
    its process id."""

    # Two X servers started on one number at once can both report that they are ready, and the
    # one that then loses unlinks the other's socket on its way out: the survivor runs on a display
    # that no client can open. So the tests of every worktree on this machine start their servers
    # one at a time, under this lock, and each server is checked before it is used.
    START_LOCK = "/tmp/.control-tests-xvfb.lock"
    RESERVATION = "/tmp/.control-tests-xvfb-%d.lock"

    def __init__(self, first=97, last=160, limit=STEP_LIMIT_S):
        import fcntl
        import select
        self.proc = None
        self._reservation = None
        with open(self.START_LOCK, "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            for number in range(first, last + 1):
                # Some servers make no lock file: a display is taken when anything listens on it.
                if os.path.exists("/tmp/.X%d-lock" % number) or _x_listeners(number):
                    continue
                # Held until stop(): a test that kills its server to see a display go away must
                # not find another test's server on that number a moment later.
                reservation = open(self.RESERVATION % number, "a")
                try:
                    fcntl.flock(reservation, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except OSError:
                    reservation.close()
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
                remember(proc)
                os.close(ready_w)
                log.close()
                ready, _, _ = select.select([ready_r], [], [], limit)
                answer = os.read(ready_r, 64) if ready else b""
                os.close(ready_r)
                if answer.strip() == str(number).encode() and _x_server_is(proc, number):
                    self.proc = proc
                    self.display = ":%d" % number
                    self._reservation = reservation
                    return
                reservation.close()
                # Taken by another server (it exits at once), or not up in time.
                if proc.poll() is None:
                    proc.kill()
                proc.wait()
        raise RuntimeError("no free X display from :%d to :%d" % (first, last))

    def stop(self):
        if self.proc is not None:
            terminate(self.proc)
        self.proc = None
        if self._reservation is not None:
            self._reservation.close()
            self._reservation = None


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
