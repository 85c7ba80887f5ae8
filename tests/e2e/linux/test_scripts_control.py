"""scripts/control, which builds the control and runs it: a build that fails is shown and ends
with a code the control never has; one that works hands over to the control."""
import os
import shutil
import tempfile
import unittest

from support.processes import run

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD_LIMIT_S = 600
CONTROL_EXIT_CODES = {0, 1, 2, 4, 5, 6, 7}


class ScriptsControl(unittest.TestCase):
    def setUp(self):
        # A copy of the sources without any build, so the first build is made here.
        self.tree = tempfile.mkdtemp(prefix="control-script-")
        ignore = shutil.ignore_patterns("build", ".git", "__pycache__")
        for name in os.listdir(SOURCE_DIR):
            if name in ("build", ".git"):
                continue
            src = os.path.join(SOURCE_DIR, name)
            if os.path.isdir(src):
                shutil.copytree(src, os.path.join(self.tree, name), ignore=ignore)
            else:
                shutil.copy2(src, os.path.join(self.tree, name))

    def tearDown(self):
        shutil.rmtree(self.tree, ignore_errors=True)

    def script(self, *args):
        return run([os.path.join(self.tree, "scripts", "control")] + list(args),
                   env={"TARVIK_TEST_NO_UI": "1"}, limit=BUILD_LIMIT_S)

    def test_a_failed_build_is_shown_and_has_a_code_of_its_own(self):
        with open(os.path.join(self.tree, "app", "main_linux.cpp"), "a") as f:
            f.write('\n#error "a fault planted by the test"\n')
        code, out, err = self.script("--input", "/etc/hostname")
        self.assertNotIn(code, CONTROL_EXIT_CODES)
        self.assertEqual(code, 70)
        self.assertIn(b"scripts/control: building the control in ", err)
        self.assertIn(b"a fault planted by the test", err, "the build's error is not shown")
        self.assertTrue(err.endswith(b"scripts/control: the build failed (above); the control was not run\n"), err)
        self.assertEqual(out, b"")

    def test_a_build_that_works_hands_over_to_the_control(self):
        code, _, err = self.script("--input", os.path.join(self.tree, "missing"))
        self.assertEqual(code, 6)
        self.assertIn(b"scripts/control: building the control in ", err)
        self.assertTrue(err.endswith(b"the selection is not an existing regular file: " +
                                     os.path.join(self.tree, "missing").encode() + b"\r\n"), err)
        # Built once: later runs say nothing of their own.
        code, _, err = self.script("--input", os.path.join(self.tree, "missing"))
        self.assertEqual((code, err), (6, b"the selection is not an existing regular file: " +
                                       os.path.join(self.tree, "missing").encode() + b"\r\n"))


if __name__ == "__main__":
    unittest.main()
