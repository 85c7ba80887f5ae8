"""The outside oracles: what Debian's own tools say about who uses a file. `within` is an argv
prefix that runs the tool elsewhere (in a namespace of the test's, see `namespaces`), whose mounts
`mountinfo` lists."""
import os
import re
import subprocess

# fuser and lsof read the descriptors and maps of every process of the system, one by one: with a
# few thousand processes on a machine that other builds load, that has taken more than two
# minutes. They are asked once the answer is settled (never polled), so their limit costs a
# passing test nothing.
ORACLE_LIMIT_S = 420


def fuser_pids(path, within=()):
    """The pids that fuser, as the outside oracle, finds using the file (descriptors, maps,
    executable)."""
    proc = subprocess.run(list(within) + ["fuser", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          timeout=ORACLE_LIMIT_S)
    return {int(word) for word in proc.stdout.split()}


def lsof_pids(path, within=(), mountinfo="/proc/self/mountinfo"):
    """lsof's answer. Every other file system is exempt from its blocking calls: it stats each
    mount point, and one that does not answer (a hung network or FUSE mount, as other tests
    make) would stop it."""
    device = os.stat(path).st_dev
    exempt = []
    with open(mountinfo) as f:
        for line in f:
            fields = line.split()
            major, minor = (int(n) for n in fields[2].split(":"))
            if os.makedev(major, minor) != device:
                point = re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), fields[4])
                exempt += ["-e", point]
    proc = subprocess.run(list(within) + ["lsof", "-w"] + exempt + ["-t", path], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=ORACLE_LIMIT_S)
    return {int(word) for word in proc.stdout.split()}
