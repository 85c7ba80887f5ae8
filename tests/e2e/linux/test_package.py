"""The Debian package: built by CPack from a release build of the sources, checked by lintian,
its dependencies held against the libraries the program really needs, installed with dpkg into
a throwaway root and run from there; the file-manager actions hand any file name over as one
argument."""
import configparser
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

from support.processes import STEP_LIMIT_S, run, start_process, wait_until
from support.terminal import Terminal

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD_LIMIT_S = 600
PACKAGE = "tarvik-control"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

# Names that a shell string would split, expand or run; each must arrive as one argument.
ODD_NAMES = [
    "two words.txt",
    "it's \"quoted\".txt",
    "$(touch pwned) `id` ;&|.txt",
    "--admin",
    "-x",
    "tab\there and\nnewline.txt",
    "caf\u00e9 \u2603.txt",
]

# A control stand-in that records its arguments, one JSON list per call.
RECORDER = r'''#!/usr/bin/env python3
import json, os, sys
with open(os.environ["RECORD_TO"], "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\n")
sys.exit(int(os.environ.get("RECORD_EXIT", "0")))
'''


def desktop_entry(path):
    parser = configparser.RawConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path)
    return parser


# Loads the Nautilus extension (argv[1]) as python3-nautilus does and hands it selections as
# Nautilus would: one file of each name given after the folder (argv[2]), each item activated, and
# what gets no item. Writes what it found as JSON to standard error.
NAUTILUS_SELECTIONS = r'''
import importlib.util, json, sys
import gi
gi.require_version("Nautilus", "4.0")
from gi.repository import Gio, Nautilus

class Selected:
    """A file as Nautilus hands it to an extension (Nautilus.FileInfo)."""
    def __init__(self, uri, directory=False):
        self.location, self.directory = Gio.File.new_for_uri(uri), directory
    def get_uri_scheme(self):
        return self.location.get_uri_scheme()
    def is_directory(self):
        return self.directory
    def get_location(self):
        return self.location

from gi.repository import GLib
spawned = []
real_spawn = GLib.spawn_async
def spawn_async(argv, *args, **kwargs):
    spawned.append(list(argv))
    return real_spawn(argv, *args, **kwargs)
GLib.spawn_async = spawn_async

spec = importlib.util.spec_from_file_location("extension", sys.argv[1])
extension = importlib.util.module_from_spec(spec)
spec.loader.exec_module(extension)
providers = [v for v in vars(extension).values() if isinstance(v, type) and issubclass(v, Nautilus.MenuProvider)]
assert len(providers) == 1, providers
provider = providers[0]()
one = lambda path: Selected(Gio.File.new_for_path(path).get_uri())
found = {"one file": None, "no item": {}, "spawned": spawned}
for path in sys.argv[3:]:
    items = provider.get_file_items([one(path)])
    found["one file"] = [[i.props.name, i.props.label, i.props.icon] for i in items]
    for item in items:
        item.activate()
folder = sys.argv[2] + "/a folder"
selections = {"two files": [one(sys.argv[3]), one(sys.argv[4])],
              "a folder": [Selected(Gio.File.new_for_path(folder).get_uri(), True)],
              "a remote file": [Selected("sftp://host/home/user/report.ods")], "nothing": []}
for what, files in selections.items():
    found["no item"][what] = [i.props.label for i in provider.get_file_items(files)]
assert provider.get_background_items(one(folder)) == []
print(json.dumps(found), file=sys.stderr)
'''


def control_fields(deb):
    code, out, err = run(["dpkg-deb", "-f", deb])
    assert code == 0, err
    fields = {}
    key = None
    for line in out.decode().splitlines():
        if line.startswith(" ") and key:
            fields[key] += "\n" + line
        else:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def relations(field):
    """A Depends-style field as a list of alternatives, each a list of (package, version)."""
    result = []
    for group in filter(None, (g.strip() for g in field.split(","))):
        alternatives = []
        for alt in group.split("|"):
            m = re.fullmatch(r"\s*([a-z0-9.+-]+)(?::\w+)?\s*(?:\(([^)]*)\))?\s*", alt)
            assert m, "unreadable relation %r" % alt
            alternatives.append((m.group(1), m.group(2)))
        result.append(alternatives)
    return result


