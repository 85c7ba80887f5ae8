"""The Windows package: CPack's .zip of the Windows build holds control.exe and the readme and
nothing else, and the control.exe in it (stripped) still carries its manifest and icon and runs."""
import os
import shutil
import tempfile
import unittest
import zipfile

from support import processes, wine
import pe_resources as pe

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
PACK_LIMIT_S = 300


class ZipPackage(wine.WineTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.out = tempfile.mkdtemp(prefix="control-zip-")
        build = os.environ["CONTROL_WINDOWS_BUILD_DIR"]
        code, out, err = processes.run(["cpack", "-G", "ZIP", "-B", cls.out], cwd=build, limit=PACK_LIMIT_S)
        if code != 0:
            raise RuntimeError("cpack failed: %s%s" % (out.decode(), err.decode()))
        [name] = [n for n in os.listdir(cls.out) if n.endswith(".zip")]
        cls.zip = os.path.join(cls.out, name)
        cls.unpacked = os.path.join(cls.out, "unpacked")
        with zipfile.ZipFile(cls.zip) as z:
            cls.names = sorted(z.namelist())
            z.extractall(cls.unpacked)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.out, ignore_errors=True)

    def test_holds_the_program_and_the_readme(self):
        top = os.path.splitext(os.path.basename(self.zip))[0]
        self.assertEqual(self.names, [top + "/README.txt", top + "/control.exe"])
        with open(os.path.join(self.unpacked, top, "README.txt"), "rb") as f:
            readme = f.read()
        with open(os.path.join(SOURCE_DIR, "resources", "windows", "README.txt"), "rb") as f:
            self.assertEqual(readme, f.read())
        # Notepad of old shows a bare line feed as nothing: every line ends in CR LF.
        self.assertEqual(readme.count(b"\n"), readme.count(b"\r\n"))
        self.assertIn(b"control.exe --input <file> [--admin]", readme)

    def test_packed_program_keeps_its_resources_and_runs(self):
        exe = os.path.join(self.unpacked, os.path.splitext(os.path.basename(self.zip))[0], "control.exe")
        resources = pe.read_resources(exe)
        self.assertEqual(list(resources.get(pe.RT_MANIFEST, {})), [1])
        self.assertEqual(len(resources.get(pe.RT_GROUP_ICON, {})), 1)
        code, _, err = wine.run_wine(exe, ["--input", "C:\\no such file.txt"],
                                     env={"TARVIK_TEST_NO_UI": "1"})
        self.assertEqual(code, 6)
        self.assertEqual(err, b"the selection is not an existing regular file: C:\\no such file.txt\r\n")


if __name__ == "__main__":
    unittest.main()
