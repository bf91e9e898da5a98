"""The stub's narrower overloads, checked by mypy --strict and by pyright and run as a script.

Decoding an envelope whose class always samples real gives float32, one whose class always
samples complex gives complex64, any other the union (for decode_many with the int16 DAC
codes that its dtype may ask for); align, and mix of a sum, give a sum.
Each assert_type pins the static type, each assert the runtime value's.
"""

from __future__ import annotations

from typing import TypeAlias, assert_type

import numpy as np
import numpy.typing as npt
import ondulix as ox

Real: TypeAlias = npt.NDArray[np.float32]
Complex: TypeAlias = npt.NDArray[np.complex64]
Either: TypeAlias = npt.NDArray[np.float32] | npt.NDArray[np.complex64]
Times: TypeAlias = npt.NDArray[np.float64]
Codes: TypeAlias = npt.NDArray[np.int16]

wc = ox.WaveCache(0.5)
g = ox.Gaussian(50.0, 10.0, 1.0)

# Every class that always samples real, in each form of decode_envelope.
assert_type(ox.decode_envelope(g, wc)[1], Real)
assert_type(ox.decode_envelope(ox.Triangle(0.0, 10.0, 1.0, True), wc)[1], Real)
assert_type(ox.decode_envelope(ox.Rect(0.0, 10.0, 1.0), wc)[1], Real)
assert_type(ox.decode_envelope(ox.Flattop(0.0, 40.0, 5.0, 5.0, 1.0), wc)[1], Real)
ripple = ox.RippleRect(0.0, 40.0, 1.0, 2.0, 0.1, 0.05, 0.02, 0.01)
assert_type(ox.decode_envelope(ripple, wc)[1], Real)
assert_type(ox.decode_envelope(ox.PowerSineCosine(0.0, 40.0, 1.0, 2, 1, 1.0, 0.0), wc)[1], Real)
assert_type(ox.decode_envelope(ox.GaussianXPower(0.0, 10.0, 1.0, 2), wc)[1], Real)
real_window = ox.decode_envelope(g, wc, 0.0, 100.0)[1]
assert_type(real_window, Real)
assert real_window.dtype == np.float32
real_out = ox.decode_envelope(g, wc, 0.0, 100.0, out=np.zeros(200, np.float32))[1]
assert_type(real_out, Real)
assert real_out.dtype == np.float32

# Every class that always samples complex.
drag = ox.GaussianDRAG(50.0, 10.0, 1.0, 0.5, 0.01, 0.0)
assert_type(ox.decode_envelope(drag, wc)[1], Complex)
cosine = ox.CosineDRAG(50.0, 10.0, 1.0, 0.5, 0.01, 0.0)
assert_type(ox.decode_envelope(cosine, wc)[1], Complex)
mixed = ox.mix(g, 0.05, 0.0, True)
assert isinstance(mixed, ox.EnvMix)
assert_type(ox.decode_envelope(mixed, wc)[1], Complex)
turned = g * 1j
assert isinstance(turned, ox.COMPLEXEnvProd)
complex_window = ox.decode_envelope(turned, wc, 0.0, 100.0)[1]
assert_type(complex_window, Complex)
assert complex_window.dtype == np.complex64
complex_out = ox.decode_envelope(drag, wc, 0.0, 100.0, out=np.zeros(200, np.complex64))[1]
assert_type(complex_out, Complex)
assert complex_out.dtype == np.complex64

# Classes that may be either keep the union.
custom = ox.Custom(0.0, 1.0, np.array([0.0, 1.0, 0.0]))
assert_type(ox.decode_envelope(custom, wc)[1], Either)
assert_type(ox.decode_envelope(g >> 1.0, wc)[1], Either)
assert_type(ox.decode_envelope(g + drag, wc, 0.0, 100.0)[1], Either)
assert_type(ox.decode_envelope(g * 2.0, wc, 0.0, 100.0, out=np.zeros(200, np.float32))[1], Either)

# decode_many: one row per envelope.
times, rows = ox.decode_many([g, ox.Rect(0.0, 10.0, 1.0)], wc, [0.0, 0.0], [100.0, 100.0])
assert_type(times, Times)
assert_type(rows, Real)
assert rows.dtype == np.float32
complex_rows = ox.decode_many([drag, cosine], wc, [0.0, 0.0], [100.0, 100.0])[1]
assert_type(complex_rows, Complex)
assert complex_rows.dtype == np.complex64
either_rows = ox.decode_many([g, drag], wc, [0.0, 0.0], [100.0, 100.0])[1]
assert_type(either_rows, Either | Codes)
assert either_rows.dtype == np.complex64
# DAC codes are asked for by the dtype, whatever the envelopes.
codes = ox.decode_many([g], wc, [0.0], [100.0], dtype=np.int16, full_scale=1.0)[1]
assert_type(codes, Either | Codes)
assert codes.dtype == np.int16

# align always builds a sum, and mix of a sum is one.
train = ox.align(g, np.arange(4) * 200.0)
assert_type(train, ox.EnvSum)
assert isinstance(train, ox.EnvSum) and len(train) == 4
assert_type(train.envs, tuple[ox.AbstractEnvelope, ...])
assert_type(ox.align(g, [0.0, 200.0], np.array([1.0, 0.5], np.float32)), ox.EnvSum)
assert_type(ox.align(g, [0.0, 200.0], np.array([1j, -1j], np.complex64)), ox.EnvSum)
mixed_train = ox.mix(train, 0.05, 0.0, False)
assert_type(mixed_train, ox.EnvSum)
assert isinstance(mixed_train, ox.EnvSum) and len(mixed_train) == 4
assert_type(ox.mix(g, 0.05, 0.0, False), ox.AbstractEnvelope)
