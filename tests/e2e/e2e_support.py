"""What the end-to-end tests share: running a program with a time limit and collecting its
exit code and the exact bytes it wrote to standard error."""
import os
import subprocess

STEP_LIMIT_S = 60


def run(argv, env=None, cwd=None, limit=STEP_LIMIT_S, stdin=subprocess.DEVNULL):
    """Runs argv (a list of str or bytes) and returns (exit code, stdout bytes, stderr bytes)."""
    full_env = dict(os.environ)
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
    proc = subprocess.run([control_bin()] + list(args), env={**os.environ, **full}, cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=limit,
                          start_new_session=True)
    return proc.returncode, proc.stdout, proc.stderr


class Terminal:
    """A program on a pseudo-terminal that is its controlling terminal; what it shows there is
    read back, and keys are typed into it."""

    def __init__(self, argv, env=None, stderr_to_terminal=False, cwd=None):
        import fcntl
        import pty
        import termios
        self.master, slave = pty.openpty()
        full_env = dict(os.environ)
        full_env.pop("TARVIK_TEST_NO_UI", None)
        if env:
            full_env.update(env)

        def make_controlling():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.proc = subprocess.Popen(
            argv, stdin=slave, stdout=slave,
            stderr=slave if stderr_to_terminal else subprocess.PIPE,
            env=full_env, cwd=cwd, start_new_session=True, preexec_fn=make_controlling)
        os.close(slave)
        self.screen = b""

    def read_until(self, marker, limit=STEP_LIMIT_S):
        import select
        import time
        deadline = time.monotonic() + limit
        while marker not in self.screen:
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

    def finish(self, limit=STEP_LIMIT_S):
        """Waits for the exit; returns (exit code, standard error bytes, all the terminal showed)."""
        import select
        err = b""
        if self.proc.stderr is not None:
            err = self.proc.stderr.read()
            self.proc.stderr.close()
        code = self.proc.wait(timeout=limit)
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
