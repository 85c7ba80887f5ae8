"""--admin in a process without root: the control starts its elevated copy through the system's
pkexec (/usr/bin, /bin), never one on PATH. It runs here as an unprivileged user (nobody) in a
mount namespace of its own, where /usr/bin is the system's with a pkexec stand-in of the test's
own laid over it (an overlay), or with no pkexec at all."""
import os
import shutil
import stat
import tempfile
import unittest

from support.control import control_bin, with_usr_bin_overlay
from support.processes import run, wait_until

NOBODY = 65534
DECLINED = (b"No elevated query was performed, so no report was shown and nothing was "
            b"queried.\r\n")
# What the elevated copy says when it is started with no arguments, as the stand-in does.
NO_INPUT = b"--input <file> is required\r\n"


class ElevatedRelaunch(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("needs root and unshare for a mount namespace with a pkexec of the test's")
        # Everything that the unprivileged control needs is readable (and the programs
        # executable) by that user; only the record folder is writable by it.
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="control-elevation-"))
        os.chmod(self.root, 0o755)
        self.control = os.path.join(self.root, "control")
        shutil.copy(control_bin(), self.control)
        os.chmod(self.control, 0o755)
        # Blanks, quotation marks, a backslash and a non-ASCII letter: the path must come
        # through the quoting and the pkexec stand-in's splitting unchanged.
        self.input = os.path.join(self.root, 'report "1" a\\b \u00e9.txt')
        with open(self.input, "w") as f:
            f.write("data")
        os.chmod(self.input, 0o644)
        # The overlay's upper layer: what the system's /usr/bin gets on top, pkexec or its absence.
        self.bin = os.path.join(self.root, "bin")
        os.mkdir(self.bin, 0o755)
        self.work = os.path.join(self.root, "overlay-work")
        os.mkdir(self.work)
        self.record = os.path.join(self.root, "record")
        os.mkdir(self.record)
        os.chmod(self.record, 0o777)

    def tearDown(self):
        shutil.rmtree(self.root)

    def pkexec(self, then):
        """A pkexec stand-in that records its arguments, NUL-terminated, then does `then`."""
        path = os.path.join(self.bin, "pkexec")
        with open(path, "w") as f:
            f.write('#!/bin/sh\n'
                    'for a in "$@"; do printf \'%%s\\0\' "$a"; done > %s/args\n'
                    '%s\n' % (self.record, then))
        os.chmod(path, 0o755)

    def recorded(self):
        with open(os.path.join(self.record, "args"), "rb") as f:
            return f.read().split(b"\0")[:-1]

    def no_pkexec(self):
        """The system's /usr/bin without any pkexec: a whiteout hides one that is installed."""
        os.mknod(os.path.join(self.bin, "pkexec"), 0o600 | stat.S_IFCHR, os.makedev(0, 0))

    def run_unprivileged(self, env=None, path=None, cwd=None):
        argv = with_usr_bin_overlay(self.bin, self.work, [
            shutil.which("setpriv"), "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
            self.control, "--input", self.input, "--admin"])
        return run(argv, env=dict({"PATH": path or "/usr/bin:/bin", "TARVIK_TEST_NO_UI": "1"}, **(env or {})),
                   cwd=cwd or self.root)

    def test_an_accepted_start_exits_zero_and_passes_the_program_input_and_admin(self):
        # The stand-in becomes the program itself, with no arguments, so that the copy ends at
        # once and relaunches nothing; what it says goes to a file of the test's.
        out = os.path.join(self.record, "elevated.out")
        self.pkexec('exec "$1" </dev/null >%s 2>&1' % out)
        code, stdout, stderr = self.run_unprivileged()
        self.assertEqual((code, stderr), (0, b""))
        self.assertEqual(stdout, b"")
        self.assertEqual(self.recorded(), [os.fsencode(self.control), b"--input",
                                           os.fsencode(self.input), b"--admin"])

        def said():
            if not os.path.exists(out):
                return None
            with open(out, "rb") as f:
                return f.read()
        # The copy is not waited for by the control: it may still be writing.
        self.assertEqual(wait_until(lambda: said() == NO_INPUT, 60) and said(), NO_INPUT)

    def test_a_copy_that_the_start_did_not_raise_stops_instead_of_relaunching(self):
        # The stand-in becomes the program as the same unprivileged user, as pkexec does (so the
        # copy's parent is the control that started it), passing the environment on, as a
        # "runas" start that does not raise it; every start is counted, and after three it
        # refuses, so that a copy that relaunches itself cannot go on without end. A host's
        # stale marker in the environment changes nothing.
        starts = os.path.join(self.record, "starts")
        out = os.path.join(self.record, "copy.out")
        path = os.path.join(self.bin, "pkexec")
        with open(path, "w") as f:
            f.write('#!/bin/sh\n'
                    'echo start >> %s\n'
                    '[ "$(%s -l < %s)" -gt 3 ] && exit 126\n'
                    'exec "$@" </dev/null >>%s 2>&1\n'
                    % (starts, shutil.which("wc"), starts, out))
        os.chmod(path, 0o755)
        code, _, stderr = self.run_unprivileged({"TARVIK_CONTROL_RELAUNCHED": "1"})
        self.assertEqual((code, stderr), (0, b""))

        def read(name):
            with open(name, "rb") as f:
                return f.read()
        # The copy is not waited for by the control. A copy that relaunched would have started
        # pkexec again before any copy wrote a word.
        self.assertTrue(wait_until(lambda: os.path.exists(out) and read(out).endswith(b"\n"), 60),
                        "the copy said nothing")
        self.assertEqual(read(out), b"the elevated copy did not get administrator rights\r\n")
        self.assertEqual(read(starts), b"start\n")

    def test_a_refused_start_exits_four_with_the_declined_text(self):
        self.pkexec("exit 126")
        code, _, stderr = self.run_unprivileged()
        self.assertEqual((code, stderr), (4, DECLINED))
        self.assertEqual(self.recorded()[1:], [b"--input", os.fsencode(self.input), b"--admin"])

    def test_what_pkexec_says_never_reaches_the_hosts_standard_error(self):
        # pkexec writes its own errors (with bare line ends) to standard error; the host reads
        # the control's one line there, and only that.
        said = 'echo "Error getting authority: Error initializing authority: Could not connect" >&2'
        for what, then, expected in [
            ("no polkit authority", "%s; exit 127" % said, (1, b"cannot start elevated process: 5\r\n")),
            ("dismissed", "%s; exit 126" % said, (4, DECLINED)),
        ]:
            with self.subTest(what):
                self.pkexec(then)
                code, _, stderr = self.run_unprivileged()
                self.assertEqual((code, stderr), expected)

    def test_without_pkexec_the_start_fails_with_file_not_found(self):
        self.no_pkexec()
        code, _, stderr = self.run_unprivileged()
        self.assertEqual((code, stderr), (1, b"cannot start elevated process: 2\r\n"))

    def test_a_pkexec_on_path_or_in_the_current_directory_is_never_run(self):
        # An empty PATH entry is the current directory; both have a pkexec that would record.
        self.no_pkexec()
        elsewhere = os.path.join(self.root, "elsewhere")
        os.mkdir(elsewhere, 0o755)
        for folder in (elsewhere, self.record):
            with open(os.path.join(folder, "pkexec"), "w") as f:
                f.write('#!/bin/sh\necho ran > %s/args\nexec "$1"\n' % self.record)
            os.chmod(os.path.join(folder, "pkexec"), 0o755)
        for what, path in [("an empty entry", ":/usr/bin:/bin"), ("a directory on PATH", elsewhere + ":/usr/bin")]:
            with self.subTest(what):
                code, _, stderr = self.run_unprivileged(path=path, cwd=self.record)
                self.assertEqual((code, stderr), (1, b"cannot start elevated process: 2\r\n"))
                self.assertFalse(os.path.exists(os.path.join(self.record, "args")))


if __name__ == "__main__":
    unittest.main()
