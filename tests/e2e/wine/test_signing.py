"""Authenticode: a Windows build given a certificate signs control.exe, the copy that ships in the
installer and the .zip, and the installer itself, so that each verifies with that certificate as
the one trusted root (osslsigncode verify), and with no other; the certificate's password, in a
file of its own, is on no command line and in no output or file of the build. A build given no
certificate says of each file that it is not signed, and signs none. The certificates are
throwaway ones made here; the builds are of the program and its installer alone."""
import glob
import os
import re
import shutil
import tempfile
import unittest

from support import processes, signing

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD_LIMIT_S = 600


def signature_lines(said):
    """What a build said about signatures, line by line."""
    return [line for line in said.splitlines() if "signed" in line]


class SignedWindowsBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="control-signing-")
        cls.certificate = signing.make_certificate(os.path.join(cls.dir, "certificate"))
        cls.other = signing.make_certificate(os.path.join(cls.dir, "other"), name="Someone Else")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def build(self, name, options):
        """Configures and builds the program and its installer in a build of its own, where the
        osslsigncode that configure finds writes down the arguments of each call; returns (the
        build's folder, what configure and build wrote, those arguments)."""
        build = os.path.join(self.dir, name)
        shims = os.path.join(self.dir, name + "-shims")
        os.makedirs(shims)
        calls = os.path.join(shims, "calls")
        with open(os.path.join(shims, "osslsigncode"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\nexec %s "$@"\n' % (calls, shutil.which("osslsigncode")))
        os.chmod(os.path.join(shims, "osslsigncode"), 0o755)
        env = {"CONTROL_SIGN_PKCS12": "", "CONTROL_SIGN_PASSWORD_FILE": "",
               "PATH": shims + os.pathsep + os.environ["PATH"]}
        jobs = ["-j", os.environ["CONTROL_JOBS"]] if os.environ.get("CONTROL_JOBS") else []
        said = b""
        for argv in (["cmake", "-S", SOURCE_DIR, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                      "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(SOURCE_DIR, "cmake", "mingw-w64-x86_64.cmake"),
                      "-DCONTROL_TESTS=OFF"] + options,
                     ["cmake", "--build", build, "--target", "all", "msi"] + jobs):
            code, out, err = processes.run(argv, limit=BUILD_LIMIT_S, env=env)
            said += out + err
            self.assertEqual(code, 0, said.decode(errors="replace"))
        arguments = b""
        if os.path.exists(calls):
            with open(calls, "rb") as f:
                arguments = f.read()
        return build, said.decode(errors="replace"), arguments

    def signed_files(self, build):
        [msi] = glob.glob(os.path.join(build, "tarvik-control-*-windows-x64.msi"))
        return [os.path.join(build, "control.exe"), os.path.join(build, "msi", "control.exe"), msi]

    def test_with_a_certificate_the_program_and_the_installer_are_signed(self):
        build, said, arguments = self.build("signed", ["-DCONTROL_SIGN_PKCS12=" + self.certificate.pkcs12,
                                                       "-DCONTROL_SIGN_PASSWORD_FILE=" + self.certificate.password_file])
        for path in self.signed_files(build):
            with self.subTest(path=os.path.relpath(path, build)):
                self.assertIn("-- %s is signed with the certificate of %s" % (path, self.certificate.pkcs12),
                              signature_lines(said))
                ok, words = signing.verify(path, self.certificate.root)
                self.assertTrue(ok, words)
                self.assertIn("/CN=" + signing.SUBJECT_NAME, words)
                self.assertEqual(signing.verify(path, self.other.root)[0], False, "verified with another root")
        # The password: on no command line of osslsigncode's, in no output, and in no file of the
        # build (its logs, its cache, the commands ninja keeps).
        password = self.certificate.password().encode()
        self.assertIn(b"sign\n", arguments, "osslsigncode was not the one configure found")
        self.assertNotIn(password, arguments)
        self.assertNotIn(password, said.encode())
        for top, _, names in os.walk(build):
            for name in names:
                with open(os.path.join(top, name), "rb") as f:
                    self.assertNotIn(password, f.read(), os.path.join(top, name))

    def test_without_a_certificate_the_build_says_each_file_is_not_signed(self):
        build, said, arguments = self.build("unsigned", [])
        self.assertEqual(arguments, b"", "osslsigncode was called")
        unsigned = " is not signed: no certificate given (CONTROL_SIGN_PKCS12 and CONTROL_SIGN_PASSWORD_FILE)"
        self.assertIn("-- control.exe and the installer are not signed: no certificate given "
                      "(CONTROL_SIGN_PKCS12 and CONTROL_SIGN_PASSWORD_FILE)", signature_lines(said))
        for path in self.signed_files(build):
            with self.subTest(path=os.path.relpath(path, build)):
                self.assertIn("-- " + path + unsigned, signature_lines(said))
                ok, words = signing.verify(path, self.certificate.root)
                self.assertFalse(ok)
                self.assertRegex(words, re.compile("no signature", re.IGNORECASE))

    def test_a_certificate_without_its_password_file_is_refused_when_configured(self):
        build = os.path.join(self.dir, "half")
        code, out, err = processes.run(
            ["cmake", "-S", SOURCE_DIR, "-B", build, "-G", "Ninja", "-DCONTROL_TESTS=OFF",
             "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(SOURCE_DIR, "cmake", "mingw-w64-x86_64.cmake"),
             "-DCONTROL_SIGN_PKCS12=" + self.certificate.pkcs12],
            limit=BUILD_LIMIT_S, env={"CONTROL_SIGN_PASSWORD_FILE": ""})
        self.assertNotEqual(code, 0)
        self.assertIn("signing needs both CONTROL_SIGN_PKCS12 and CONTROL_SIGN_PASSWORD_FILE", (out + err).decode())

    def test_the_windows_build_of_these_tests_is_signed_when_it_was_given_a_certificate(self):
        # scripts/test signs it with a throwaway certificate of its own (support/signing.py), so
        # that the Wine tests run and install signed files.
        build = os.environ["CONTROL_WINDOWS_BUILD_DIR"]
        root = signing.root_of_build(build)
        if root is None:
            self.skipTest("the Windows build was given no throwaway certificate")
        for path in self.signed_files(build):
            with self.subTest(path=os.path.relpath(path, build)):
                ok, words = signing.verify(path, root)
                self.assertTrue(ok, words)


if __name__ == "__main__":
    unittest.main()
