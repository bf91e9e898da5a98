"""The operators' results in the stub, checked by mypy --strict and by pyright and run as a script.

Each operator is typed with the node it builds: adding envelopes gives a sum (a sum plus a
sum too), a real number scales into a real product and a complex one into a complex product,
`>>` gives a shift, and a sum or a product keeps its class; adding zero gives the envelope
itself. Where the operands fix the sample type the result keeps it, so that decoding it is
typed float32 or complex64. Each assignment and assert_type pins the static type, each
assert the runtime value's.
"""

from __future__ import annotations

from typing import TypeAlias, assert_type

import numpy as np
import numpy.typing as npt
import ondulix as ox

Real: TypeAlias = npt.NDArray[np.float32]
Complex: TypeAlias = npt.NDArray[np.complex64]
Either: TypeAlias = npt.NDArray[np.float32] | npt.NDArray[np.complex64]

wc = ox.WaveCache(0.5)
g = ox.Gaussian(50.0, 10.0, 1.0)
rect = ox.Rect(0.0, 40.0, 0.5)
drag = ox.GaussianDRAG(50.0, 10.0, 1.0, 0.5, 0.01, 0.0)
custom = ox.Custom(0.0, 1.0, np.array([0.0, 1.0, 0.0]))

# The node each operator builds, whatever the operands' sample type: each name is declared
# with a class that only the exact result takes.
pair = g + rect
trains = pair + (g + rect)
assert_type(len(trains), int)
grown = trains * 2.0 + trains >> 1.0
turned_sum = trains * 1j
rescaled = (g * 2.0) * 3.0 >> 1.0
turned_again = (g * 1j) * 2.0 >> 1.0
shifted_again = (g >> 1.0) >> 2.0
total: ox.EnvSum = trains
grown_sum: ox.EnvSum = grown
turned_total: ox.EnvSum = turned_sum
scaled: ox.RealEnvProd = g * 2.0
rescaled_product: ox.RealEnvProd = rescaled
turned: ox.COMPLEXEnvProd = g * 1j
turned_product: ox.COMPLEXEnvProd = turned_again
shifted: ox.EnvShift = g >> 1.0
shifted_shift: ox.EnvShift = shifted_again
unknown: ox.AbstractEnvelope = custom
assert_type(unknown + g, ox.EnvSum)
assert_type(g + 0.0, ox.Gaussian)
assert_type(0 + g, ox.Gaussian)
same: ox.EnvSum = trains - 0.0
assert_type(custom.copy(), ox.Custom)
assert g + 0.0 is g and 0 + g is g and same is trains
nodes = [
    (total, ox.EnvSum),
    (grown_sum, ox.EnvSum),
    (turned_total, ox.EnvSum),
    (scaled, ox.RealEnvProd),
    (rescaled_product, ox.RealEnvProd),
    (turned, ox.COMPLEXEnvProd),
    (turned_product, ox.COMPLEXEnvProd),
    (shifted, ox.EnvShift),
    (shifted_shift, ox.EnvShift),
    (custom.copy(), ox.Custom),
]
for node, cls in nodes:
    assert type(node) is cls, (node, cls)
assert len(trains) == 4

# Real leaves and what the operators build of them with real numbers sample real.
assert_type(ox.decode_envelope(pair, wc)[1], Real)
assert_type(ox.decode_envelope(trains, wc)[1], Real)
assert_type(ox.decode_envelope(g - rect, wc)[1], Real)
assert_type(ox.decode_envelope(2 * g, wc)[1], Real)
assert_type(ox.decode_envelope(-g / 2, wc)[1], Real)
assert_type(ox.decode_envelope(g * np.float32(0.5), wc)[1], Real)
assert_type(ox.decode_envelope(0.0 - g, wc)[1], Real)
assert_type(ox.decode_envelope(rescaled, wc)[1], Real)
assert_type(ox.decode_envelope(shifted_again, wc)[1], Real)
assert_type(ox.decode_envelope(grown, wc)[1], Real)
assert_type(ox.decode_envelope(trains.envs[0], wc)[1], Real)
assert_type(ox.decode_envelope((g * 2.0).env, wc)[1], Real)
growing = g + rect
growing += g >> 100.0
assert_type(ox.decode_envelope(growing, wc)[1], Real)
real: list[ox.AbstractEnvelope] = [
    pair,
    trains,
    g - rect,
    2 * g,
    -g / 2,
    g * np.float32(0.5),
    0.0 - g,
    rescaled,
]
real += [shifted_again, grown, trains.envs[0], (g * 2.0).env, growing]

# A complex envelope, or a complex number, makes what it enters complex.
assert_type(ox.decode_envelope(g + drag, wc)[1], Complex)
assert_type(ox.decode_envelope(drag + g, wc)[1], Complex)
assert_type(ox.decode_envelope(unknown + drag, wc)[1], Complex)
assert_type(ox.decode_envelope(turned_sum, wc)[1], Complex)
assert_type(ox.decode_envelope(g * np.complex64(1j), wc)[1], Complex)
assert_type(ox.decode_envelope(turned_again, wc)[1], Complex)
assert_type(ox.decode_envelope(drag * 2.0 >> 1.0, wc)[1], Complex)
assert_type(ox.decode_envelope(ox.mix(g, 0.05, 0.0, True) >> 1.0, wc)[1], Complex)
complex_: list[ox.AbstractEnvelope] = [
    g + drag,
    drag + g,
    unknown + drag,
    turned_sum,
    g * np.complex64(1j),
    turned_again,
]
complex_ += [drag * 2.0 >> 1.0, ox.mix(g, 0.05, 0.0, True) >> 1.0]

# What the sample type of its operands leaves open stays open.
assert_type(ox.decode_envelope(custom + g, wc)[1], Either)
assert_type(ox.decode_envelope(custom * 2.0 >> 1.0, wc)[1], Either)
assert_type(ox.decode_envelope(unknown * 2.0, wc)[1], Either)

for env in real:
    assert ox.decode_envelope(env, wc)[1].dtype == np.float32, env
for env in complex_:
    assert ox.decode_envelope(env, wc)[1].dtype == np.complex64, env
