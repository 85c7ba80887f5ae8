"""The Windows installer: its tables (upgrade bounds, the removal of older versions inside the
transaction, the program's file version), and under Wine: msiexec puts control.exe under Program
Files and the two Explorer verbs on every file; the verbs' commands, started as Explorer starts
them, reach the control with the file's path; the uninstall takes both away; a reinstall and an
upgrade leave one product, a rebuild of the same version and a downgrade are refused; a signed
installer puts the signed program in place. Other Wine tests share the prefix, so every product of
ours is uninstalled again after each test."""
import glob
import json
import os
import re
import shutil
import tempfile
import unittest

from support import processes, signing, wine
import pe_resources as pe

NO_UI = {"TARVIK_TEST_NO_UI": "1"}
PRODUCT = "Tarvik Control"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
INSTALLER_PRODUCTS = r"HKLM\Software\Classes\Installer\Products"
PROGRAM = r"C:\Program Files\Tarvik Control\control.exe"
# (verb key, its text, what it adds to the command, its own values)
VERBS = [
    ("TarvikControl.WhoIsLocking", "Who is locking this file?", "", {}),
    ("TarvikControl.WhoIsLockingAdmin", "Who is locking this file? (administrator)", " --admin",
     {"HasLUAShield": ("REG_SZ", "")}),
]
# Each verb: for one selected file, and not for a shortcut itself.
VERB_VALUES = {"MultiSelectModel": ("REG_SZ", "Single"),
               "AppliesTo": ("REG_SZ", 'System.FileExtension:<>".lnk"')}
UPGRADE_CODE = "{7C1F4E3A-52B8-4D6E-9A0F-3B2D8E61C5A4}"
HOMEPAGE = "https://tarvik.example/control"
# msiexec's 1603 (the install failed), as a Linux exit status keeps it: its low byte.
INSTALL_FAILED = 1603 & 0xFF
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
PACK_LIMIT_S = 120


def reg_query(key):
    """`reg query KEY /s` as {subkey: {value name: (type, data)}}; None when the key is missing."""
    code, out, _ = wine.run_wine("reg", ["query", key, "/s"])
    if code != 0:
        return None
    keys, current = {}, None
    for line in out.decode(wine.WINE_ANSI_CODE_PAGE, errors="replace").splitlines():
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
    code, _, err = wine.run_wine("msiexec", list(args) + ["/qn"], limit=PACK_LIMIT_S)
    return code, err


def uninstall_all():
    for code in products():
        msiexec("/x", code)


