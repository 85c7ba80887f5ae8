"""--admin in a process without root: the control starts its elevated copy through the pkexec
that it finds on PATH. It runs here as an unprivileged user (nobody, when the test runs as root)
with a pkexec stand-in of the test's own, or none."""
import os
import shutil
import tempfile
import unittest

from e2e_support import control_bin, run, wait_until

NOBODY = 65534
DECLINED = (b"No elevated query was performed, so no report was shown and nothing was "
            b"queried.\r\n")
# What the elevated copy says when it is started with no arguments, as the stand-in does.
NO_INPUT = b"--input <file> is required\r\n"


class ElevatedRelaunch(unittest.TestCase):
    def setUp(self):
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
        self.bin = os.path.join(self.root, "bin")
        os.mkdir(self.bin, 0o755)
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

    def run_unprivileged(self, env=None):
        argv = [self.control, "--input", self.input, "--admin"]
        if os.geteuid() == 0:
            argv = [shutil.which("setpriv"), "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                    "--clear-groups"] + argv
        return run(argv, env=dict({"PATH": self.bin, "TARVIK_TEST_NO_UI": "1"}, **(env or {})),
                   cwd=self.root)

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

    def test_without_pkexec_the_start_fails_with_file_not_found(self):
        code, _, stderr = self.run_unprivileged()
        self.assertEqual((code, stderr), (1, b"cannot start elevated process: 2\r\n"))


if __name__ == "__main__":
    unittest.main()
