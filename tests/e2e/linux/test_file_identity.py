"""The file that the Linux control reports and closes is the one the user named, as the kernel
opens it: nothing that is not a regular file, the same file at Kill as at the report, and an
answer in bounded time when the file's mount does not answer."""
import os
import shutil
import socket
import subprocess
import tempfile
import unittest

from support.control import control_bin, run_control
from support.hung_mount import NEEDS, HungMount, can_hang_a_mount
from support.holders import HolderTestCase
from support.oracles import fuser_pids
from support.terminal import Terminal

NOT_REGULAR = b"the selection is not an existing regular file: "
NOT_REPORTED = b"the selection is no longer the file that was reported: "


class FileIdentity(HolderTestCase):
    def write(self, name, text="x"):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_only_a_regular_file_is_queried(self):
        fifo = os.path.join(self.root, "fifo")
        os.mkfifo(fifo)
        sock_path = os.path.join(self.root, "socket")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.bind(sock_path)
        self.addCleanup(sock.close)
        # Each is held by many processes (or by this one); none may get a report with Kill.
        self.hold("/dev/null")
        for path in ("/dev/null", "/dev/zero", fifo, sock_path, "/proc/self/status",
                     "/sys/kernel/uevent_seqnum"):
            with self.subTest(path=path):
                code, _, err = run_control(["--input", path])
                self.assertEqual((code, err), (6, NOT_REGULAR + os.fsencode(path) + b"\r\n"))

    def test_kill_leaves_alone_the_file_the_path_names_since_the_report(self):
        def repoint_link(path, victim):
            os.symlink(victim, path + ".new")
            os.rename(path + ".new", path)

        def rename_over(path, victim):
            os.link(victim, path + ".new")
            os.rename(path + ".new", path)

        for name, setup, change in (
                # A link in a directory that another user could own, re-pointed at a victim.
                ("a re-pointed symlink", lambda path, shown: os.symlink(shown, path), repoint_link),
                ("a rename over the file", lambda path, shown: os.link(shown, path), rename_over)):
            with self.subTest(name):
                case = tempfile.mkdtemp(dir=self.root)
                shown = self.write(os.path.join(case, "harmless.txt"))
                victim = self.write(os.path.join(case, "victim.txt"))
                path = os.path.join(case, "att", "report.txt")
                os.mkdir(os.path.dirname(path))
                setup(path, shown)
                a = self.hold(path)
                b, c = self.hold(victim), self.hold(victim)
                term = Terminal([control_bin(), "--input", path])
                try:
                    screen = term.read_until(b"[k] Kill All Processes ")
                    self.assertIn(b"   PID:  %d\r" % a.pid, screen)
                    change(path, victim)
                    self.assertEqual(fuser_pids(path), {b.pid, c.pid})
                    shown = len(term.screen)
                    term.type("k\n")
                    term.read_until(NOT_REPORTED, since=shown)  # in the error box
                    term.type("\n")
                    code, err, _ = term.finish()
                finally:
                    term.kill()
                self.assertEqual((code, err), (6, NOT_REPORTED + os.fsencode(path) + b"\r\n"))
                self.assertEqual([p.poll() for p in (a, b, c)], [None, None, None])

    def ext4_without_birth_times(self):
        """A directory on an ext4 file system of 128-byte inodes, which keep no birth time (the
        inode generation tells files apart there), on a loop device; None where none can be made."""
        if os.geteuid() != 0 or not shutil.which("mkfs.ext4"):
            return None
        image, mount = os.path.join(self.root, "ext4.img"), os.path.join(self.root, "ext4")
        os.mkdir(mount)
        with open(image, "wb") as f:
            f.truncate(8 << 20)
        made = subprocess.run(["mkfs.ext4", "-q", "-I", "128", image], capture_output=True)
        if made.returncode != 0 or subprocess.run(["mount", "-o", "loop", image, mount],
                                                  capture_output=True).returncode != 0:
            return None
        self.addCleanup(subprocess.run, ["umount", "-l", mount], capture_output=True)
        return mount

    def test_kill_leaves_alone_a_new_file_that_was_given_the_reported_ones_inode(self):
        for name, directory in (("the test's own file system", self.root),
                                ("ext4 without birth times", self.ext4_without_birth_times())):
            with self.subTest(name):
                if directory is None:
                    self.skipTest("no loop device with ext4 here")
                path = os.path.join(directory, "reused", "report.txt")
                os.makedirs(os.path.dirname(path))
                self.kill_after_inode_reuse(path)

    def kill_after_inode_reuse(self, path):
        with open(path, "w") as f:
            f.write("reported")
        a = self.hold(path)
        term = Terminal([control_bin(), "--input", path])
        try:
            screen = term.read_until(b"[k] Kill All Processes ")
            self.assertIn(b"   PID:  %d\r" % a.pid, screen)
            reported = os.stat(path)
            a.kill()
            a.wait()
            os.unlink(path)
            # The file system gives the freed inode number to a new file: ext4 does so at once.
            for attempt in range(20):
                with open(path, "w") as f:
                    f.write("new")
                if os.stat(path).st_ino == reported.st_ino:
                    break
                os.rename(path, path + ".%d" % attempt)
            else:
                self.skipTest("the file system does not give a freed inode number again")
            self.assertEqual(os.stat(path).st_dev, reported.st_dev)
            b = self.hold(path)
            shown = len(term.screen)
            term.type("k\n")
            box = term.read_until(b"[Enter] OK ", since=shown)[shown:]
            self.assertIn(NOT_REPORTED, box)  # the error box, not the summary
            term.type("\n")
            code, err, _ = term.finish()
        finally:
            term.kill()
        self.assertEqual((code, err), (6, NOT_REPORTED + os.fsencode(path) + b"\r\n"))
        self.assertIsNone(b.poll())

    def test_dot_dot_after_a_symlink_is_where_the_kernel_goes(self):
        real = self.write("real/data.txt")
        os.mkdir(os.path.join(self.root, "real", "sub"))
        os.symlink(os.path.join(self.root, "real", "sub"), os.path.join(self.root, "symdir"))
        decoy = self.write("data.txt")  # what the text "symdir/../data.txt" would fold to
        held, other = self.hold(real), self.hold(decoy)
        term = Terminal([control_bin(), "--input", "symdir/../data.txt"], cwd=self.root)
        try:
            screen = term.read_until(b"[k] Kill All Processes ")
            term.type("q\n")
            code, err, _ = term.finish()
        finally:
            term.kill()
        self.assertEqual((code, err), (0, b""))
        self.assertIn(os.fsencode(real), screen)
        self.assertIn(b"   PID:  %d\r" % held.pid, screen)
        self.assertNotIn(b"   PID:  %d\r" % other.pid, screen)


@unittest.skipUnless(can_hang_a_mount(), NEEDS)
class TargetOnAHungMount(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        base = os.path.realpath(self.dir.name)
        self.mount = HungMount(base)
        # Made in the source, so that no look-up through the mount is cached before the stop.
        os.mkdir(os.path.join(self.mount.source, "sub"))
        with open(os.path.join(self.mount.source, "data.txt"), "w") as f:
            f.write("x")
        self.addCleanup(self.mount.close)
        self.mount.start()
        self.mount.hang()

    def test_the_control_ends_as_for_a_file_it_cannot_read(self):
        for name, expected in (("data.txt", "data.txt"),
                               # The physical resolution of the ".." waits too.
                               ("sub/../data.txt", "sub/../data.txt")):
            with self.subTest(name):
                path = os.path.join(self.mount.mount, name)
                code, _, err = run_control(["--input", path])
                self.assertEqual((code, err), (6, NOT_REGULAR + os.fsencode(
                    os.path.join(self.mount.mount, expected)) + b"\r\n"))
                self.assertIsNone(self.mount.daemon.poll())  # still stopped, not gone


if __name__ == "__main__":
    unittest.main()
