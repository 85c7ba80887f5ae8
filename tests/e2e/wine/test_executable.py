"""The built control.exe as a file: its manifest, its icon, what it imports and its subsystem.
These need no Wine, only the Windows build, so they sit with the Wine layer."""
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from support import processes, wine
import pe_resources as pe

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
ICON_FILE = os.path.join(SOURCE_DIR, "resources", "control.ico")
ICON_SCRIPT = os.path.join(SOURCE_DIR, "resources", "make_icon.py")
ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 256]

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
# What a statically linked program may import: Windows itself, nothing that ships with MinGW.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "shell32.dll", "ole32.dll", "advapi32.dll",
               "comctl32.dll", "rstrtmgr.dll", "msvcrt.dll"}


# The supportedOS ids of an application manifest, and the version each stands for.
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": ("Windows Vista", (6, 0, 6000)),
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": ("Windows 7", (6, 1, 7600)),
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": ("Windows 8", (6, 2, 9200)),
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": ("Windows 8.1", (6, 3, 9600)),
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": ("Windows 10", (10, 0, 10240)),
}
COMPATIBILITY_V1 = "{urn:schemas-microsoft-com:compatibility.v1}"
# Functions of the system's DLLs that came after Windows 7, with the version that brought them:
# those of the services the control uses (windows and DPI, processes and threads, files, time,
# synchronisation). An import of one stops the loader on every older Windows, before any code.
LATER_FUNCTIONS = {
    (6, 2, 9200): ["GetSystemTimePreciseAsFileTime", "CreateFile2", "CopyFile2", "GetCurrentThreadStackLimits",
                   "GetProcessMitigationPolicy", "SetProcessMitigationPolicy", "GetProcessInformation",
                   "SetProcessInformation", "WaitOnAddress", "WakeByAddressSingle", "WakeByAddressAll",
                   "GetOverlappedResultEx", "PrefetchVirtualMemory", "GetFirmwareType",
                   "SetDefaultDllDirectories", "PathCchCanonicalizeEx", "PathCchCombineEx",
                   "PathAllocCanonicalize", "GetCurrentPackageFullName", "GetPackageFamilyName"],
    (6, 3, 9600): ["SetProcessDpiAwareness", "GetProcessDpiAwareness", "GetDpiForMonitor"],
    (10, 0, 10240): ["GetSystemCpuSetInformation", "SetProcessDefaultCpuSets", "CompareObjectHandles"],
    (10, 0, 14393): ["SetThreadDpiAwarenessContext", "GetThreadDpiAwarenessContext",
                     "GetAwarenessFromDpiAwarenessContext", "AreDpiAwarenessContextsEqual",
                     "IsValidDpiAwarenessContext", "GetDpiForWindow", "GetDpiForSystem",
                     "GetSystemMetricsForDpi", "SystemParametersInfoForDpi", "AdjustWindowRectExForDpi",
                     "EnableNonClientDpiScaling", "SetThreadDescription", "GetThreadDescription"],
    (10, 0, 15063): ["SetProcessDpiAwarenessContext", "SetDialogDpiChangeBehavior",
                     "SetDialogControlDpiChangeBehavior"],
    (10, 0, 16299): ["IsWow64Process2"],
    (10, 0, 17134): ["GetDpiAwarenessContextForProcess", "GetDpiFromDpiAwarenessContext", "VirtualAlloc2",
                     "MapViewOfFile3"],
}


def imported_functions(headers):
    """(DLL, function) of every import by name in objdump -p's import tables."""
    imports, dll = [], None
    for line in headers.splitlines():
        named = re.match(r"^\s*DLL Name:\s*(\S+)\s*$", line)
        if named:
            dll = named.group(1)
            continue
        entry = re.match(r"^\s+[0-9a-fA-F]+\s+[0-9]+\s+([A-Za-z_][A-Za-z0-9_@]*)\s*$", line)
        if dll and entry:
            imports.append((dll, entry.group(1)))
    return imports


def control_exe():
    return wine.windows_program("control.exe")


def objdump_headers():
    code, out, err = processes.run(["x86_64-w64-mingw32-objdump", "-p", control_exe()])
    if code != 0:
        raise AssertionError("objdump failed: %r" % err)
    return out.decode("utf-8", errors="replace")


class ResourcesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.resources = pe.read_resources(control_exe())

    def test_manifest_runs_as_invoker_with_common_controls_6(self):
        manifests = self.resources.get(pe.RT_MANIFEST, {})
        # Resource 1 is the one the loader reads for a program.
        self.assertEqual(list(manifests), [1])
        root = ElementTree.fromstring(pe.only_language(manifests[1]))
        self.assertEqual(root.tag, ASM_V1 + "assembly")

        levels = [e for e in root.iter() if e.tag.endswith("}requestedExecutionLevel")]
        self.assertEqual(len(levels), 1)
        self.assertEqual(levels[0].get("level"), "asInvoker")
        self.assertEqual(levels[0].get("uiAccess"), "false")

        dependencies = [identity.attrib for identity in root.iterfind(
            ASM_V1 + "dependency/" + ASM_V1 + "dependentAssembly/" + ASM_V1 + "assemblyIdentity")]
        self.assertIn({"type": "win32", "name": "Microsoft.Windows.Common-Controls",
                       "version": "6.0.0.0", "processorArchitecture": "*",
                       "publicKeyToken": "6595b64144ccf1df", "language": "*"}, dependencies)

    def test_one_icon_group_of_eight_sizes_in_32_bit_colour(self):
        groups = self.resources.get(pe.RT_GROUP_ICON, {})
        self.assertEqual(len(groups), 1, "icon groups: %r" % list(groups))
        entries = pe.group_icon_entries(pe.only_language(next(iter(groups.values()))))
        self.assertEqual(sorted(e["width"] for e in entries), ICON_SIZES)
        icons = self.resources.get(pe.RT_ICON, {})
        for entry in entries:
            with self.subTest(size=entry["width"]):
                self.assertEqual(entry["height"], entry["width"])
                self.assertEqual((entry["bits"], entry["planes"], entry["colours"]), (32, 1, 0))
                # The group points at an icon that exists and is what the group says it is.
                image = pe.only_language(icons[entry["id"]])
                self.assertEqual(len(image), entry["size"])
                kind, width, height, bits = pe.image_format(image)
                self.assertEqual((width, height, bits), (entry["width"], entry["width"], 32))

    def test_the_icons_are_those_of_resources_control_ico(self):
        with open(ICON_FILE, "rb") as f:
            committed = {width: image for width, _, _, image in pe.icon_file_images(f.read())}
        icons = self.resources[pe.RT_ICON]
        group = pe.only_language(next(iter(self.resources[pe.RT_GROUP_ICON].values())))
        embedded = {e["width"]: pe.only_language(icons[e["id"]])
                    for e in pe.group_icon_entries(group)}
        self.assertEqual(sorted(committed), ICON_SIZES)
        for size in ICON_SIZES:
            with self.subTest(size=size):
                self.assertEqual(embedded[size], committed[size])


def build_version():
    """CONTROL_VERSION of the Windows build whose programs the tests read."""
    with open(os.path.join(os.environ["CONTROL_WINDOWS_BUILD_DIR"], "CMakeCache.txt")) as f:
        return re.search(r"^CONTROL_VERSION:STRING=(.*)$", f.read(), re.MULTILINE).group(1)


class VersionTest(unittest.TestCase):
    def test_the_version_resource_names_the_program_and_the_builds_version(self):
        version = build_version()
        numbers = tuple(int(n) for n in version.split(".")) + (0,)
        info = pe.version_info(pe.only_language(pe.read_resources(control_exe())[pe.RT_VERSION][1]))
        self.assertEqual((info["file"], info["product"]), (numbers, numbers))
        self.assertEqual(info["translations"], [(0x409, 1200)])  # US English, Unicode
        self.assertEqual(info["strings"], {"040904B0": {
            "CompanyName": "Tarvik", "FileDescription": "Tarvik Control", "FileVersion": version,
            "InternalName": "control", "OriginalFilename": "control.exe", "ProductName": "Tarvik Control",
            "ProductVersion": version}})

    def test_cmake_d_sets_the_one_version_of_the_resource_the_installer_and_the_deb(self):
        with tempfile.TemporaryDirectory() as scratch:
            def configure(name, version, *options):
                return processes.run(["cmake", "-S", SOURCE_DIR, "-B", os.path.join(scratch, name), "-G", "Ninja",
                                      "-DCONTROL_TESTS=OFF", "-DCONTROL_VERSION=" + version] + list(options), limit=300)

            def read(*parts):
                with open(os.path.join(scratch, *parts)) as f:
                    return f.read()

            toolchain = os.path.join(SOURCE_DIR, "cmake", "mingw-w64-x86_64.cmake")
            code, _, err = configure("windows", "2.3.40", "--toolchain", toolchain)
            self.assertEqual(code, 0, err)
            header = read("windows", "generated", "control_version.h")
            for line in ("#define CONTROL_VERSION_MAJOR 2\n", "#define CONTROL_VERSION_MINOR 3\n",
                         "#define CONTROL_VERSION_PATCH 40\n", '#define CONTROL_VERSION_TEXT "2.3.40"\n'):
                self.assertIn(line, header)
            installer = re.findall(r"-D Version=(\S+) -o", read("windows", "build.ninja"))
            self.assertEqual(installer, ["2.3.40"])
            self.assertIn('set(CPACK_PACKAGE_VERSION "2.3.40")', read("windows", "CPackConfig.cmake"))

            code, _, err = configure("linux", "2.3.40")
            self.assertEqual(code, 0, err)
            self.assertIn('set(CPACK_PACKAGE_VERSION "2.3.40")', read("linux", "CPackConfig.cmake"))

            # What Windows Installer cannot hold is refused before anything is built.
            for bad in ("1.256.0", "1.2.65536", "1.2", "1.2.3.4", "01.2.3"):
                with self.subTest(version=bad):
                    code, _, err = configure("bad", bad)
                    self.assertNotEqual(code, 0)
                    self.assertIn(b"CONTROL_VERSION must be major.minor.patch", err)


