"""The Windows installer under Wine: msiexec puts control.exe under Program Files and the Explorer
verb on every file; the verb's command, started as Explorer starts it, reaches the control with the
file's path; the uninstall takes both away; a reinstall, a rebuild of the same version and an
upgrade leave one product. Other Wine tests share the prefix, so every product of ours is
uninstalled again after each test."""
import glob
import json
import os
import re
import shutil
import tempfile
import unittest

import e2e_support as e2e

NO_UI = {"TARVIK_TEST_NO_UI": "1"}
PRODUCT = "Tarvik Control"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
INSTALLER_PRODUCTS = r"HKLM\Software\Classes\Installer\Products"
VERB = r"HKLM\Software\Classes\*\shell\TarvikControl.WhoIsLocking"
VERB_AS_EXPLORER_READS_IT = r"HKCR\*\shell\TarvikControl.WhoIsLocking"
PROGRAM = r"C:\Program Files\Tarvik Control\control.exe"
COMMAND = '"%s" --input "%%1"' % PROGRAM
# msiexec's 1603 (the install failed), as a Linux exit status keeps it: its low byte.
INSTALL_FAILED = 1603 & 0xFF
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
PACK_LIMIT_S = 120


def reg_query(key):
    """`reg query KEY /s` as {subkey: {value name: (type, data)}}; None when the key is missing."""
    code, out, _ = e2e.run_wine("reg", ["query", key, "/s"])
    if code != 0:
        return None
    keys, current = {}, None
    for line in out.decode(e2e.WINE_ANSI_CODE_PAGE, errors="replace").splitlines():
        if line.startswith("HKEY_"):
            current = keys.setdefault(line.strip(), {})
        elif line.startswith("    ") and current is not None:
            name, kind, data = (line[4:].split("    ", 2) + ["", ""])[:3]
            current[name] = (kind, data)
    return keys


def products():
    """Our entries under Add/Remove Programs: {product code: DisplayVersion}."""
    found = {}
    for key, values in (reg_query(UNINSTALL) or {}).items():
        if values.get("DisplayName", (None, None))[1] == PRODUCT:
            found[key.rsplit("\\", 1)[1]] = values.get("DisplayVersion", ("", ""))[1]
    return found


def msiexec(*args):
    code, _, err = e2e.run_wine("msiexec", list(args) + ["/qn"], limit=PACK_LIMIT_S)
    return code, err


def uninstall_all():
    for code in products():
        msiexec("/x", code)


def program_files():
    return os.path.join(e2e.wine_prefix(), "drive_c", "Program Files")


