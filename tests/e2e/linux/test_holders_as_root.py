"""Who holds the file, as root, where the easy answers are wrong: a user's FUSE mount that refuses
root, btrfs subvolumes seen through mount namespaces of their own, look-ups that the system refuses
(a shim makes every statx fail), a holder that hands the file on to a new child faster than a scan,
and one that began to hold the file after the report was shown. The control's holders are compared
with fuser's and lsof's where those are right. Each Kill is pressed in a pid namespace of the test's
own, so that a wrong one can end none but the test's processes."""
import os
import shutil
import signal
import subprocess
import sys
import unittest

from support.control import control_bin
from support.holders import HolderTestCase, reported_pids
from support.namespaces import PidNamespace, namespace_pid
from support.oracles import fuser_pids, lsof_pids
from support.processes import STEP_LIMIT_S, run, start_process, wait_until
from support.terminal import Terminal

CLOSING = (b"Critical system processes and protected processes may remain because the Restart Manager "
           b"cannot stop them.\n")

# Holds files until a signal ends it and says "ready PID" (its pid where it runs). Ways: "open"
# opens each path; "map" maps the first and closes its descriptor; "map-removed" maps it and
# removes that name; "thread-table" has a second thread with a descriptor table of its own open it.
HOLDER = r'''
import ctypes, mmap, os, signal, sys, threading
how, paths = sys.argv[1], sys.argv[2:]
libc = ctypes.CDLL(None, use_errno=True)
libc.mmap.restype = ctypes.c_void_p
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
def map_file(path):
    fd = os.open(path, os.O_RDONLY)
    if libc.mmap(None, 1, mmap.PROT_READ, mmap.MAP_SHARED, fd, 0) in (None, 2**64 - 1):
        sys.exit(4)
    os.close(fd)
if how == "open":
    for path in paths:
        os.open(path, os.O_RDONLY)
elif how in ("map", "map-removed"):
    map_file(paths[0])
    if how == "map-removed":
        os.unlink(paths[0])
elif how == "thread-table":
    opened = threading.Event()
    def own_table():
        if libc.unshare(0x400) != 0:  # CLONE_FILES
            os._exit(5)
        os.open(paths[0], os.O_RDONLY)
        opened.set()
        while True:
            signal.pause()
    threading.Thread(target=own_table, daemon=True).start()
    opened.wait()
os.write(1, b"ready %d\n" % os.getpid())
while True:
    signal.pause()
'''

# Makes every statx fail with the errno in SHIM_STATX_ERRNO, as a seccomp profile that refuses it
# does (ENOSYS: a kernel without it).
STATX_SHIM = r'''
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
int statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *buf) {
    (void)dirfd; (void)path; (void)flags; (void)mask; (void)buf;
    const char *value = getenv("SHIM_STATX_ERRNO");
    errno = value ? atoi(value) : ENOSYS;
    return -1;
}
'''


# Runs the rest as nobody; the system's Python finds its own library so.
AS_NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "PYTHONHOME=/usr"]

# The system's Python, which a user other than root may run (this one's may live under /root).
SYSTEM_PYTHON = os.path.realpath("/usr/bin/python3") if os.path.exists("/usr/bin/python3") else sys.executable


