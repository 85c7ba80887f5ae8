"""The outside oracles: what Debian's own tools say about who uses a file."""
import subprocess

# fuser and lsof read the descriptors and maps of every process of the system, one by one: with a
# few thousand processes on a machine that other builds load, that has taken more than two
# minutes. They are asked once the answer is settled (never polled), so their limit costs a
# passing test nothing.
ORACLE_LIMIT_S = 420


def fuser_pids(path):
    """The pids that fuser, as the outside oracle, finds using the file (descriptors, maps,
    executable)."""
    proc = subprocess.run(["fuser", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          timeout=ORACLE_LIMIT_S)
    return {int(word) for word in proc.stdout.split()}
