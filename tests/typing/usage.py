"""Typed use of ondulix, checked by mypy against the installed stub and run as a script.

Each assert_type pins what the stub declares; the lines under TYPE_CHECKING are calls the
stub must refuse (an unused `type: ignore` fails the check, so a loosened stub shows).
"""

from __future__ import annotations

import pickle
from typing import TYPE_CHECKING, Any, Literal, assert_type

import matplotlib
import numpy as np
import numpy.typing as npt
import ondulix as ox
from matplotlib.axes import Axes

matplotlib.use("Agg")
assert_type(ox.__version__, str)

wc = ox.WaveCache(0.5)
assert_type(wc.resolution(), float)

g = ox.Gaussian(t0=50.0, w=10.0, amp=1.0)
drag = ox.GaussianDRAG(t0=50.0, w=10.0, amp=1.0, coef=0.5, df=0.01, phase=0.0)
flat = ox.Flattop(t0=0.0, tlen=100.0, w_left=5.0, w_right=5.0, amp=0.3)
custom = ox.Custom(start=0.0, dt=1.0, data=np.linspace(0.0, 1.0, 11))

t0, wave = ox.decode_envelope(g, wc)
assert_type(t0, float)
assert_type(wave, npt.NDArray[np.float32])  # a Gaussian is always real (tests/typing/overloads.py)
_, window = ox.decode_envelope(drag, wc, 0.0, 200.0)
assert window.dtype == np.complex64

# The algebra, into one name declared as the abstract envelope
# (tests/typing/operators.py: each operator's own result).
seq: ox.AbstractEnvelope = g + (drag >> 20.0) + 0.0
seq = 0.5 * seq + flat * (1 - 1j)
seq += custom
seq -= flat
seq = -seq - 0.0 + (g - drag) / 2 + flat / (1 + 1j)
assert_type(seq.start(), float)
assert_type(seq.is_complex(), bool)
assert_type(ox.from_dict(seq.to_dict()).copy(), ox.AbstractEnvelope)
assert_type(g.copy(), ox.Gaussian)

train = ox.align(g, np.arange(4) * 200.0)
scaled = ox.align(g, [0.0, 200.0], np.array([1.0, 0.5], dtype=np.float32))
turned = ox.align(g, np.arange(2) * 200.0, np.array([1j, -1j], dtype=np.complex64))
mixed = ox.mix(train + scaled + turned, df=0.05, phase=0.0, dynamical=False)
blocks = ox.split(mixed, starts=[0.0, 400.0], ends=[400.0, 800.0])
assert_type(blocks, list[ox.AbstractEnvelope])

data = ox.serialization(mixed)
assert_type(data, bytes)
assert_type(ox.deserialization(data), ox.AbstractEnvelope)
assert repr(pickle.loads(pickle.dumps(blocks[0]))) == repr(blocks[0])

# Threads, a bounded cache, decoding into buffers.
ox.set_num_threads(2)
assert_type(ox.get_num_threads(), int)
bounded = ox.WaveCache(0.5, max_bytes=1 << 20)
assert_type(len(bounded), int)
assert_type(bounded.nbytes, int)
buf = np.zeros(400, np.complex64)
_, filled = ox.decode_envelope(drag, bounded, 0.0, 200.0, out=buf)
assert filled is buf
times, table = ox.decode_many(blocks, bounded, [0.0, 400.0], [400.0, 800.0])
assert_type(times, npt.NDArray[np.float64])
assert table.shape == (2, 800)
bounded.clear()

# Read-only parameters, with their stored types, and the one-line description.
assert_type(g.t0, float)
assert_type(g.amp, float)
assert_type(ox.GaussianXPower(0.0, 1.0, 1.0, 2).m, int)
assert_type(ox.Triangle(0.0, 1.0, 1.0, True).fall, bool)
assert_type(custom.t_start, float)
assert_type(custom.data, npt.NDArray[np.float32] | npt.NDArray[np.complex64])
assert_type(seq.describe(), str)
assert_type(seq.describe(limit=4), str)
assert_type(seq.to_dict(), dict[str, Any])
assert_type(ox.from_dict(seq.to_dict()), ox.AbstractEnvelope)
assert_type(seq.equals(ox.from_dict(seq.to_dict())), bool)
pair = custom + custom
assert_type(pair, ox.EnvSum)
assert_type(pair.envs, tuple[ox.AbstractEnvelope, ...])
assert type(pair) is ox.EnvSum and len(pair) == 2
shifted = custom >> 1.0
assert_type(shifted, ox.EnvShift)
assert type(shifted) is ox.EnvShift
assert_type(shifted.dt, float)
assert_type(shifted.env, ox.AbstractEnvelope)
product = g * 1j
assert_type(product, ox.COMPLEXEnvProd)
assert type(product) is ox.COMPLEXEnvProd
assert_type(product.amp, complex)
mixed_one = ox.mix(g, 0.05, 0.0, True)
assert_type(mixed_one, ox.EnvMix)
assert type(mixed_one) is ox.EnvMix
assert_type(mixed_one.carrier, ox.MixExp)
assert_type(mixed_one.carrier.dynamical, bool)