def needed_libraries(binary):
    code, out, err = run(["readelf", "-d", binary])
    assert code == 0, err
    return re.findall(rb"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def package_of_library(soname):
    """The installed package that ships the library the dynamic linker finds for soname."""
    code, out, _ = run(["ldconfig", "-p"])
    path = None
    for line in out.splitlines():
        m = re.match(rb"\s*(\S+) \(([^)]*)\) => (\S+)", line)
        if m and m.group(1) == soname and b"x86-64" in m.group(2):
            path = m.group(3).decode()
            break
    assert path, "the linker does not know %r" % soname
    code, out, err = run(["dpkg-query", "-S", os.path.realpath(path)])
    if code != 0:  # a path through a merged /usr link is registered under the other name
        code, out, err = run(["dpkg-query", "-S", path])
    assert code == 0, err
    return out.decode().split(":")[0]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def dpkg_in(root):
    """dpkg working on a root of our own: its own database, nothing of the machine's touched.
    The dependencies are the machine's, so dpkg is told not to look for them in the empty root
    (a test holds them against the machine). Every path is installed, even where the machine's
    dpkg settings leave out docs and manual pages, as slim container images do."""
    return ["dpkg", "--root=" + root, "--log=" + os.path.join(root, "dpkg.log"), "--force-depends",
            "--force-script-chrootless", "--no-triggers", "--path-include=/*"]


def install_into(root, deb):
    for sub in ("var/lib/dpkg/updates", "var/lib/dpkg/info", "var/lib/dpkg/triggers"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    for name in ("status", "available"):
        open(os.path.join(root, "var/lib/dpkg", name), "a").close()
    code, out, err = run(dpkg_in(root) + ["-i", deb], limit=BUILD_LIMIT_S)
    if code != 0:
        raise RuntimeError("dpkg -i failed: %s%s" % (out.decode(), err.decode()))


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A release build of its own beside the tested build: the package is what users get, not
        # a sanitizer build.
        cls.build = os.path.join(os.environ["CONTROL_BUILD_DIR"], "package-release")
        steps = [
            ["cmake", "-S", SOURCE_DIR, "-B", cls.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             "-DCONTROL_TESTS=OFF", "-DCONTROL_SANITIZE=OFF"],
            ["cmake", "--build", cls.build],
        ]
        for step in steps:
            code, out, err = run(step, limit=BUILD_LIMIT_S)
            if code != 0:
                raise RuntimeError("%s failed: %s%s" % (step, out.decode(), err.decode()))
        cls.out = tempfile.mkdtemp(prefix="control-package-")
        code, out, err = run(["cpack", "-G", "DEB", "-B", cls.out], cwd=cls.build, limit=BUILD_LIMIT_S)
        if code != 0:
            raise RuntimeError("cpack failed: %s%s" % (out.decode(), err.decode()))
        debs = [n for n in os.listdir(cls.out) if n.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.out, debs[0])
        cls.fields = control_fields(cls.deb)

        cls.root = tempfile.mkdtemp(prefix="control-root-")
        install_into(cls.root, cls.deb)
        cls.installed = os.path.join(cls.root, "usr")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tmp = os.path.realpath(self.dir.name)
        self.started = []

    def tearDown(self):
        for p in self.started:
            if p.poll() is None:
                p.kill()
                p.wait()
            if p.stdout:
                p.stdout.close()
        self.dir.cleanup()

    def test_lintian_reports_no_errors(self):
        code, out, err = run(["lintian", "--no-tag-display-limit", self.deb], limit=BUILD_LIMIT_S)
        tags = [line for line in out.decode().splitlines() if re.match(r"[EWIPNX]: ", line)]
        errors = [line for line in tags if line.startswith("E: ")]
        self.assertEqual(errors, [], "\n".join(tags))
        self.assertIn(code, (0, 1), err)  # 2 and up: lintian itself failed

    def test_dependencies_are_exactly_the_linked_libraries(self):
        binary = os.path.join(self.installed, "bin", "control")
        needed = needed_libraries(binary)
        self.assertNotIn(b"libgtk-3.so.0", needed)  # GTK comes at run time, when a display is there
        expected = {package_of_library(soname) for soname in needed}
        depends = relations(self.fields["Depends"])
        self.assertTrue(all(len(group) == 1 for group in depends), self.fields["Depends"])
        self.assertEqual({group[0][0] for group in depends}, expected)
        recommends = {name for group in relations(self.fields.get("Recommends", "")) for name, _ in group}
        self.assertIn("libgtk-3-0", recommends)
        self.assertIn("pkexec", recommends)  # --admin's road
        # Every dependency is met on this Debian by what is installed (the versions too).
        for group in depends:
            name, version = group[0]
            code, out, _ = run(["dpkg-query", "-W", "-f=${Version}", name])
            self.assertEqual(code, 0, name)
            if version:
                op, wanted = version.split()
                code, _, _ = run(["dpkg", "--compare-versions", out.decode(), op.replace(">=", "ge"),
                                  wanted])
                self.assertEqual(code, 0, "%s %s against %s" % (name, version, out))

    def test_installed_files(self):
        usr = self.installed
        expected_exec = [
            "bin/control",
            "share/tarvik-control/nautilus/Who Is Locking This File",
        ]
        for rel in expected_exec:
            mode = os.stat(os.path.join(usr, rel)).st_mode
            self.assertTrue(mode & stat.S_IXOTH, rel)
        for rel in ["share/bash-completion/completions/control",
                    "share/kio/servicemenus/tarvik-control.desktop",
                    "share/Thunar/sendto/tarvik-control.desktop",
                    "share/nautilus-python/extensions/tarvik-control.py",
                    "share/doc/tarvik-control/copyright",
                    "share/doc/tarvik-control/changelog.gz",
                    "share/doc/tarvik-control/README.md"]:
            self.assertTrue(os.path.isfile(os.path.join(usr, rel)), rel)
        # pkexec's action for --admin names the installed program and keeps the display.
        with open(os.path.join(usr, "share/polkit-1/actions/org.tarvik.control.policy")) as f:
            policy = f.read()
        import xml.dom.minidom
        xml.dom.minidom.parseString(policy)  # well formed
        self.assertIn('<annotate key="org.freedesktop.policykit.exec.path">/usr/bin/control</annotate>', policy)
        self.assertIn('<annotate key="org.freedesktop.policykit.exec.allow_gui">true</annotate>', policy)
        for size in ICON_SIZES:
            path = os.path.join(usr, "share/icons/hicolor/%dx%d/apps/tarvik-control.png" % (size, size))
            self.assertEqual(png_size(path), (size, size))
        # The manual page renders without a complaint from groff and names every exit code.
        man = os.path.join(usr, "share/man/man1/control.1.gz")
        proc = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", man], capture_output=True,
                              env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": ""},
                              timeout=STEP_LIMIT_S)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, b"")
        page = re.sub(rb".\x08", b"", proc.stdout).decode()
        for word in ("--input", "--admin", "TARVIK_TEST_NO_UI", "CONTROL_SCAN_THREADS", "DISPLAY", "/proc", "lsfd(1)"):
            self.assertIn(word, page)
        for code in "0124567":
            self.assertRegex(page, r"\n {7}%s {2,}\S" % code)
        # The examples name files that a plain Debian system has.
        examples = page.split("\nEXAMPLES\n", 1)[1].split("\nSEE ALSO\n", 1)[0]
        for path in re.findall(r"(?<=--input )/\S+?(?=;|\s)", examples):
            self.assertTrue(os.path.exists(path), path)

    def test_installed_control_reports_a_holder(self):
        path = os.path.join(self.tmp, "held by one.txt")
        with open(path, "w") as f:
            f.write("x")
        holder = start_process([sys.executable, "-c",
                                "import os,signal,sys; f=open(sys.argv[1]); os.write(1,b'r\\n'); signal.pause()",
                                path], stdout=subprocess.PIPE)
        self.started.append(holder)
        self.assertEqual(holder.stdout.readline(), b"r\n")
        term = Terminal([os.path.join(self.installed, "bin", "control"), "--input", path])
        try:
            screen = term.read_until(b"[k] Kill All Processes ")
            self.assertIn(("File: %s" % path).encode(), screen)
            self.assertIn(b"PID:  %d" % holder.pid, screen)
            term.answer(b"[k] Kill All Processes ", "\n")
            code, err, _ = term.finish()
        finally:
            term.kill()
        self.assertEqual((code, err), (0, b""))
        self.assertIsNone(holder.poll())  # OK closes the report and nothing else

    def test_installed_control_exit_codes(self):
        control = os.path.join(self.installed, "bin", "control")
        free = os.path.join(self.tmp, "free.txt")
        open(free, "w").close()
        cases = [
            # (arguments, exit code, standard error)
            (["--input", free], 0, b""),
            (["--input", os.path.join(self.tmp, "missing")], 6,
             b"the selection is not an existing regular file: " + self.tmp.encode() + b"/missing\r\n"),
            (["--bogus"], 2, b"unknown option: --bogus\r\n"),
        ]
        for args, want_code, want_err in cases:
            with self.subTest(args=args):
                code, _, err = run([control] + args, env={"TARVIK_TEST_NO_UI": "1"})
                self.assertEqual((code, err), (want_code, want_err))

    def test_installed_control_out_of_memory_ends_with_one_line(self):
        # A release build: a sanitizer's reserves more address space than any limit here allows.
        control = os.path.join(self.installed, "bin", "control")
        path = os.path.join(self.tmp, "held.txt")
        with open(path, "w") as f:
            f.write("x")
        holder = start_process([sys.executable, "-c", "import sys, time; f = open(sys.argv[1]); time.sleep(600)",
                                path])
        self.started.append(holder)
        out_of_memory = (1, b"the control ran out of memory (error 8).\r\n")
        ends = set()
        # From too little address space for the loader to enough for the whole run: in between,
        # the run's memory runs out, at every step of the way (the runtime's own reserve for
        # throwing is missing in a band just above the loader's need: steps of 8 KiB find it).
        for kib in range(4000, 10001, 8):
            code, _, err = run(["prlimit", "--as=%d" % (kib * 1024), "--", control, "--input", path],
                               env={"TARVIK_TEST_NO_UI": "1"})
            end = (code, err) if code != 127 else "the loader failed"
            self.assertIn(end, (out_of_memory, (0, b""), "the loader failed"), "at %d KiB" % kib)
            ends.add(end)
        self.assertIn(out_of_memory, ends)

    def record(self, argv, env=None):
        """Runs argv with a recording `control` first on PATH; returns (exit code, calls)."""
        bindir = os.path.join(self.tmp, "recorder-bin")
        os.makedirs(bindir, exist_ok=True)
        recorder = os.path.join(bindir, "control")
        with open(recorder, "w") as f:
            f.write(RECORDER)
        os.chmod(recorder, 0o755)
        log = os.path.join(self.tmp, "calls.jsonl")
        if os.path.exists(log):
            os.unlink(log)
        full = {"PATH": bindir + os.pathsep + os.environ["PATH"], "RECORD_TO": log}
        full.update(env or {})
        code, out, err = run(argv, env=full, cwd=self.tmp)
        return code, self.calls(), err

    def calls(self):
        """The recorded calls so far, one argument list each."""
        log = os.path.join(self.tmp, "calls.jsonl")
        if not os.path.exists(log):
            return []
        with open(log) as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def test_nautilus_script_passes_each_name_as_one_argument(self):
        script = os.path.join(self.installed, "share/tarvik-control/nautilus/Who Is Locking This File")
        names = [os.path.join(self.tmp, n) for n in ODD_NAMES] + ["relative name.txt"]
        code, calls, err = self.record([script] + names)
        self.assertEqual(code, 0, err)
        self.assertEqual(calls, [["--input", n] for n in names])
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "pwned")))
        # The control's failure is the script's; no selection runs nothing.
        code, calls, _ = self.record([script, "a", "b"], env={"RECORD_EXIT": "6"})
        self.assertEqual((code, len(calls)), (6, 2))
        code, calls, _ = self.record([script])
        self.assertEqual((code, calls), (0, []))

    def test_nautilus_script_with_the_installed_control(self):
        script = os.path.join(self.installed, "share/tarvik-control/nautilus/Who Is Locking This File")
        odd = os.path.join(self.tmp, ODD_NAMES[2])
        open(odd, "w").close()
        env = {"PATH": os.path.join(self.installed, "bin") + os.pathsep + os.environ["PATH"],
               "TARVIK_TEST_NO_UI": "1"}
        code, _, err = run([script, odd], env=env, cwd=self.tmp)
        self.assertEqual((code, err), (0, b""))
        code, _, err = run([script, odd + ".gone"], env=env, cwd=self.tmp)
        self.assertEqual(code, 6)
        self.assertEqual(err, b"the selection is not an existing regular file: " + odd.encode() + b".gone\r\n")

    def test_thunar_send_to_entry_launched_as_thunar_does(self):
        # Thunar's Send To menu launches its entries through GIO: one control per file, the name
        # whole, whatever it holds.
        entry = os.path.join(self.installed, "share/Thunar/sendto/tarvik-control.desktop")
        main = desktop_entry(entry)["Desktop Entry"]
        self.assertEqual((main["Type"], main["Name"], main["Icon"]), ("Application", "Who Is Locking This File", PACKAGE))
        names = [os.path.join(self.tmp, n) for n in ODD_NAMES if "\n" not in n and "\t" not in n]
        for name in names:
            open(name, "w").close()
        log = os.path.join(self.tmp, "calls.jsonl")
        for name in names:
            with self.subTest(name=name):
                code, _, err = self.record(["gio", "launch", entry, name])
                self.assertEqual(code, 0, err)
                # gio does not wait for the program it starts.
                wait_until(lambda: os.path.exists(log), STEP_LIMIT_S)
                with open(log) as f:
                    self.assertEqual(json.loads(f.readline()), ["--input", name])

    def test_dolphin_service_menu(self):
        parser = desktop_entry(os.path.join(self.installed, "share/kio/servicemenus/tarvik-control.desktop"))
        entry = parser["Desktop Entry"]
        self.assertEqual(entry["Type"], "Service")
        self.assertIn("KonqPopupMenu/Plugin", entry["X-KDE-ServiceTypes"])
        actions = [a for a in entry["Actions"].split(";") if a]
        self.assertEqual([parser["Desktop Action " + a]["Exec"] for a in actions], ["control --input %f"])

    def test_nautilus_extension_offers_one_local_file_and_passes_it_whole(self):
        # Loaded as python3-nautilus loads it, with Nautilus's own types, by the system's Python
        # (the one python3-nautilus embeds); Nautilus hands it the selection.
        extension = os.path.join(self.installed, "share/nautilus-python/extensions/tarvik-control.py")
        names = [os.path.join(self.tmp, n) for n in ODD_NAMES]
        for name in names:
            open(name, "w").close()
        os.mkdir(os.path.join(self.tmp, "a folder"))
        code, calls, err = self.record(["/usr/bin/python3", "-c", NAUTILUS_SELECTIONS, extension, self.tmp] + names)
        self.assertEqual(code, 0, err)
        out = json.loads(err.decode().splitlines()[-1])
        self.assertEqual(out["one file"], [["TarvikControl::WhoIsLocking", "Who Is Locking This File", PACKAGE]])
        self.assertEqual(out["no item"], {"two files": [], "a folder": [], "a remote file": [], "nothing": []})
        # An argument vector each, the name whole, which reaches the control on PATH as it is.
        self.assertEqual(out["spawned"], [["control", "--input", n] for n in names])
        self.assertTrue(wait_until(lambda: len(self.calls()) == len(names), STEP_LIMIT_S), self.calls())
        self.assertEqual(sorted(self.calls()), sorted(["--input", n] for n in names))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "pwned")))

    def test_no_desktop_file_is_an_application_that_opens_files(self):
        # GIO (and with it every file manager's Open With) finds applications in share/applications,
        # and hands a file to any entry there, whether or not its Exec names one: none may be
        # there. Every desktop file lies where one file manager reads its own actions, in its format.
        places = {
            # (where, under share/): the type of entry that file manager reads there
            "kio/servicemenus": "Service",  # Dolphin's service menus
            "Thunar/sendto": "Application",  # Thunar's Send To, which GIO does not look in
        }
        found = []
        for folder, _, files in os.walk(self.installed):
            for name in files:
                if name.endswith(".desktop"):
                    path = os.path.join(folder, name)
                    found.append((os.path.relpath(folder, os.path.join(self.installed, "share")), path))
        self.assertTrue(found)
        for place, path in found:
            with self.subTest(path):
                self.assertNotEqual(place, "applications", "an application: Open With may offer it")
                self.assertIn(place, places)
                self.assertEqual(desktop_entry(path)["Desktop Entry"]["Type"], places[place])

    def test_the_program_is_built_hardened(self):
        binary = os.path.join(self.installed, "bin", "control")
        code, out, err = run(["readelf", "-W", "-d", "-l", "--dyn-syms", binary])
        self.assertEqual(code, 0, err)
        self.assertRegex(out, rb"\(FLAGS_1\)\s+Flags: .*\bNOW\b.*\bPIE\b", "bound at start, position-independent")
        self.assertIn(b"GNU_RELRO", out)
        self.assertIn(b"__stack_chk_fail", out, "no stack protector")
        # Fortified where the compiler cannot prove a call safe; it proves every one here, so
        # the flags are checked where they are given (lintian is told so in an override).
        with open(os.path.join(self.build, "compile_commands.json")) as f:
            commands = [c["command"] for c in json.load(f)]
        self.assertTrue(commands)
        for command in commands:
            self.assertRegex(command, r" -O[23s]\b.* -D_FORTIFY_SOURCE=2\b", command)
            self.assertIn(" -fstack-protector-strong", command)
            self.assertNotRegex(command, r" -Werror(?!=)", "a user's newer compiler would fail the build")
        code, out, err = run(["lintian", "--no-tag-display-limit", "--display-info", self.deb], limit=BUILD_LIMIT_S)
        self.assertEqual([line for line in out.decode().splitlines() if "hardening" in line], [], out.decode())

    def test_no_file_type_gets_the_control_as_its_default(self):
        # What gio (the mimeapps logic a desktop follows) gives as the default, the registered and
        # the recommended applications of a few types: the same with the package's files as
        # without them. The index of the types that dpkg's trigger makes on a real install is made
        # here (no triggers ran).
        share = os.path.join(self.tmp, "share")
        shutil.copytree(os.path.join(self.installed, "share"), share)
        os.makedirs(os.path.join(share, "applications"), exist_ok=True)
        code, _, err = run(["update-desktop-database", os.path.join(share, "applications")])
        self.assertEqual(code, 0, err)
        home = os.path.join(self.tmp, "home")
        os.makedirs(home)
        env = {"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"),
               "XDG_CONFIG_HOME": os.path.join(home, "config"),
               # TryExec: an entry counts only where its program is found.
               "PATH": os.path.join(self.installed, "bin") + os.pathsep + os.environ["PATH"]}
        for mime in ("application/octet-stream", "text/plain", "application/vnd.oasis.opendocument.spreadsheet"):
            with self.subTest(mime):
                code, before, err = run(["gio", "mime", mime], env={**env, "XDG_DATA_DIRS": "/usr/share"})
                self.assertEqual(code, 0, err)
                code, after, err = run(["gio", "mime", mime], env={**env, "XDG_DATA_DIRS": share + ":/usr/share"})
                self.assertEqual(code, 0, err)
                self.assertEqual(after, before)
                self.assertNotIn(b"tarvik-control", after)

    def test_bash_completes_the_options_and_the_file_after_input(self):
        completion = os.path.join(self.installed, "share/bash-completion/completions/control")
        for name in ("held one.txt", "hello"):
            open(os.path.join(self.tmp, name), "w").close()
        os.mkdir(os.path.join(self.tmp, "hdir"))
        script = ('. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); '
                  '$(complete -p control | sed -n "s/.*-F \\([^ ]*\\) .*/\\1/p") control; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')
        held = os.path.join(self.tmp, "h")
        cases = [
            # (the words, the last one being completed; what bash offers)
            (["control", ""], ["--input", "--admin"]),
            (["control", "--a"], ["--admin"]),
            (["control", "--input", held], sorted(os.path.join(self.tmp, n) for n in ("hdir", "held one.txt", "hello"))),
            (["control", "---INPUT", held + "eld"], [os.path.join(self.tmp, "held one.txt")]),
            (["control", "--input", "x", "--admin", ""], []),
            (["control", "--admin", "--"], ["--input"]),
        ]
        for words, offered in cases:
            with self.subTest(words=words):
                code, out, err = run(["bash", "--norc", "--noprofile", "-c", script, "bash", completion] + words)
                self.assertEqual((code, err), (0, b""))
                got = [line for line in out.decode().split("\n") if line]
                self.assertEqual(sorted(got) if len(words) > 2 and "input" in words[-2].lower() else got, offered)

    def test_remove_leaves_nothing(self):
        root = os.path.join(self.tmp, "root")
        install_into(root, self.deb)
        self.assertTrue(os.path.exists(os.path.join(root, "usr/bin/control")))
        code, out, err = run(dpkg_in(root) + ["-r", PACKAGE], limit=BUILD_LIMIT_S)
        self.assertEqual(code, 0, err)
        left = [os.path.join(d, f) for d, _, files in os.walk(os.path.join(root, "usr")) for f in files]
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
