"""Benchmarks of output channels: a predistorted, offset and marked flux line streamed
into DAC words against the plain int16 stream of the same sequence and against the
NumPy/SciPy pipeline a lab writes; two channels streamed in lockstep against either alone.
"""

from __future__ import annotations

import numpy as np
import ondulix as ox
from scipy import signal

GSPS = 1 / 2.4  # 2.4 GS/s with times in ns
CHUNK = 1 << 20
SPACING = 200.0  # ns between flux pulses and between drive pulses


def flux_sequence(samples):
    """Flux pulses of 80 ns every SPACING ns over `samples` grid points."""
    count = int(samples * GSPS / SPACING)
    starts = np.arange(count) * SPACING
    return ox.align(ox.Flattop(0.0, 80.0, 2.0, 2.0, 0.4), starts), starts


def drive_sequence(samples):
    """DRAG pulses on a carrier every SPACING ns over `samples` grid points."""
    count = int(samples * GSPS / SPACING)
    pulse = ox.mix(ox.GaussianDRAG(40.0, 20.0, 0.5, 0.3, 0.0, 0.0), 0.1, 0.0, True)
    return ox.align(pulse, np.arange(count) * SPACING + 100.0)


def corrections():
    return [
        ox.ExponentialCorrection(0.05, 300.0),
        ox.ExponentialCorrection(-0.02, 25.0),
        ox.FIR([0.9, 0.07, 0.03]),
    ]


def flux_channel(starts):
    triggers = np.stack([starts, starts + 10.0], axis=1)
    gate = np.array([[starts[0], starts[-1] + SPACING]])
    return ox.Channel(1.0, 14, filters=corrections(), offset=0.01, markers={14: triggers, 15: gate})


def drive_channel():
    iq = ox.IQCorrection.from_imbalance(1.02, 0.03, offset=(0.002, -0.001))
    return ox.Channel(1.0, 14, iq=iq, markers={15: [[0.0, 1e9]]})


def pipeline(env, end, offset, full_scale=1.0, bits=14):
    """decode_chunks float, lfilter with zi for each filter, rint and clip: the lab's way."""
    stages = [f.coefficients(GSPS) for f in corrections()]
    state = [np.zeros(max(len(b), len(a)) - 1) for b, a in stages]
    top = 2 ** (bits - 1) - 1
    gain = top / full_scale
    out = np.empty(CHUNK, np.float32)
    for _, x in ox.decode_chunks(env, ox.WaveCache(GSPS), CHUNK, 0.0, end, out=out):
        y = x.astype(np.float64)
        for k, (b, a) in enumerate(stages):
            y, state[k] = signal.lfilter(b, a, y, zi=state[k])
        np.clip(np.rint((y + offset) * gain), -top, top).astype(np.int16)


def s18(median_time, samples=20_000_000, repeat=3):
    """The flux channel streamed, against decode_chunks int16 and against the pipeline."""
    env, starts = flux_sequence(samples)
    channel = flux_channel(starts)
    end = samples * GSPS
    words = np.empty(CHUNK, np.uint16)
    codes = np.empty(CHUNK, np.int16)

    def ours():
        for _ in channel.stream(env, ox.WaveCache(GSPS), CHUNK, 0.0, end, out=words):
            pass

    def plain():
        for _ in ox.decode_chunks(
            env, ox.WaveCache(GSPS), CHUNK, 0.0, end, out=codes, dtype=np.int16, full_scale=1.0
        ):
            pass

    def lab():
        pipeline(env, end, channel.offset)

    return median_time(ours, repeat), median_time(plain, repeat), median_time(lab, repeat)


def s19(median_time, samples=20_000_000, repeat=3):
    """A flux and a drive channel through ox.stream, against the slower of the two alone."""
    flux, starts = flux_sequence(samples)
    drive = drive_sequence(samples)
    flux_ch, drive_ch = flux_channel(starts), drive_channel()
    end = samples * GSPS

    def alone(env, channel):
        def run():
            for _ in channel.stream(env, ox.WaveCache(GSPS), CHUNK, 0.0, end):
                pass

        return run

    def both():
        channels = {"flux": (flux, flux_ch), "drive": (drive, drive_ch)}
        for _ in ox.stream(channels, ox.WaveCache(GSPS), CHUNK, 0.0, end):
            pass

    t_flux = median_time(alone(flux, flux_ch), repeat)
    t_drive = median_time(alone(drive, drive_ch), repeat)
    return median_time(both, repeat), t_flux, t_drive


def rows(median_time, row, scale=1):
    """The benchmark lines of run.py's table."""
    samples = 20_000_000 // scale
    ours, plain, lab = s18(median_time, samples)
    row("S18 flux channel vs int16 stream", ours, plain, f"target <= 3 ({samples:.0e} samples)")
    row("S18 flux channel vs NumPy/SciPy", ours, lab, f"target <= 0.2 ({lab / ours:.1f}x faster)")
    both, t_flux, t_drive = s19(median_time, samples)
    row(
        "S19 flux + drive vs slower alone",
        both,
        max(t_flux, t_drive),
        f"target <= 1.2 (flux {t_flux * 1e3:.1f} ms, drive {t_drive * 1e3:.1f} ms)",
    )
