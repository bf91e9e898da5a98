"""Writes one valid serialization of every node kind, and of a few trees that
share nodes, into the directory given as the only argument."""

import struct
import sys
from pathlib import Path

import numpy as np
import ondulix as ox

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))

from examples import EXAMPLES  # noqa: E402


def envelopes():
    """Every example of every envelope class (tests/python/examples.py), and trees that
    share nodes."""
    for name, builders in EXAMPLES.items():
        if name != "WaveCache":
            for i, build in enumerate(builders):
                yield f"{name}_{i}", build()
    g = ox.Gaussian(1.0, 2.0, 0.5)
    drag = ox.GaussianDRAG(0.0, 10.0, 1.0, 0.5, 0.01, 0.3)
    custom = ox.Custom(0.0, 0.5, np.array([1.0, 2.0, 3.0], dtype=np.float32))
    yield "shared_sum", g + g
    yield "mixed_sum", drag + (g * 0.5) + (custom >> 1.0)
    # Aligned sums, which the reader takes in one pass into runs.
    dt = np.array([0.0, 2.5, -1.0, 7.0])
    yield "aligned", ox.align(g, dt)
    yield "aligned_real", ox.align(g, dt, np.array([0.5, -2.0, 3.0, 1.0], np.float32))
    yield "aligned_complex", ox.align(drag, dt, np.array([0.5j, -2.0, 3.0, 1 + 1j], np.complex64))
    yield "aligned_two_leaves", ox.align(g + drag * 2.0, dt)
    yield "aligned_leaf_again", ox.align(g, dt) + ox.align(g * 0.5, dt[:2])


def handmade():
    """Records the module may not build from Python: an empty sum, a carrier
    and an envelope mixed with it."""
    yield "empty_sum", struct.pack("<QBQ", 1, 14, 0)
    yield "mix_exp", struct.pack("<QBddddB", 1, 10, 0.0, 1.0, 0.1, 0.2, 1)
    gaussian = struct.pack("<Bddf", 0, 1.0, 2.0, 0.5)
    carrier = struct.pack("<BddddB", 10, -5.0, 7.0, 0.1, 0.2, 0)
    yield "env_mix_bytes", struct.pack("<QB", 3, 11) + gaussian + carrier + struct.pack("<II", 1, 2)
    # Near the reader's bounds: sums that each name the next one twice, and a
    # sum naming one long chain of shifts many times.
    depth = 10
    sums = struct.pack("<BQ", 14, 2) * depth
    links = b"".join(struct.pack("<II", i + 1, i + 1) for i in range(depth))
    yield "nested_sums", struct.pack("<Q", depth + 1) + sums + gaussian + links
    shifts = 200
    chain = struct.pack("<Bd", 12, 1.0) * shifts + gaussian
    chain_links = struct.pack(f"<{shifts}I", *range(2, shifts + 2))
    uses = 300
    head = struct.pack("<QBQ", shifts + 2, 14, uses)
    yield "shared_chain", head + chain + struct.pack(f"<{uses}I", *[1] * uses) + chain_links


def main(out):
    out.mkdir(parents=True, exist_ok=True)
    for name, env in envelopes():
        (out / name).write_bytes(ox.serialization(env))
    for name, data in handmade():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main(Path(sys.argv[1]))
