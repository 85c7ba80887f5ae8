"""Running the native control as the tests do: windows suppressed, no controlling terminal."""
import os
import subprocess

from support.processes import STEP_LIMIT_S, base_env, end_with_the_test


def control_bin():
    return os.environ["CONTROL_BIN"]


def run_control(args, env=None, cwd=None, limit=STEP_LIMIT_S):
    """The native control with windows suppressed and no controlling terminal."""
    full = {"TARVIK_TEST_NO_UI": "1"}
    if env:
        full.update(env)
    proc = subprocess.run([control_bin()] + list(args), env={**base_env(), **full}, cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=limit,
                          start_new_session=True, preexec_fn=end_with_the_test)
    return proc.returncode, proc.stdout, proc.stderr


def with_usr_bin_overlay(upper, work, argv):
    """`argv` in a mount namespace of its own where /usr/bin (and /bin, which leads there) is the
    system's with the files of `upper` laid over it, as the system's own pkexec, say (root only;
    `work` is an empty directory on the same file system as `upper`)."""
    script = ('mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$1,workdir=$2" /usr/bin && '
              'shift 2 && exec "$@"')
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", upper, work] + list(argv)
