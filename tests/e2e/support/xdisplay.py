"""A virtual X display of the tests' own (Xvfb), its settings daemon, and the windows shown on
it, with the listing of their widgets that the tests' GTK module leaves on the display."""
import os
import shutil
import struct
import subprocess
import tempfile

from support.processes import (STEP_LIMIT_S, base_env, end_with_the_test, remember, run, start_process,
                               terminate, wait_until)

# Where the tests' GTK module (tests/e2e/widget_listing) appends one JSON line per window drawn.
WIDGET_LISTING_PROPERTY = b"_CONTROL_TEST_WIDGETS"
COOKIE_NAME = b"MIT-MAGIC-COOKIE-1"
FAMILY_LOCAL, FAMILY_WILD = 256, 65535
# The cookie of each display of ours that takes only authorised clients, by number: the tests'
# own connections present it.
_cookies = {}


def authority_entry(family, address, number, data, name=COOKIE_NAME):
    """One entry of an X authority file, as xauth writes it."""
    out = struct.pack(">H", family)
    for field in (address, number, name, data):
        out += struct.pack(">H", len(field)) + field
    return out


def widget_listing_module():
    """The tests' GTK module that lists each window's widgets once it is drawn."""
    return os.environ["CONTROL_TEST_WIDGET_LISTING"]


