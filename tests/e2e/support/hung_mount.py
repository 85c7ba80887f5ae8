"""A FUSE file system that stops answering: a bindfs mount whose daemon is stopped (SIGSTOP), as a
stuck sshfs or a dead network share looks to every other process."""
import os
import shutil
import signal
import subprocess

from support.processes import STEP_LIMIT_S, terminate, wait_until

NEEDS = "needs bindfs, /dev/fuse and root"


def can_hang_a_mount():
    return shutil.which("bindfs") is not None and os.path.exists("/dev/fuse") and os.geteuid() == 0


class HungMount:
    """A bindfs mount of `source` at `mount`, both made under `base`. Files made in the source
    before `hang()` are cached nowhere, and with no attribute or name caching every plain stat()
    of a file there asks the daemon, so after `hang()` it waits. `close()` always leaves the daemon
    continued and ended and the mount gone, also while processes still hold files there."""

    def __init__(self, base):
        self.source = os.path.join(base, "source")
        self.mount = os.path.join(base, "mount")
        os.mkdir(self.source)
        os.mkdir(self.mount)
        self.daemon = None

    def start(self):
        # In the foreground, so that the daemon is this child and its pid is known.
        self.daemon = subprocess.Popen(["bindfs", "-f", "-o", "attr_timeout=0,entry_timeout=0",
                                        self.source, self.mount],
                                       stdin=subprocess.DEVNULL, start_new_session=True)
        if not wait_until(lambda: os.path.ismount(self.mount) or self.daemon.poll() is not None,
                          STEP_LIMIT_S) or not os.path.ismount(self.mount):
            raise AssertionError("bindfs did not mount %s" % self.mount)

    def hang(self):
        os.kill(self.daemon.pid, signal.SIGSTOP)

    def resume(self):
        if self.daemon is not None and self.daemon.poll() is None:
            os.kill(self.daemon.pid, signal.SIGCONT)

    def close(self):
        if self.daemon is None:
            return
        self.resume()
        # The daemon, running again, unmounts on SIGTERM; a lazy unmount covers a mount that is
        # still held or a daemon that did not.
        terminate(self.daemon)
        subprocess.run(["umount", "-l", self.mount], stderr=subprocess.DEVNULL, timeout=STEP_LIMIT_S)
        self.daemon = None