class IconScriptTest(unittest.TestCase):
    def test_make_icon_makes_the_committed_icon_again(self):
        with tempfile.TemporaryDirectory() as scratch:
            made = os.path.join(scratch, "control.ico")
            code, _, err = processes.run([sys.executable, ICON_SCRIPT, made], limit=300)
            self.assertEqual(code, 0, err)
            with open(made, "rb") as f:
                fresh = f.read()
        with open(ICON_FILE, "rb") as f:
            self.assertTrue(fresh == f.read(),
                            "resources/control.ico is not what make_icon.py draws: run it again")

    def test_every_image_has_transparent_corners_and_an_opaque_lock(self):
        # What the drawing promises at every size: a shape on a clear background, not a square.
        with open(ICON_FILE, "rb") as f:
            images = pe.icon_file_images(f.read())
        for width, height, _, image in images:
            with self.subTest(size=width):
                alpha = pe.alpha_channel(image)  # rows top first
                self.assertEqual(alpha[0][0], 0)
                self.assertEqual(alpha[0][width - 1], 0)
                self.assertEqual(alpha[height - 1][0], 0)
                # Inside the padlock's body, lower right.
                self.assertEqual(alpha[round(height * 0.85)][round(width * 0.6)], 255)


class LinkageTest(unittest.TestCase):
    def test_imports_only_system_dlls(self):
        imported = re.findall(r"^\s*DLL Name:\s*(\S+)\s*$", objdump_headers(), re.MULTILINE)
        self.assertIn("kernel32.dll", [name.lower() for name in imported])
        for name in imported:
            with self.subTest(dll=name):
                lower = name.lower()
                self.assertTrue(lower in SYSTEM_DLLS or lower.startswith("api-ms-win-"),
                                "control.exe needs %s, which Windows does not have" % name)

    def test_imports_nothing_newer_than_the_oldest_windows_of_the_manifest(self):
        manifest = ElementTree.fromstring(pe.only_language(pe.read_resources(control_exe())[pe.RT_MANIFEST][1]))
        declared = [e.get("Id").lower() for e in manifest.iter(COMPATIBILITY_V1 + "supportedOS")]
        self.assertTrue(declared, "the manifest names no supported version of Windows")
        for guid in declared:
            self.assertIn(guid, SUPPORTED_OS)
        oldest_name, oldest = min((SUPPORTED_OS[g] for g in declared), key=lambda named: named[1])
        self.assertEqual(oldest_name, "Windows 7")  # what the installer's Windows Installer 5.0 needs too

        imports = imported_functions(objdump_headers())
        names = {name for _, name in imports}
        self.assertIn("GetProcAddress", names)  # the table was read
        self.assertIn("TaskDialogIndirect", names)
        too_new = sorted("%s!%s (%d.%d.%d)" % ((dll, name) + version)
                         for version, functions in LATER_FUNCTIONS.items() if version > oldest
                         for dll, name in imports if name in functions)
        self.assertEqual(too_new, [], "control.exe would not load on %s" % oldest_name)

    def test_is_a_gui_program(self):
        subsystem = re.search(r"^Subsystem\s+([0-9a-fA-F]+)", objdump_headers(), re.MULTILINE)
        self.assertIsNotNone(subsystem)
        self.assertEqual(int(subsystem.group(1), 16), 2)  # IMAGE_SUBSYSTEM_WINDOWS_GUI


if __name__ == "__main__":
    unittest.main()
