"""Repeated build-decode-pickle-copy cycles keep the resident memory flat."""

import os
import pickle
import subprocess
import sys

import numpy as np
import ondulix as ox

PAGE = os.sysconf("SC_PAGE_SIZE")
# The sanitized build is many times slower; fewer cycles still show a leak of
# a node or a block per cycle.
CYCLES = 3_000 if os.environ.get("ONDULIX_SANITIZED") else 10_000
WARM_UP = 200
MAX_GROWTH = 4 << 20


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


def cycle(k, samples):
    """One of everything: every kind of node, a decode on a fresh cache, a
    pickle round trip, a copy, a split and a refused call."""
    d = 1e-3 * (k % 7)
    env = (
        ox.Gaussian(d, 0.01, 1.0)
        + ox.GaussianDRAG(0.1, 0.01, 0.5, 0.2, 10.0, 0.1) * (0.5 - 0.5j)
        + (ox.Flattop(0.2, 0.05, 0.01, 0.01, 1.0) >> d)
        + ox.Custom(0.3, 0.002, samples)
    )
    env = env + ox.mix(ox.align(ox.Rect(0.0, 0.01, 1.0), [0.4, 0.45], [1.0, 2.0]), 5.0, 0.1, True)
    wc = ox.WaveCache(1e-3)
    _, wave = ox.decode_envelope(env, wc)
    again = pickle.loads(pickle.dumps(env))
    twin = again.copy()
    blocks = ox.split(twin, [-0.1, 0.16], [0.16, 0.6])
    ox.decode_envelope(blocks[1], wc, 0.2, 0.5)
    try:
        ox.decode_envelope(env >> 1e300, wc)
    except RuntimeError:
        pass
    return float(wave[0].real)


def growth_over_cycles():
    samples = np.linspace(-1.0, 1.0, 50)
    for k in range(WARM_UP):
        cycle(k, samples)
    before = resident_bytes()
    for k in range(CYCLES):
        cycle(k, samples)
    return resident_bytes() - before


def test_cycles_keep_resident_memory_flat():
    if os.environ.get("ONDULIX_SANITIZED"):
        # AddressSanitizer holds freed memory in quarantine, which by itself
        # grows the resident size; the loop runs in a child without it.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
        code = "import test_leaks; print(test_leaks.growth_over_cycles())"
        out = subprocess.run(
            [sys.executable, "-c", code],
            cwd=os.path.dirname(__file__),
            env=env,
            capture_output=True,
            text=True,
            check=True,
        )
        growth = int(out.stdout.split()[-1])
    else:
        growth = growth_over_cycles()
    assert growth < MAX_GROWTH, f"resident memory grew by {growth / 2**20:.1f} MiB"
