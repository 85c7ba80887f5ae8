"""The outside oracles: what Debian's own tools say about who uses a file."""
import subprocess

from support.processes import STEP_LIMIT_S


def fuser_pids(path):
    """The pids that fuser, as the outside oracle, finds using the file (descriptors, maps,
    executable)."""
    proc = subprocess.run(["fuser", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          timeout=STEP_LIMIT_S)
    return {int(word) for word in proc.stdout.split()}