def msi_table(msi, table):
    """The rows of one table of a package (msitools' msiinfo), each a dict by column name."""
    code, out, err = processes.run(["msiinfo", "export", msi, table])
    if code != 0:
        raise AssertionError("msiinfo export %s failed: %r" % (table, err))
    lines = out.decode("utf-8").split("\r\n" if b"\r\n" in out else "\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def program_files():
    return os.path.join(wine.wine_prefix(), "drive_c", "Program Files")


class MsiPackage(wine.WineTestCase):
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
        """The package of that version, made as msi.cmake makes it."""
        path = os.path.join(cls.out, name)
        wxs = os.path.join(SOURCE_DIR, "resources", "windows", "control.wxs")
        for argv in (["wixl", "-a", "x64", "-D", "Version=" + version, "-o", path, wxs],
                     ["cmake", "-DMSIBUILD=msibuild", "-DMSI=" + path, "-DWXS=" + wxs, "-DVERSION=" + version,
                      "-P", os.path.join(SOURCE_DIR, "cmake", "msi_finish.cmake")]):
            code, out, err = processes.run(argv, cwd=cls.stage, limit=PACK_LIMIT_S)
            if code != 0:
                raise RuntimeError("%s failed: %s%s" % (argv[0], out.decode(), err.decode()))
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
        for verb, text, arguments, own in VERBS:
            for classes in (r"HKLM\Software\Classes", "HKCR"):  # as written, and as Explorer reads it
                key = classes + "\\*\\shell\\" + verb
                with self.subTest(key=key):
                    keys = reg_query(key)
                    self.assertIsNotNone(keys, key)
                    root = key.replace("HKLM", "HKEY_LOCAL_MACHINE").replace("HKCR", "HKEY_CLASSES_ROOT")
                    self.assertEqual(keys, {
                        root: dict({"(Default)": ("REG_SZ", text), "Icon": ("REG_SZ", PROGRAM + ",0")},
                                   **VERB_VALUES, **own),
                        root + "\\command": {"(Default)": ("REG_SZ", '"%s" --input "%%1"%s' % (PROGRAM, arguments))},
                    })

    def assert_no_verb(self):
        for verb, _, _, _ in VERBS:
            self.assertIsNone(reg_query(r"HKLM\Software\Classes\*\shell" + "\\" + verb))
            self.assertIsNone(reg_query("HKCR\\*\\shell\\" + verb))

    def assert_one_program(self):
        self.assertEqual(os.listdir(os.path.join(program_files(), PRODUCT)), ["control.exe"])
        with open(os.path.join(program_files(), PRODUCT, "control.exe"), "rb") as f:
            installed = f.read()
        with open(os.path.join(self.stage, "control.exe"), "rb") as f:
            self.assertEqual(installed, f.read())
        # A 32-bit package would have gone to the other folder.
        self.assertFalse(os.path.exists(os.path.join(wine.wine_prefix(), "drive_c",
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
        self.assertEqual(entry["InstallLocation"], ("REG_SZ", "C:\\Program Files\\Tarvik Control\\"))
        self.assertEqual(entry["URLInfoAbout"], ("REG_SZ", HOMEPAGE))
        self.assertEqual(entry["HelpLink"], ("REG_SZ", HOMEPAGE + "/help"))
        self.assertEqual(entry["UninstallString"], ("REG_EXPAND_SZ", "MsiExec.exe /X" + code))
        # Registered for the machine (a per-user install registers under HKCU), with our icon.
        registered = [v for v in (reg_query(INSTALLER_PRODUCTS) or {}).values()
                      if v.get("ProductName") == ("REG_SZ", PRODUCT)]
        self.assertEqual(len(registered), 1)
        kind, icon = registered[0]["ProductIcon"]
        self.assertTrue(icon.startswith("C:\\windows\\Installer\\" + code + "\\"), icon)
        icon_path = os.path.join(wine.wine_prefix(), "drive_c", *icon[3:].split("\\"))
        with open(icon_path, "rb") as f, open(os.path.join(SOURCE_DIR, "resources", "control.ico"), "rb") as g:
            self.assertEqual(f.read(), g.read())

    def test_a_signed_installer_puts_the_signed_program_in_place(self):
        # scripts/test signs the Windows build with a throwaway certificate; Windows Installer
        # copies the program as it was signed.
        root = signing.root_of_build(os.environ["CONTROL_WINDOWS_BUILD_DIR"])
        if root is None:
            self.skipTest("the Windows build was given no throwaway certificate")
        ok, words = signing.verify(self.msi, root)
        self.assertTrue(ok, words)
        self.install()
        ok, words = signing.verify(os.path.join(program_files(), PRODUCT, "control.exe"), root)
        self.assertTrue(ok, words)

    def test_the_verb_commands_reach_the_control_with_the_files_path(self):
        self.install()
        for verb, _, arguments, _ in VERBS:
            [(_, values)] = reg_query("HKCR\\*\\shell\\" + verb + "\\command").items()
            with self.subTest(verb=verb):
                self.run_verb(values["(Default)"][1], arguments.split())

    def run_verb(self, command, arguments):
        # Wine runs every program elevated, so the administrator's verb runs the query itself.
        folder = tempfile.mkdtemp(prefix="verb test ", dir=os.path.join(wine.wine_prefix(), "drive_c"))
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
                 (not_a_file + windows_folder + "\\no " + name).encode(wine.WINE_ANSI_CODE_PAGE) + b"\r\n"),
            ]
            for path, exit_code, err in cases:
                with self.subTest(path=path):
                    code, out, launcher_err = wine.run_wine(wine.windows_program("verb_launcher.exe"),
                                                            [command.replace("%1", path)], env=NO_UI)
                    self.assertEqual(code, 0, launcher_err)
                    run = json.loads(out.decode("ascii"))
                    self.assertEqual(run["arguments"], [PROGRAM, "--input", path] + arguments)
                    self.assertEqual((run["exitCode"], launcher_err), (exit_code, err))

    def test_uninstall_removes_the_program_the_verb_and_the_entry(self):
        self.install()
        code, err = msiexec("/x", self.msi)
        self.assertEqual(code, 0, err)
        self.assertFalse(os.path.exists(os.path.join(program_files(), PRODUCT)))
        self.assert_no_verb()
        self.assertEqual(products(), {})
        self.assertFalse(any(v.get("ProductName") == ("REG_SZ", PRODUCT)
                             for v in (reg_query(INSTALLER_PRODUCTS) or {}).values()))

    def test_reinstalls_and_upgrades_leave_one_product(self):
        cases = [
            # (packages installed one after the other: name, msiexec's exit code)
            [("current", 0), ("current", 0)],
            # Another build of the same version would stand beside it: refused.
            [("current", 0), ("rebuilt", INSTALL_FAILED)],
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

    def test_the_tables_bound_the_upgrade_and_carry_the_file_version(self):
        upgrade = {row["ActionProperty"]: row for row in msi_table(self.msi, "Upgrade")}
        only_detect, include_minimum, include_maximum = 2, 256, 512
        self.assertEqual({name: (row["UpgradeCode"], row["VersionMin"], row["VersionMax"], int(row["Attributes"]))
                          for name, row in upgrade.items()}, {
            # Removed: every older version, this one not included.
            "OLDER_VERSION_FOUND": (UPGRADE_CODE, "0.0.0", self.version, include_minimum),
            "SAME_VERSION_FOUND": (UPGRADE_CODE, self.version, self.version,
                                   only_detect | include_minimum | include_maximum),
            "NEWER_VERSION_FOUND": (UPGRADE_CODE, self.version, "", only_detect),
        })
        sequence = {row["Action"]: int(row["Sequence"]) for row in msi_table(self.msi, "InstallExecuteSequence")}
        # Inside the transaction, so that a failure rolls the removal back. (Wine's msiexec
        # rolls back neither place, so only the table can show it.)
        self.assertLess(sequence["InstallInitialize"], sequence["RemoveExistingProducts"])
        self.assertLess(sequence["RemoveExistingProducts"], sequence["InstallFinalize"])
        # The install location is known once the costing has resolved the folder, before the
        # product is registered.
        self.assertLess(sequence["CostFinalize"], sequence["SetInstallLocation"])
        self.assertLess(sequence["SetInstallLocation"], sequence["RegisterProduct"])

        info = pe.version_info(pe.only_language(
            pe.read_resources(os.path.join(self.stage, "control.exe"))[pe.RT_VERSION][1]))
        [program] = msi_table(self.msi, "File")
        self.assertEqual((program["File"], program["Version"], program["Language"]),
                         ("control.exe", ".".join(str(n) for n in info["file"]), "1033"))
        self.assertEqual(program["Version"], self.version + ".0")


if __name__ == "__main__":
    unittest.main()
