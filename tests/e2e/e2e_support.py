"""What the end-to-end tests share: running a program with a time limit and collecting its
exit code and the exact bytes it wrote to standard error."""
import os
import subprocess

STEP_LIMIT_S = 60


def run(argv, env=None, cwd=None, limit=STEP_LIMIT_S, stdin=subprocess.DEVNULL):
    """Runs argv (a list of str or bytes) and returns (exit code, stdout bytes, stderr bytes)."""
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    proc = subprocess.run(argv, env=full_env, cwd=cwd, stdin=stdin, capture_output=True,
                          timeout=limit)
    return proc.returncode, proc.stdout, proc.stderr