def running(pid, program):
    """The child of `pid` once it runs `program`."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            child = int(f.read().split()[0])
        return child if os.readlink("/proc/%d/exe" % child) == program else None
    except (OSError, IndexError):
        return None


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare") and shutil.which("nsenter"),
                     "needs root for namespaces of the test's own")
class HoldersAsRoot(HolderTestCase):
    def setUp(self):
        super().setUp()
        os.chmod(self.root, 0o755)  # the holders that run as nobody reach their files
        self.ns = PidNamespace()
        self.addCleanup(self.ns.close)
        self.path = self.make_file("held.txt")
        os.chmod(self.path, 0o644)

    def hold_in(self, argv, how, *paths, env=None):
        """A holder started in the namespace by `argv` + the holder's own arguments; its pid there."""
        p = start_process(self.ns.argv(list(argv) + [SYSTEM_PYTHON, "-c", HOLDER, how] + list(paths)),
                          stdout=subprocess.PIPE, env=env)
        self.started.append(p)
        line = p.stdout.readline()
        self.assertTrue(line.startswith(b"ready "), line)
        return int(line.split()[1])

    def in_ns(self, script, *args):
        subprocess.run(self.ns.argv(["sh", "-ec", script, "sh"] + list(args)), check=True, timeout=STEP_LIMIT_S,
                       stdin=subprocess.DEVNULL)

    def report_and_kill(self, path, env=None):
        """The control in the namespace on a terminal: its report, then Kill; answers (the report,
        the summary box), line ends bare."""
        term = Terminal(self.ns.argv([control_bin(), "--input", path]), env=env)
        try:
            report = term.read_until(b"[k] Kill All Processes ", instead=(b"[Enter] OK ",))
            shown = len(term.screen)
            term.answer(b"[k] Kill All Processes ", "k\n")
            box = term.read_until(b"[Enter] OK ", since=shown)[shown:]
            term.answer(b"[Enter] OK ", "\n", since=shown)
            code, err, _ = term.finish()
        finally:
            term.kill()
        self.assertEqual((code, err), (0, b""))
        box = box.replace(b"\r", b"")
        return report.replace(b"\r", b""), box[box.index(b"Kill All Processes\n"):]

    def users_bindfs(self, source, mounted):
        """`source` mounted at `mounted` by nobody's bindfs without allow_other, which answers
        root's statx with EACCES; the user may open /dev/fuse in the namespace's mounts only."""
        if not shutil.which("bindfs") or not os.path.exists("/dev/fuse"):
            self.skipTest("needs bindfs and /dev/fuse")
        self.in_ns('mknod "$1/fuse" c 10 229; chmod 666 "$1/fuse"; mount --bind "$1/fuse" /dev/fuse; '
                   'setpriv --reuid=65534 --regid=65534 --clear-groups bindfs --no-allow-other "$2" "$3"',
                   self.root, source, mounted)

    def alive(self, ns_pid):
        return subprocess.run(self.ns.argv(["kill", "-0", str(ns_pid)]), stderr=subprocess.DEVNULL,
                              timeout=STEP_LIMIT_S).returncode == 0

    def assert_ended(self, *ns_pids):
        for pid in ns_pids:
            self.assertTrue(wait_until(lambda: not self.alive(pid), STEP_LIMIT_S), "pid %d still runs" % pid)

    def test_a_users_fuse_mount_hides_none_of_that_users_holders(self):
        source, mounted = os.path.join(self.root, "source"), os.path.join(self.root, "mounted")
        for d in (source, mounted):
            os.mkdir(d)
        with open(os.path.join(source, "notes.txt"), "w") as f:
            f.write("n")
        shutil.copy(SYSTEM_PYTHON, os.path.join(source, "python3"))
        subprocess.run(["chown", "-R", "65534:65534", source, mounted], check=True)
        self.users_bindfs(source, mounted)
        refused = subprocess.run(self.ns.argv(["stat", os.path.join(mounted, "notes.txt")]), capture_output=True,
                                 timeout=STEP_LIMIT_S)
        self.assertIn(b"Permission denied", refused.stderr)
        # Descriptor 3 on the user's mount, 4 on the file.
        by_descriptor = self.hold_in(AS_NOBODY, "open", os.path.join(mounted, "notes.txt"), self.path)
        # A program run from the user's mount, mapping the file.
        p = start_process(self.ns.argv(AS_NOBODY + [os.path.join(mounted, "python3"), "-c", HOLDER, "map",
                                                  self.path]), stdout=subprocess.PIPE)
        self.started.append(p)
        line = p.stdout.readline()
        self.assertTrue(line.startswith(b"ready "), line)
        from_mount = int(line.split()[1])

        within = self.ns.argv([])
        expected = {by_descriptor, from_mount}
        self.assertEqual(fuser_pids(self.path, within), expected)
        self.assertEqual(lsof_pids(self.path, within, self.ns.mountinfo), expected)
        report, box = self.report_and_kill(self.path)
        self.assertIn(b"2 application(s) using this file:", report)
        self.assertEqual(reported_pids(report), expected)
        self.assertTrue(box.startswith(b"Kill All Processes\n2 application(s) were closed.\n" + CLOSING), box)
        self.assert_ended(by_descriptor, from_mount)

    def test_a_detached_user_mount_with_the_files_inode_numbers_fails_no_list(self):
        # The user's bindfs of the file's own directory shows the file by its inode number on the
        # user's device, and refuses root; detached while a descriptor on it stays open, its mount
        # is in no mountinfo. The daemon behind it holds the file itself.
        shared, view = os.path.join(self.root, "shared"), os.path.join(self.root, "view")
        for d in (shared, view):
            os.mkdir(d)
        os.chmod(shared, 0o755)
        target = os.path.join(shared, "held.txt")
        with open(target, "w") as f:
            f.write("h")
        os.chmod(target, 0o644)
        subprocess.run(["chown", "65534:65534", view], check=True)
        self.users_bindfs(shared, view)
        through_view = self.hold_in(AS_NOBODY, "open", os.path.join(view, "held.txt"))
        self.in_ns('umount -l "$1"', view)
        holder = self.hold_in([], "open", target)

        expected = fuser_pids(target, self.ns.argv([]))
        self.assertIn(holder, expected)
        self.assertNotIn(through_view, expected)
        report, box = self.report_and_kill(target)
        self.assertEqual(reported_pids(report), expected)
        self.assertTrue(box.startswith(b"Kill All Processes\n%d application(s) were closed.\n" % len(expected)
                                       + CLOSING), box)
        self.assert_ended(*expected)

    def test_btrfs_subvolumes_seen_through_mount_namespaces(self):
        if not shutil.which("mkfs.btrfs") or not os.path.exists("/dev/loop-control"):
            self.skipTest("needs btrfs-progs and loop devices")
        image, top, view = (os.path.join(self.root, n) for n in ("btrfs.img", "top", "view"))
        with open(image, "wb") as f:
            f.truncate(128 << 20)
        subprocess.run(["mkfs.btrfs", "-q", image], check=True, timeout=STEP_LIMIT_S, stdout=subprocess.DEVNULL)
        os.mkdir(top)
        os.mkdir(view)
        # Two subvolumes, each with an m.bin at inode 257, and a second name of A's.
        self.in_ns('mount -o loop "$1" "$2"; btrfs -q subvolume create "$2/A"; btrfs -q subvolume create "$2/B"; '
                   'echo a > "$2/A/m.bin"; echo b > "$2/B/m.bin"; ln "$2/A/m.bin" "$2/A/second.bin"',
                   image, top)
        target = os.path.join(top, "A", "m.bin")
        private = ["unshare", "--mount", "--propagation", "private", "sh", "-c"]
        # B's file under the name that A's has here.
        b_under_a = self.hold_in(private + ['mount --bind "$0/B" "$0/A" && exec "$@"', top], "map", target)
        # A's file under a name that only its own namespace has.
        a_elsewhere = self.hold_in(private + ['mount --bind "$0/A" "$1" && shift && exec "$@"', top, view], "map",
                                   os.path.join(view, "m.bin"))
        # A's file through a name that was removed: it lives on as m.bin.
        removed_name = self.hold_in([], "map-removed", os.path.join(top, "A", "second.bin"))
        by_descriptor = self.hold_in([], "open", target)

        # fuser is right about the descriptor, and blind to the mappings.
        self.assertIn(by_descriptor, fuser_pids(target, self.ns.argv([])))
        report, box = self.report_and_kill(target)
        self.assertIn(b"3 application(s) using this file:", report)
        self.assertEqual(reported_pids(report), {a_elsewhere, removed_name, by_descriptor})
        self.assertTrue(box.startswith(b"Kill All Processes\n3 application(s) were closed.\n" + CLOSING), box)
        self.assert_ended(a_elsewhere, removed_name, by_descriptor)
        self.assertTrue(self.alive(b_under_a))

    def test_refused_look_ups_fall_back_or_fail_the_list(self):
        compiler = shutil.which("cc") or shutil.which("gcc")
        if not compiler:
            self.skipTest("needs a C compiler for the shim")
        source, shim = os.path.join(self.root, "shim.c"), os.path.join(self.root, "shim.so")
        with open(source, "w") as f:
            f.write(STATX_SHIM)
        subprocess.run([compiler, "-shared", "-fPIC", "-o", shim, source], check=True, timeout=STEP_LIMIT_S)
        # The shim comes before the sanitizers' runtime in the dev build.
        env = {"LD_PRELOAD": shim, "ASAN_OPTIONS": "verify_asan_link_order=0:detect_leaks=0"}
        cases = [
            # (errno, what the control answers: None for the holders, else its standard error)
            ("EACCES", None),
            ("EPERM", None),
            ("ENOSYS", None),
            ("EIO", None),
            ("EOVERFLOW", None),
            ("ENOMEM", b"the Restart Manager could not return the list (error 8).\r\n"),
        ]
        import errno
        for name, failure in cases:
            with self.subTest(name):
                shimmed = dict(env, SHIM_STATX_ERRNO=str(getattr(errno, name)))
                program = os.path.join(self.root, "program-" + name)
                shutil.copy(shutil.which("sleep"), program)
                by_descriptor = self.hold_in([], "open", program)
                by_thread = self.hold_in([], "thread-table", program)
                runner = start_process(self.ns.argv([program, "600"]))
                self.started.append(runner)
                by_executable = namespace_pid(wait_until(lambda: running(runner.pid, program), STEP_LIMIT_S, 0.01))
                expected = {by_descriptor, by_thread, by_executable}
                # Both peers read the main thread's descriptors only.
                within = self.ns.argv([])
                self.assertEqual(fuser_pids(program, within), {by_descriptor, by_executable})
                self.assertEqual(lsof_pids(program, within, self.ns.mountinfo), {by_descriptor, by_executable})
                if failure:
                    code, _, err = run(self.ns.argv(["env"] + ["%s=%s" % kv for kv in shimmed.items()] +
                                                    [control_bin(), "--input", program]),
                                       env={"TARVIK_TEST_NO_UI": "1"})
                    self.assertEqual((code, err), (1, failure))
                    for p in expected:
                        self.assertTrue(self.alive(p))
                    continue
                report, box = self.report_and_kill(program, env=shimmed)
                self.assertIn(b"3 application(s) using this file:", report)
                self.assertEqual(reported_pids(report), expected)
                self.assertTrue(box.startswith(b"Kill All Processes\n3 application(s) were closed.\n" + CLOSING),
                                box)
                self.assert_ended(*expected)

    def test_a_holder_that_began_after_the_report_is_left_alone(self):
        shown = self.hold_in([], "open", self.path)
        term = Terminal(self.ns.argv([control_bin(), "--input", self.path]))
        try:
            report = term.read_until(b"[k] Kill All Processes ", instead=(b"[Enter] OK ",)).replace(b"\r", b"")
            self.assertIn(b"1 application(s) using this file:", report)
            self.assertEqual(reported_pids(report), {shown})
            later = self.hold_in([], "open", self.path)
            self.assertEqual(fuser_pids(self.path, self.ns.argv([])), {shown, later})
            at = len(term.screen)
            term.answer(b"[k] Kill All Processes ", "k\n")
            box = term.read_until(b"[Enter] OK ", since=at)[at:].replace(b"\r", b"")
            term.answer(b"[Enter] OK ", "\n", since=at)
            code, err, _ = term.finish()
        finally:
            term.kill()
        self.assertEqual((code, err), (0, b""))
        self.assertIn(b"Kill All Processes\n1 application(s) were closed.\n1 holder(s) still remain on this file.\n",
                      box)
        self.assert_ended(shown)
        self.assertTrue(self.alive(later))
        self.assertEqual(fuser_pids(self.path, self.ns.argv([])), {later})


