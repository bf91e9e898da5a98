"""Code run in a fresh interpreter, so that a crash or a hang fails the test that ran it
instead of ending the run."""

import subprocess
import sys
import textwrap
from pathlib import Path

HERE = Path(__file__).parent


def run_child(code, timeout=120, prefix=(), env=None):
    """Runs `code`, dedented, in a new interpreter (after the command words of `prefix`,
    such as prlimit's) with this directory importable, and the environment `env` where
    given; returns what it printed."""
    out = subprocess.run(
        [*prefix, sys.executable, "-c", textwrap.dedent(code)],
        cwd=HERE,
        env=env,
        capture_output=True,
        text=True,
        timeout=timeout,
    )
    assert out.returncode == 0, (out.returncode, out.stderr[-3000:])
    return out.stdout
