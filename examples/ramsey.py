"""A Ramsey sweep as a list of envelopes, and the decoding that workers run on a share of it.

Each variant is two pi/2 DRAG pulses separated by a free-evolution delay, the second one
turned by the phase a detuned qubit would have picked up, followed by a mixed flat-top
readout pulse. The examples parallel_sweep.py and dask_sweep.py decode the same sweep across
processes; times are in ns, frequencies in GHz.
"""

from __future__ import annotations

import math
from collections.abc import Sequence

import numpy as np
import numpy.typing as npt
import ondulix as ox

RESOLUTION = 0.5  # ns per sample
WINDOW = (0.0, 2000.0)  # every variant is decoded into this window, so all have one length
DRAG_W = 10.0  # full width at half maximum of the pi/2 pulses
DRAG_COEF = 0.4
READOUT_DF = 0.05  # readout carrier offset
READOUT_LEN = 600.0


def ramsey_variant(delay: float, detuning: float) -> ox.AbstractEnvelope:
    """Two pi/2 pulses `delay` apart, the second one turned by 2 pi * detuning * delay, then
    the readout."""
    first_center = 3.0 * DRAG_W  # the pulse starts at t = 0
    x90 = ox.GaussianDRAG(first_center, DRAG_W, 0.5, DRAG_COEF, 0.0, 0.0)
    phase = 2.0 * math.pi * detuning * delay
    second = ox.GaussianDRAG(first_center, DRAG_W, 0.5, DRAG_COEF, 0.0, phase) >> delay
    readout_start = first_center + delay + 4.0 * DRAG_W
    flat = ox.Flattop(0.0, READOUT_LEN, 8.0, 8.0, 0.3)
    # Not dynamical: the readout carrier starts at the same phase wherever the pulse lands.
    readout = ox.mix(flat, READOUT_DF, 0.0, False) >> readout_start
    return x90 + second + readout


def ramsey_sweep(n_delays: int, n_detunings: int) -> list[ox.AbstractEnvelope]:
    """n_delays * n_detunings variants, delays from 20 ns to 1 us, detunings up to 5 MHz."""
    delays = np.linspace(20.0, 1000.0, n_delays)
    detunings = np.linspace(0.0, 0.005, n_detunings)
    return [ramsey_variant(float(d), float(f)) for d in delays for f in detunings]


def decode_all(envs: Sequence[ox.AbstractEnvelope]) -> list[npt.NDArray[np.complex64]]:
    """Decode each envelope into the common window through one cache.

    The cache lives as long as the call: in a worker it serves that worker's share of the
    sweep, and every variant after the first finds its pulse shapes already sampled.
    """
    wc = ox.WaveCache(RESOLUTION)
    out = []
    for env in envs:
        _, wave = ox.decode_envelope(env, wc, *WINDOW)
        out.append(np.asarray(wave, dtype=np.complex64))
    return out


def chunks(items: Sequence[ox.AbstractEnvelope], n: int) -> list[list[ox.AbstractEnvelope]]:
    """`items` cut into `n` runs of nearly equal length, in order."""
    bounds = np.linspace(0, len(items), n + 1).round().astype(int)
    return [list(items[a:b]) for a, b in zip(bounds[:-1], bounds[1:], strict=True)]