# Holds the file and hands it on: every interval a child takes over and the parent exits. Each
# one appends its pid to the log first. The process that starts the chain holds nothing and reaps
# the members that have handed on (a subreaper), so none is left behind as a zombie.
REFORKING_HOLDER = r'''
import ctypes, os, sys, time
path, log, interval = sys.argv[1], sys.argv[2], float(sys.argv[3])
if ctypes.CDLL(None).prctl(36, 1, 0, 0, 0) != 0:  # PR_SET_CHILD_SUBREAPER
    sys.exit(3)
if os.fork() != 0:
    while True:
        os.wait()
held = os.open(path, os.O_RDONLY)
record = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT)
os.write(record, b"%d\n" % os.getpid())
os.write(1, b"ready\n")
while True:
    time.sleep(interval)
    if os.fork() == 0:
        os.write(record, b"%d\n" % os.getpid())
        continue
    os._exit(0)
'''


class HoldersThatMove(HolderTestCase):
    def test_a_holder_that_forks_anew_faster_than_a_scan_is_listed(self):
        for interval in ("0.002", "0.1"):
            with self.subTest(interval=interval):
                path = self.make_file("held-%s.txt" % interval)
                log = os.path.join(self.root, "pids-%s" % interval)
                p = start_process([sys.executable, "-c", REFORKING_HOLDER, path, log, interval],
                                  stdout=subprocess.PIPE)
                self.started.append(p)
                self.assertEqual(p.stdout.readline(), b"ready\n")
                term = Terminal([control_bin(), "--input", path])
                try:
                    report = term.read_until(b"[k] Kill All Processes ", instead=(b"[Enter] OK ",)).replace(b"\r", b"")
                    term.answer(b"[k] Kill All Processes ", "\n")
                    term.finish()
                finally:
                    term.kill()
                    os.killpg(p.pid, signal.SIGKILL)
                self.assertNotIn(b"No application reported", report)
                with open(log) as f:
                    chain = {int(line) for line in f}
                listed = reported_pids(report)
                self.assertTrue(listed and listed <= chain, (listed, report))

    def test_a_descriptor_of_proc_names_the_file_it_holds(self):
        # /proc/PID/fd/N is the open file itself, here one whose name is gone.
        path = self.make_file("gone.txt")
        holder = self.hold(path, "removed-name")
        fd = next(n for n in os.listdir("/proc/%d/fd" % holder.pid)
                  if os.readlink("/proc/%d/fd/%s" % (holder.pid, n)).startswith(path))
        term = Terminal([control_bin(), "--input", "/proc/%d/fd/%s" % (holder.pid, fd)])
        try:
            report = term.read_until(b"[k] Kill All Processes ", instead=(b"[Enter] OK ",)).replace(b"\r", b"")
            term.answer(b"[k] Kill All Processes ", "\n")
            code, err, _ = term.finish()
        finally:
            term.kill()
        self.assertEqual((code, err), (0, b""))
        self.assertIn(b"1 application(s) using this file:", report)
        self.assertEqual(reported_pids(report), {holder.pid})


if __name__ == "__main__":
    unittest.main()
