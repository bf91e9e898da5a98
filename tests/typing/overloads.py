"""The stub's narrower overloads, checked by mypy --strict and by pyright and run as a script.

Decoding an envelope whose class always samples real gives float32, one whose class always
samples complex gives complex64, any other the union; decode_many and decode_chunks give
the int16 DAC codes when their dtype asks for them, and only then. align gives a sum, real
or complex with what it aligns, and mix a complex node of the class that its operand fixes.
(tests/typing/operators.py: the operators keep the sample type of their operands.)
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

# Classes that may be either keep the union, and so does what the operators build of them.
custom = ox.Custom(0.0, 1.0, np.array([0.0, 1.0, 0.0]))
assert_type(ox.decode_envelope(custom, wc)[1], Either)
assert_type(ox.decode_envelope(custom >> 1.0, wc)[1], Either)
assert_type(ox.decode_envelope(custom + g, wc, 0.0, 100.0)[1], Either)
custom_out = np.zeros(200, np.float32)
assert_type(ox.decode_envelope(custom * 2.0, wc, 0.0, 100.0, out=custom_out)[1], Either)

# decode_many: one row per envelope.
times, rows = ox.decode_many([g, ox.Rect(0.0, 10.0, 1.0)], wc, [0.0, 0.0], [100.0, 100.0])
assert_type(times, Times)
assert_type(rows, Real)
assert rows.dtype == np.float32
complex_rows = ox.decode_many([drag, cosine], wc, [0.0, 0.0], [100.0, 100.0])[1]
assert_type(complex_rows, Complex)
assert complex_rows.dtype == np.complex64
either_rows = ox.decode_many([g, custom], wc, [0.0, 0.0], [100.0, 100.0])[1]
assert_type(either_rows, Either)
assert either_rows.dtype == np.float32
# DAC codes are asked for by the dtype, whatever the envelopes, by keyword or in place.
codes = ox.decode_many([g], wc, [0.0], [100.0], dtype=np.int16, full_scale=1.0)[1]
assert_type(codes, Codes)
assert codes.dtype == np.int16
placed = ox.decode_many([drag], wc, [0.0], [100.0], None, np.int16, 1.0)[1]
assert_type(placed, Codes)
assert placed.dtype == np.int16 and placed.shape == (1, 200, 2)
# A dtype that is not known before run time may ask for either.
maybe = np.int16 if len(custom.data) > 3 else None
assert_type(ox.decode_many([g], wc, [0.0], [100.0], dtype=maybe)[1], Either | Codes)

# decode_chunks: the same types, chunk by chunk.
real_chunk = next(ox.decode_chunks(g + ox.Rect(0.0, 10.0, 1.0), wc, 64))[1]
assert_type(real_chunk, Real)
assert real_chunk.dtype == np.float32
complex_chunk = next(ox.decode_chunks(drag, wc, 64, out=np.zeros(64, np.complex64)))[1]
assert_type(complex_chunk, Complex)
assert complex_chunk.dtype == np.complex64
assert_type(next(ox.decode_chunks(custom, wc, 64))[1], Either)
code_chunk = next(ox.decode_chunks(drag, wc, 64, dtype=np.int16, full_scale=1.0))[1]
assert_type(code_chunk, Codes)
assert code_chunk.dtype == np.int16 and code_chunk.shape == (64, 2)
assert_type(next(ox.decode_chunks(g, wc, 64, dtype=maybe))[1], Either | Codes)

# align always builds a sum: of a real envelope without amplitudes a real one, of a complex
# envelope a complex one.
train = ox.align(g, np.arange(4) * 200.0)
train_sum: ox.EnvSum = train
assert type(train_sum) is ox.EnvSum and len(train) == 4
assert_type(ox.decode_envelope(train, wc)[1], Real)
assert_type(ox.decode_envelope(train.envs[0], wc)[1], Real)
assert_type(ox.decode_envelope(ox.align(drag, [0.0, 200.0], [1.0, 0.5]), wc)[1], Complex)
# The amplitudes' type leaves open which form they reach.
scaled_train = ox.align(g, [0.0, 200.0], np.array([1.0, 0.5], np.float32))
scaled_sum: ox.EnvSum = scaled_train
assert_type(ox.decode_envelope(scaled_train, wc)[1], Either)
assert ox.decode_envelope(scaled_train, wc)[1].dtype == np.float32
# mix pushes the carrier down through sums and products: a sum stays one, a real product
# too, and what it reaches becomes a mix.
mixed_train = ox.mix(train, 0.05, 0.0, False)
mixed_sum: ox.EnvSum = mixed_train
assert type(mixed_sum) is ox.EnvSum and len(mixed_train) == 4
assert_type(ox.decode_envelope(mixed_train, wc)[1], Complex)
mixed_product: ox.RealEnvProd = ox.mix(g * 2.0, 0.05, 0.0, False)
assert type(mixed_product) is ox.RealEnvProd
assert_type(ox.decode_envelope(ox.mix(g * 2.0, 0.05, 0.0, False), wc)[1], Complex)
assert_type(ox.mix(g >> 1.0, 0.05, 0.0, False), ox.EnvMix)
unknown: ox.AbstractEnvelope = custom
assert_type(ox.decode_envelope(ox.mix(unknown, 0.05, 0.0, False), wc)[1], Complex)
# split cuts a real envelope into real blocks.
blocks = ox.split(train, [0.0, 400.0], [400.0, 800.0])
assert_type(ox.decode_envelope(blocks[0], wc)[1], Real)
assert ox.decode_envelope(blocks[0], wc)[1].dtype == np.float32
assert_type(ox.split(unknown, [0.0], [10.0]), list[ox.AbstractEnvelope])
