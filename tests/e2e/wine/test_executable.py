"""The built control.exe as a file: its manifest, its icon, what it imports and its subsystem.
These need no Wine, only the Windows build, so they sit with the Wine layer."""
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import e2e_support as e2e
import pe_resources as pe

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
ICON_FILE = os.path.join(SOURCE_DIR, "resources", "control.ico")
ICON_SCRIPT = os.path.join(SOURCE_DIR, "resources", "make_icon.py")
ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 256]

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
# What a statically linked program may import: Windows itself, nothing that ships with MinGW.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "shell32.dll", "ole32.dll", "advapi32.dll",
               "comctl32.dll", "rstrtmgr.dll", "msvcrt.dll"}


def control_exe():
    return e2e.windows_program("control.exe")


def objdump_headers():
    code, out, err = e2e.run(["x86_64-w64-mingw32-objdump", "-p", control_exe()])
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


class IconScriptTest(unittest.TestCase):
    def test_make_icon_makes_the_committed_icon_again(self):
        with tempfile.TemporaryDirectory() as scratch:
            made = os.path.join(scratch, "control.ico")
            code, _, err = e2e.run([sys.executable, ICON_SCRIPT, made], limit=300)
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

    def test_is_a_gui_program(self):
        subsystem = re.search(r"^Subsystem\s+([0-9a-fA-F]+)", objdump_headers(), re.MULTILINE)
        self.assertIsNotNone(subsystem)
        self.assertEqual(int(subsystem.group(1), 16), 2)  # IMAGE_SUBSYSTEM_WINDOWS_GUI


if __name__ == "__main__":
    unittest.main()