assert_type(ox.plot(drag, wc, ax=None, lw=0.8), Axes)
assert_type(ox.plot(g, 0.5, start=0.0, end=100.0), Axes)

# To an instrument: chunks, a waveform table, DAC codes.
for chunk_start, chunk in ox.decode_chunks(g, wc, 64):
    assert_type(chunk_start, float)
    assert_type(chunk, npt.NDArray[np.float32])
wtable = ox.waveform_table(ox.align(g, [0.0, 500.0]), wc)
assert_type(wtable, ox.WaveformTable)
assert_type(wtable.starts, npt.NDArray[np.int64])
assert_type(wtable.waveforms[0], npt.NDArray[np.float32] | npt.NDArray[np.complex64])
assert_type(ox.to_dac(np.zeros(4, np.float32), 1.0), npt.NDArray[np.int16])
assert_type(ox.to_dac(np.zeros(4, np.float32), 1.0, clip="clip"), tuple[npt.NDArray[np.int16], int])

# Output channels: filters, IQ correction, markers, decode and streams.
flux_line = ox.Channel(
    1.0,
    14,
    filters=[ox.ExponentialCorrection(0.05, 300.0), ox.FIR([0.9, 0.1]), ox.IIR([1.0], [1.0, -0.5])],
    offset=0.01,
    markers={14: [[0.0, 10.0]]},
    delay=1.0,
    clip="clip",
)
drive_line = ox.Channel(
    1.0, iq=ox.IQCorrection.from_imbalance(1.02, 0.01, offset=(0.0, 0.001)), clip="clip"
)
assert_type(flux_line.filters[0], ox.FIR | ox.IIR | ox.ExponentialCorrection)
assert_type(drive_line.iq, ox.IQCorrection | None)
assert_type(flux_line.full_scale, float)
assert_type(flux_line.bits, int)
assert_type(flux_line.offset, float)
assert_type(flux_line.delay, float)
assert_type(flux_line.clip, Literal["raise", "clip", "warn"])
assert_type(ox.FIR([0.9, 0.1]).taps, npt.NDArray[np.float64])
assert_type(ox.IIR([1.0], [1.0, -0.5]).a, npt.NDArray[np.float64])
assert_type(ox.ExponentialCorrection(0.05, 300.0).tau, float)
assert_type(drive_line.iq.offset if drive_line.iq else (0.0, 0.0), tuple[float, float])
word_start, flux_words = flux_line.decode(g, wc, 0.0, 50.0)
assert_type(word_start, float)
assert_type(flux_words, npt.NDArray[np.int16] | npt.NDArray[np.uint16])
assert flux_words.dtype == np.uint16
assert_type(flux_line.decode(g, wc, dtype=np.float64)[1], npt.NDArray[np.float64])
assert_type(drive_line.decode(drag, wc, 0.0, 50.0, np.complex64)[1], npt.NDArray[np.complex64])
for part_start, part in flux_line.stream(g, wc, 16, 0.0, 50.0):
    assert_type(part_start, float)
    assert_type(part, npt.NDArray[np.int16] | npt.NDArray[np.uint16])
for step_start, step in ox.stream({"flux": (g, flux_line), "drive": (drag, drive_line)}, wc, 32):
    assert_type(step_start, float)
    assert set(step) == {"flux", "drive"}
assert_type(ox.waveform_table(g, wc, max_samples=4096), ox.WaveformTable)

if TYPE_CHECKING:
    ox.Channel(1.0, clip="wrap")  # type: ignore[arg-type]
    ox.to_dac(np.zeros(4, np.float32), 1.0, clip="wrap")  # type: ignore[call-overload]
    g.t0 = 1.0  # type: ignore[misc]
    flux_line.bits = 12  # type: ignore[assignment]
    ox.FIR([1.0]).taps = np.ones(1)  # type: ignore[assignment]
    ox.plot(g)  # type: ignore[call-arg]
    ox.mix(g, 0.05, 0.0)  # type: ignore[call-overload]
    ox.decode_envelope(g)  # type: ignore[call-overload]
    ox.Gaussian(t0="0", w=1.0, amp=1.0)  # type: ignore[arg-type]
    ox.Custom(0.0, 1.0, [0.0, 1.0])  # type: ignore[arg-type]
    g * g  # type: ignore[operator]
    g / g  # type: ignore[operator]
    1j - g  # type: ignore[operator]
    wave_only: npt.NDArray[np.float32] = ox.decode_envelope(custom >> 1.0, wc)[1]  # type: ignore[assignment]
