"""Decode a Ramsey sweep on a Dask cluster, for sweeps that outgrow one machine.

Here the cluster is a LocalCluster of worker processes on this machine; pointing the Client
at a scheduler address runs the same code on many. The envelopes travel to the workers
pickled, each task decodes one share through a WaveCache of its own.

    pip install ondulix[dask]   # Dask's distributed scheduler
    python examples/dask_sweep.py [--workers N]
"""

from __future__ import annotations

import argparse
import time

import numpy as np
import numpy.typing as npt
import ondulix as ox
from ramsey import chunks, decode_all, ramsey_sweep

try:
    from dask.distributed import Client, LocalCluster
except ModuleNotFoundError as missing:
    raise SystemExit(f"{missing}: this example needs `pip install ondulix[dask]`.") from None


def decode_on_cluster(
    client: Client, envs: list[ox.AbstractEnvelope], shares: int
) -> list[npt.NDArray[np.complex64]]:
    """Decode `envs` as `shares` tasks on the client's cluster; results keep the input order."""
    futures = client.map(decode_all, chunks(envs, shares), pure=False)
    results: list[list[npt.NDArray[np.complex64]]] = client.gather(futures)
    return [wave for share in results for wave in share]


def local_cluster(workers: int) -> LocalCluster:
    """Worker processes on this machine, one thread each, reached over localhost only."""
    return LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        # A free port on localhost: a fixed one may be taken by another run.
        dashboard_address="127.0.0.1:0",
    )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("--workers", type=int, default=2)
    args = parser.parse_args()

    envs = ramsey_sweep(n_delays=20, n_detunings=15)
    with local_cluster(args.workers) as cluster, Client(cluster) as client:
        start = time.perf_counter()
        waves = decode_on_cluster(client, envs, shares=4 * args.workers)
        took = time.perf_counter() - start
    print(f"{args.workers} workers: {len(waves)} waves of {waves[0].size} samples in {took:.2f} s")

    local = decode_all(envs)
    same = all(np.array_equal(a, b) for a, b in zip(waves, local, strict=True))
    print("same samples as a local decode:", same)


if __name__ == "__main__":
    main()
