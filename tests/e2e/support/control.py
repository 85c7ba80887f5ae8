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


def with_overlay(directory, upper, work, argv):
    """`argv` in a mount namespace of its own where `directory` is the system's with the files of
    `upper` laid over it (root only; `work` is an empty directory on the same file system as
    `upper`). The system's own directory is never changed."""
    script = ('mount -t overlay overlay -o "lowerdir=$1,upperdir=$2,workdir=$3" "$1" && '
              'shift 3 && exec "$@"')
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", directory, upper,
            work] + list(argv)


def with_usr_bin_overlay(upper, work, argv):
    """`argv` where /usr/bin (and /bin, which leads there) has the files of `upper` laid over it,
    as the system's own pkexec, say (with_overlay)."""
    return with_overlay("/usr/bin", upper, work, argv)
