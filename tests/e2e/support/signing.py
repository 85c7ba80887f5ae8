"""A throwaway code-signing certificate, made with openssl: a self-signed certificate for code
signing, its PKCS#12 file (the certificate and the private key) and the password of that file, in
a file of its own that only its owner may read. What a release is signed with comes from a
certificate authority instead; a test trusts this one as its root.

    python3 tests/e2e/support/signing.py DIR    makes one in DIR (kept while it is valid a day more)
"""
import os
import secrets
import subprocess
import sys

from support.processes import STEP_LIMIT_S

SUBJECT_NAME = "Tarvik Control Throwaway Signer"
VALID_DAYS = 30


class Certificate:
    """The files of one throwaway certificate in `directory`."""

    def __init__(self, directory):
        self.directory = directory
        self.root = os.path.join(directory, "root.pem")  # the certificate, to trust as a root
        self.pkcs12 = os.path.join(directory, "signer.p12")
        self.password_file = os.path.join(directory, "password")

    def password(self):
        with open(self.password_file) as f:
            return f.read().strip()

    def valid_for_a_day(self):
        if not all(os.path.exists(p) for p in (self.root, self.pkcs12, self.password_file)):
            return False
        return subprocess.run(["openssl", "x509", "-in", self.root, "-noout", "-checkend", "86400"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=STEP_LIMIT_S).returncode == 0


def _openssl(args):
    proc = subprocess.run(["openssl"] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=STEP_LIMIT_S)
    if proc.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], proc.stderr.decode(errors="replace")))


def make_certificate(directory, name=SUBJECT_NAME):
    """Makes a new throwaway certificate in `directory` (made if missing); returns it."""
    os.makedirs(directory, exist_ok=True)
    made = Certificate(directory)
    key = os.path.join(directory, "key.pem")
    # The password goes to openssl in its file too, never as an argument.
    fd = os.open(made.password_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(secrets.token_urlsafe(24) + "\n")
    try:
        _openssl(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", made.root,
                  "-days", str(VALID_DAYS), "-subj", "/CN=" + name,
                  "-addext", "keyUsage=critical,digitalSignature", "-addext", "extendedKeyUsage=codeSigning"])
        _openssl(["pkcs12", "-export", "-inkey", key, "-in", made.root, "-out", made.pkcs12,
                  "-passout", "file:" + made.password_file])
    finally:
        if os.path.exists(key):
            os.remove(key)
    os.chmod(made.pkcs12, 0o600)
    return made


def certificate_in(directory):
    """The throwaway certificate of `directory`: the one there while it is valid a day more, else
    a new one."""
    kept = Certificate(directory)
    return kept if kept.valid_for_a_day() else make_certificate(directory)


def verify(path, root):
    """(whether the signature of `path` verifies with `root` as the one trusted certificate,
    osslsigncode's words)."""
    proc = subprocess.run(["osslsigncode", "verify", "-CAfile", root, "-in", path], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=STEP_LIMIT_S)
    return proc.returncode == 0, proc.stdout.decode(errors="replace")


def root_of_build(build):
    """The root of the throwaway certificate that the CMake build `build` signs with (the
    root.pem beside its PKCS#12 file), or None when it signs with none of those."""
    import re
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        found = re.search(r"^CONTROL_SIGN_PKCS12:FILEPATH=(.*)$", f.read(), re.MULTILINE)
    if not found or not found.group(1):
        return None
    root = os.path.join(os.path.dirname(found.group(1)), "root.pem")
    return root if os.path.exists(root) else None


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: signing.py DIR")
    certificate_in(sys.argv[1])
