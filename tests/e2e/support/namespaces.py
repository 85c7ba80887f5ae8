"""A pid namespace of the test's own, with a /proc and a mount namespace of its own (root only):
what the control signals there can be none but the test's own processes, and what the test
mounts there is seen nowhere else. Everything in it ends with it."""
import subprocess

from support.processes import STEP_LIMIT_S, end_holders, start_process, wait_until

# The namespace's pid 1: it reaps the orphans that come to it, and ends (taking everything in the
# namespace with it) when its standard input closes, which is when the test ends it or dies.
INIT = r'''
import os, select, sys
os.write(1, b"ready\n")
while True:
    try:
        while os.waitpid(-1, os.WNOHANG)[0] > 0:
            pass
    except ChildProcessError:
        pass
    if select.select([0], [], [], 0.05)[0] and not os.read(0, 1):
        sys.exit(0)
'''


class PidNamespace:
    """`argv(...)` runs a program in the namespace (nsenter into its pid and mount namespaces);
    `pid_of(host_pid)` is a process's pid there."""

    def __init__(self):
        import sys
        self.init = start_process(["unshare", "--pid", "--fork", "--mount-proc", "--propagation", "private",
                                   sys.executable, "-c", INIT],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if self.init.stdout.readline() != b"ready\n":
            self.close()
            raise AssertionError("the namespace did not start")
        # unshare's one child is the namespace's pid 1.
        self.host_pid = wait_until(lambda: _only_child(self.init.pid), STEP_LIMIT_S, 0.01)
        if not self.host_pid:
            self.close()
            raise AssertionError("no pid 1 in the namespace")

    def argv(self, argv):
        return ["nsenter", "--target", str(self.host_pid), "--pid", "--mount", "--"] + list(argv)

    @property
    def mountinfo(self):
        return "/proc/%d/mountinfo" % self.host_pid

    def close(self):
        end_holders([self.init])


def _only_child(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            children = f.read().split()
    except OSError:
        return None
    return int(children[0]) if len(children) == 1 else None


def namespace_pid(host_pid):
    """The pid of a process in the innermost pid namespace it is in, from its NSpid line."""
    with open("/proc/%d/status" % host_pid) as f:
        for line in f:
            if line.startswith("NSpid:"):
                return int(line.split()[-1])
    raise AssertionError("no NSpid for %d" % host_pid)