class Xvfb:
    """A virtual X display of our own on the first free display number from 97 on; stopped by
    its process id."""

    # Two X servers started on one number at once can both report that they are ready, and the
    # one that then loses unlinks the other's socket on its way out: the survivor runs on a display
    # that no client can open. So the tests of every worktree on this machine start their servers
    # one at a time, under this lock, and each server is checked before it is used.
    START_LOCK = "/tmp/.control-tests-xvfb.lock"
    RESERVATION = "/tmp/.control-tests-xvfb-%d.lock"

    def __init__(self, first=97, last=160, limit=STEP_LIMIT_S, gtk_modules=(), settings_user=None,
                 authorized_only=False):
        """With `gtk_modules`, a settings daemon publishes them (Gtk/Modules) on the display, as a
        desktop's does, running as `settings_user` (a uid) if given. `authorized_only`: the server
        takes only clients that present its cookie, which `authority` (root's alone) holds."""
        self.proc = None
        self._reservation = None
        self.settings = None
        self.authority = None
        self._auth_dir = None
        self.cookie = None
        if authorized_only:
            self._auth_dir = tempfile.mkdtemp(prefix="control-xauth-")
            self.cookie = os.urandom(16)
        self._start(first, last, limit)
        try:
            if authorized_only:
                self.authority = os.path.join(self._auth_dir, "root.Xauthority")
                self.write_authority(self.authority, [self.entry()])
            if gtk_modules:
                self.settings = Settings(self.display, gtk_modules, settings_user, self)
        except BaseException:
            self.stop()
            raise

    def entry(self):
        """This display's entry of an X authority file, as a local client looks it up."""
        import socket
        return authority_entry(FAMILY_LOCAL, socket.gethostname().encode(), self.display[1:].encode(),
                               self.cookie)

    @staticmethod
    def write_authority(path, entries, owner=None):
        """An X authority file of `entries` that only its owner (root, or the uid `owner`) reads."""
        with open(path, "wb") as f:
            f.write(b"".join(entries))
        os.chmod(path, 0o600)
        if owner is not None:
            os.chown(path, owner, -1)

    def _start(self, first, last, limit):
        import fcntl
        import select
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
                auth = []
                if self.cookie is not None:
                    # The server's own list of cookies: it reads only their names and data.
                    server_file = os.path.join(self._auth_dir, "server")
                    self.write_authority(server_file, [authority_entry(FAMILY_WILD, b"", b"", self.cookie)])
                    auth = ["-auth", server_file]
                    _cookies[number] = self.cookie
                # -displayfd: the server writes its display number to the pipe once it takes clients.
                # -noreset: by default the server resets when its last client leaves, and a client
                # that comes during the reset (the next test's program, on a loaded machine) is
                # refused, as if there were no display.
                proc = subprocess.Popen(
                    ["Xvfb", ":%d" % number, "-displayfd", str(ready_w), "-nolisten", "tcp", "-noreset",
                     "-screen", "0", "1024x768x24"] + auth,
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
                _cookies.pop(number, None)
                # Taken by another server (it exits at once), or not up in time.
                if proc.poll() is None:
                    proc.kill()
                proc.wait()
        raise RuntimeError("no free X display from :%d to :%d" % (first, last))

    def stop(self):
        if self.settings is not None:
            self.settings.stop()
            self.settings = None
        if self.proc is not None:
            terminate(self.proc)
            _cookies.pop(int(self.display[1:]), None)
        self.proc = None
        if self._reservation is not None:
            self._reservation.close()
            self._reservation = None
        if self._auth_dir is not None:
            shutil.rmtree(self._auth_dir, ignore_errors=True)
            self._auth_dir = None


class Settings:
    """An xsettingsd that publishes Gtk/Modules on `display`, from copies of `modules` (paths) in
    a directory that any user may read (the window process may run as another user), or as named
    (a bare module name); ready once it owns the display's settings selection."""

    def __init__(self, display, modules, user=None, xvfb=None):
        """`xvfb`: the display's Xvfb, whose cookie (if it has one) the daemon is given."""
        self.dir = tempfile.mkdtemp(prefix="control-settings-")
        os.chmod(self.dir, 0o755)
        self.proc = None
        try:
            copies = []
            for n, module in enumerate(modules):
                if os.sep not in module:
                    copies.append(module)  # a name that GTK looks up in its own module directories
                    continue
                copies.append(os.path.join(self.dir, "%d-%s" % (n, os.path.basename(module))))
                shutil.copy(module, copies[-1])
            config = os.path.join(self.dir, "xsettingsd.conf")
            with open(config, "w") as f:
                f.write('Gtk/Modules "%s"\n' % ":".join(copies))
            os.chmod(config, 0o644)
            argv = ["xsettingsd", "-c", config]
            if user is not None:
                argv = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + argv
            env = {**base_env(), "DISPLAY": display}
            if xvfb is not None and xvfb.cookie is not None:
                env["XAUTHORITY"] = os.path.join(self.dir, "Xauthority")
                xvfb.write_authority(env["XAUTHORITY"], [xvfb.entry()], owner=user)
            self.proc = start_process(argv, env=env)
            if not wait_until(lambda: self.proc.poll() is not None or _settings_owner(display), STEP_LIMIT_S) \
                    or self.proc.poll() is not None:
                raise RuntimeError("xsettingsd did not take the settings of %s" % display)
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if self.proc is not None:
            terminate(self.proc)
            self.proc = None
        shutil.rmtree(self.dir, ignore_errors=True)


class _XConnection:
    """A bare X protocol connection (no Xlib, whose lost connection would end the test process):
    enough to read a property of the root window and a selection's owner."""

    def __init__(self, display):
        import socket
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(STEP_LIMIT_S)
        try:
            number = int(display.lstrip(":").split(".")[0])
            self.sock.connect("\0/tmp/.X11-unix/X%d" % number)
            self.sock.sendall(_setup_request(number))
            head = self._read(8)
            if head[0] != 1:
                raise OSError("the X server refused the connection")
            setup = self._read(struct.unpack_from("<H", head, 6)[0] * 4)
            vendor, formats = struct.unpack_from("<H", setup, 16)[0], setup[21]
            # The first screen's root window follows the vendor's name and the pixmap formats.
            self.root = struct.unpack_from("<I", setup, 32 + (vendor + 3) // 4 * 4 + 8 * formats)[0]
        except BaseException:
            self.sock.close()
            raise

    def close(self):
        self.sock.close()

    def _read(self, size):
        data = b""
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                raise OSError("the X server closed the connection")
            data += chunk
        return data

    def _request(self, data):
        """Sends one request and returns its reply (header and rest); an X error raises."""
        self.sock.sendall(data)
        reply = self._read(32)
        if reply[0] != 1:
            raise OSError("X error %d" % reply[1])
        return reply + self._read(struct.unpack_from("<I", reply, 4)[0] * 4)

    def atom(self, name):
        padded = name + b"\0" * (-len(name) % 4)
        reply = self._request(struct.pack("<BBHHH", 16, 0, 2 + len(padded) // 4, len(name), 0) + padded)
        return struct.unpack_from("<I", reply, 8)[0]

    def selection_owner(self, atom):
        return struct.unpack_from("<I", self._request(struct.pack("<BBHI", 23, 0, 2, atom)), 8)[0]

    def root_property(self, atom):
        """The value of the root window's property (of any type, 8-bit format), b"" if unset."""
        reply = self._request(struct.pack("<BBHIIIII", 20, 0, 6, self.root, atom, 0, 0, 1 << 28))
        fmt, length = reply[1], struct.unpack_from("<I", reply, 16)[0]
        return reply[32:32 + length] if fmt == 8 else b""


def _setup_request(number):
    """The X connection set-up, version 11.0, little-endian, with the display's cookie where it
    takes only authorised clients."""
    cookie = _cookies.get(number)
    name, data = (COOKIE_NAME, cookie) if cookie is not None else (b"", b"")
    pad = lambda b: b + b"\0" * (-len(b) % 4)
    return b"l\0" + struct.pack("<HHHH", 11, 0, len(name), len(data)) + b"\0\0" + pad(name) + pad(data)


def _settings_owner(display):
    try:
        x = _XConnection(display)
    except OSError:
        return 0
    try:
        return x.selection_owner(x.atom(b"_XSETTINGS_S0"))
    except OSError:
        return 0
    finally:
        x.close()


def widget_listing(display):
    """Every line the tests' GTK module has left on `display` so far (None if the display cannot
    be read): one JSON object per window, in the order they were drawn."""
    try:
        x = _XConnection(display)
    except OSError:
        return None
    try:
        return x.root_property(x.atom(WIDGET_LISTING_PROPERTY))
    except OSError:
        return None
    finally:
        x.close()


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
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
        client.settimeout(STEP_LIMIT_S)
        try:
            client.connect("\0/tmp/.X11-unix/X%d" % number)
            client.sendall(_setup_request(number))
            return client.recv(1) == b"\1"  # 1: Success
        except OSError:
            return False


def find_windows(display, name):
    """The ids of the windows on `display` whose title is exactly `name` (a plain title: it is
    matched as a regular expression)."""
    code, out, _ = run(["xdotool", "search", "--name", "^%s$" % name],
                       env={"DISPLAY": display})
    return out.split() if code == 0 else []
