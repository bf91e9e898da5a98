"""Decode a Ramsey sweep of a few hundred variants across worker processes.

The envelopes cross to the workers by pickling (ondulix's own compact byte format), each
worker decodes its share through its own WaveCache, and the samples come back as arrays.

    python examples/parallel_sweep.py [--workers N]
"""

from __future__ import annotations

import argparse
import multiprocessing
import pickle
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import numpy.typing as npt
import ondulix as ox
from ramsey import chunks, decode_all, ramsey_sweep


def decode_in_processes(
    envs: list[ox.AbstractEnvelope], workers: int
) -> list[npt.NDArray[np.complex64]]:
    """Decode `envs` on `workers` processes, one share each; results keep the input order."""
    # Spawned workers start from a clean interpreter: no state of this process (threads,
    # locks, caches) is copied into them.
    context = multiprocessing.get_context("spawn")
    with ProcessPoolExecutor(max_workers=workers, mp_context=context) as pool:
        shares = pool.map(decode_all, chunks(envs, workers))
        return [wave for share in shares for wave in share]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("--workers", type=int, default=4)
    args = parser.parse_args()

    envs = ramsey_sweep(n_delays=20, n_detunings=15)
    size = sum(len(pickle.dumps(env)) for env in envs)
    print(f"{len(envs)} variants, {size / len(envs):.0f} pickled bytes each")

    start = time.perf_counter()
    waves = decode_in_processes(envs, args.workers)
    took = time.perf_counter() - start
    print(f"{args.workers} workers: {len(waves)} waves of {waves[0].size} samples in {took:.2f} s")

    local = decode_all(envs)
    same = all(np.array_equal(a, b) for a, b in zip(waves, local, strict=True))
    print("same samples as a local decode:", same)


if __name__ == "__main__":
    main()