class MsiPackage(e2e.WineTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        build = os.environ["CONTROL_WINDOWS_BUILD_DIR"]
        found = glob.glob(os.path.join(build, "tarvik-control-*-windows-x64.msi"))
        if len(found) != 1:
            raise RuntimeError("no single installer in %s (build the msi target): %r" % (build, found))
        cls.msi = found[0]
        cls.version = re.match(r"tarvik-control-(.+)-windows-x64\.msi$", os.path.basename(cls.msi)).group(1)
        cls.stage = os.path.join(build, "msi")
        cls.out = tempfile.mkdtemp(prefix="control-msi-")
        # The same source makes an older version and a second build of this one, which has a
        # product code of its own, as the build gives every package.
        cls.older = cls.pack("0.0.1", "older.msi")
        cls.rebuilt = cls.pack(cls.version, "rebuilt.msi")
        uninstall_all()  # what a run that was cut off left behind

    @classmethod
    def pack(cls, version, name):
        path = os.path.join(cls.out, name)
        code, out, err = e2e.run(["wixl", "-a", "x64", "-D", "Version=" + version, "-o", path,
                                  os.path.join(SOURCE_DIR, "resources", "windows", "control.wxs")],
                                 cwd=cls.stage, limit=PACK_LIMIT_S)
        if code != 0:
            raise RuntimeError("wixl failed: %s%s" % (out.decode(), err.decode()))
        return path

    @classmethod
    def tearDownClass(cls):
        try:
            uninstall_all()
            shutil.rmtree(cls.out, ignore_errors=True)
        finally:
            super().tearDownClass()

    def setUp(self):
        self.addCleanup(uninstall_all)

    def install(self, msi=None):
        code, err = msiexec("/i", msi or self.msi)
        self.assertEqual(code, 0, err)

    def assert_verb_installed(self):
        for key in (VERB, VERB_AS_EXPLORER_READS_IT):
            keys = reg_query(key)
            self.assertIsNotNone(keys, key)
            root = key.replace("HKLM", "HKEY_LOCAL_MACHINE").replace("HKCR", "HKEY_CLASSES_ROOT")
            self.assertEqual(keys, {
                root: {"(Default)": ("REG_SZ", "Who is locking this file?"),
                       "Icon": ("REG_SZ", PROGRAM + ",0")},
                root + "\\command": {"(Default)": ("REG_SZ", COMMAND)},
            })

    def assert_one_program(self):
        self.assertEqual(os.listdir(os.path.join(program_files(), PRODUCT)), ["control.exe"])
        with open(os.path.join(program_files(), PRODUCT, "control.exe"), "rb") as f:
            installed = f.read()
        with open(os.path.join(self.stage, "control.exe"), "rb") as f:
            self.assertEqual(installed, f.read())
        # A 32-bit package would have gone to the other folder.
        self.assertFalse(os.path.exists(os.path.join(e2e.wine_prefix(), "drive_c",
                                                     "Program Files (x86)", PRODUCT)))

    def test_install_puts_the_program_the_verb_and_the_entry_in_place(self):
        self.install()
        self.assert_one_program()
        self.assert_verb_installed()

        [(code, version)] = products().items()
        self.assertEqual(version, self.version)
        entry = reg_query(UNINSTALL + "\\" + code)[
            "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + code]
        self.assertEqual(entry["Publisher"], ("REG_SZ", "Tarvik"))
        self.assertEqual(entry["UninstallString"], ("REG_EXPAND_SZ", "MsiExec.exe /X" + code))
        # Registered for the machine (a per-user install registers under HKCU), with our icon.
        registered = [v for v in (reg_query(INSTALLER_PRODUCTS) or {}).values()
                      if v.get("ProductName") == ("REG_SZ", PRODUCT)]
        self.assertEqual(len(registered), 1)
        kind, icon = registered[0]["ProductIcon"]
        self.assertTrue(icon.startswith("C:\\windows\\Installer\\" + code + "\\"), icon)
        icon_path = os.path.join(e2e.wine_prefix(), "drive_c", *icon[3:].split("\\"))
        with open(icon_path, "rb") as f, open(os.path.join(SOURCE_DIR, "resources", "control.ico"), "rb") as g:
            self.assertEqual(f.read(), g.read())

    def test_the_verb_command_reaches_the_control_with_the_files_path(self):
        self.install()
        command = reg_query(VERB_AS_EXPLORER_READS_IT + "\\command")
        [(_, values)] = command.items()
        command = values["(Default)"][1]
        folder = tempfile.mkdtemp(prefix="verb test ", dir=os.path.join(e2e.wine_prefix(), "drive_c"))
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        windows_folder = "C:\\" + os.path.basename(folder)
        not_a_file = "the selection is not an existing regular file: "
        for name in ("a file with spaces.txt", "100% & (copy) ü  two spaces.txt"):
            with open(os.path.join(folder, name), "w") as f:
                f.write("held\n")
            cases = [
                # (the file Explorer names, the control's exit code, its standard error)
                (windows_folder + "\\" + name, 0, b""),
                (windows_folder + "\\no " + name, 6,
                 (not_a_file + windows_folder + "\\no " + name).encode(e2e.WINE_ANSI_CODE_PAGE) + b"\r\n"),
            ]
            for path, exit_code, err in cases:
                with self.subTest(path=path):
                    code, out, launcher_err = e2e.run_wine(e2e.windows_program("verb_launcher.exe"),
                                                           [command.replace("%1", path)], env=NO_UI)
                    self.assertEqual(code, 0, launcher_err)
                    run = json.loads(out.decode("ascii"))
                    self.assertEqual(run["arguments"], [PROGRAM, "--input", path])
                    self.assertEqual((run["exitCode"], launcher_err), (exit_code, err))

    def test_uninstall_removes_the_program_the_verb_and_the_entry(self):
        self.install()
        code, err = msiexec("/x", self.msi)
        self.assertEqual(code, 0, err)
        self.assertFalse(os.path.exists(os.path.join(program_files(), PRODUCT)))
        self.assertIsNone(reg_query(VERB))
        self.assertIsNone(reg_query(VERB_AS_EXPLORER_READS_IT))
        self.assertEqual(products(), {})
        self.assertFalse(any(v.get("ProductName") == ("REG_SZ", PRODUCT)
                             for v in (reg_query(INSTALLER_PRODUCTS) or {}).values()))

    def test_reinstalls_and_upgrades_leave_one_product(self):
        cases = [
            # (packages installed one after the other: name, msiexec's exit code)
            [("current", 0), ("current", 0)],
            [("current", 0), ("rebuilt", 0)],
            [("older", 0), ("current", 0)],
            [("current", 0), ("older", INSTALL_FAILED)],  # no downgrade
        ]
        packages = {"current": self.msi, "rebuilt": self.rebuilt, "older": self.older}
        for steps in cases:
            with self.subTest(steps=steps):
                uninstall_all()
                self.assertEqual(products(), {})
                for name, expected in steps:
                    code, err = msiexec("/i", packages[name])
                    self.assertEqual(code, expected, (name, err))
                self.assertEqual(list(products().values()), [self.version])
                self.assert_one_program()
                self.assert_verb_installed()


if __name__ == "__main__":
    unittest.main()
