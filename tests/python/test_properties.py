"""Properties over randomly built envelope trees: persistence, copies, linearity,
split and the cache, each checked against an independent computation."""

import pickle

import numpy as np
import ondulix as ox
import pytest
from hypothesis import given
from hypothesis import strategies as st

RES = 1e-3

finite = dict(allow_nan=False, allow_infinity=False)
times = st.floats(-0.05, 0.05, **finite)
widths = st.floats(0.002, 0.02, **finite)
amps = st.floats(-2.0, 2.0, **finite, width=32)
coefs = st.floats(-1.0, 1.0, **finite)
freqs = st.floats(-50.0, 50.0, **finite)
phases = st.floats(-3.2, 3.2, **finite)
ripples = st.floats(-0.2, 0.2, **finite)
exponents = st.integers(0, 3)
complex_amps = st.builds(complex, amps, amps)


def custom(start, dt, values, as_complex):
    data = np.asarray(values, dtype=np.float64)
    return ox.Custom(start, dt, data * (1 + 0.5j) if as_complex else data)


leaves = st.one_of(
    st.builds(ox.Gaussian, times, widths, amps),
    st.builds(ox.GaussianDRAG, times, widths, amps, coefs, freqs, phases),
    st.builds(ox.CosineDRAG, times, widths, amps, coefs, freqs, phases),
    st.builds(ox.Triangle, times, widths, amps, st.booleans()),
    st.builds(ox.Rect, times, widths, amps),
    st.builds(ox.Flattop, times, widths, widths, widths, amps),
    st.builds(ox.RippleRect, times, widths, amps, widths, ripples, ripples, ripples, ripples),
    st.builds(ox.PowerSineCosine, times, widths, amps, exponents, exponents, coefs, phases),
    st.builds(ox.GaussianXPower, times, widths, amps, exponents),
    st.builds(
        custom,
        times,
        st.floats(0.0005, 0.005, **finite),
        st.lists(st.floats(-1.0, 1.0, **finite), min_size=1, max_size=12),
        st.booleans(),
    ),
)


def pulse_ops(child):
    """Operations that keep a single pulse a single pulse (never a sum)."""
    return st.one_of(
        st.builds(lambda e, a: e * a, child, amps),
        st.builds(lambda e, z: e * z, child, complex_amps),
        st.builds(lambda e, d: e >> d, child, times),
        st.builds(ox.mix, child, freqs, phases, st.booleans()),
    )


pulses = st.recursive(leaves, pulse_ops, max_leaves=4)


def tree_ops(child):
    return st.one_of(
        pulse_ops(child),
        st.builds(lambda a, b: a + b, child, child),
        st.builds(lambda e, dts: ox.align(e, dts), child, st.lists(times, min_size=1, max_size=3)),
        st.builds(
            lambda e, pairs: ox.align(e, [d for d, _ in pairs], [a for _, a in pairs]),
            child,
            st.lists(st.tuples(times, amps), min_size=1, max_size=3),
        ),
        st.builds(
            lambda e, pairs: ox.align(
                e, [d for d, _ in pairs], np.array([z for _, z in pairs], np.complex64)
            ),
            child,
            st.lists(st.tuples(times, complex_amps), min_size=1, max_size=3),
        ),
    )


trees = st.recursive(leaves, tree_ops, max_leaves=6)


def decode(env, wc=None):
    return ox.decode_envelope(env, ox.WaveCache(RES) if wc is None else wc)


def assert_same_decode(a, b):
    (ta, wa), (tb, wb) = a, b
    assert ta == tb
    assert wa.dtype == wb.dtype
    np.testing.assert_array_equal(wa, wb)


def on_common_grid(parts):
    """Places decoded (start, wave, weight) parts on one grid of step RES and adds
    the weighted waves in double precision."""
    firsts = [round(t / RES) for t, _, _ in parts]
    first = min(firsts)
    length = max(k - first + w.size for k, (_, w, _) in zip(firsts, parts, strict=True))
    out = np.zeros(length, np.complex128)
    for k, (_, w, weight) in zip(firsts, parts, strict=True):
        out[k - first : k - first + w.size] += weight * w.astype(np.complex128)
    return first * RES, out


@given(trees)
def test_pickle_round_trip_keeps_bytes_and_samples(env):
    again = pickle.loads(pickle.dumps(env, protocol=pickle.HIGHEST_PROTOCOL))
    assert type(again) is type(env)
    assert ox.serialization(again) == ox.serialization(env)
    assert_same_decode(decode(again), decode(env))


@given(trees)
def test_copy_decodes_to_the_same_samples(env):
    twin = env.copy()
    assert twin is not env
    assert ox.serialization(twin) == ox.serialization(env)
    assert_same_decode(decode(twin), decode(env))


@given(trees, trees, st.one_of(amps, complex_amps), st.one_of(amps, complex_amps))
def test_linear_combination_matches_numpy(x, y, a, b):
    tx, wx = decode(x)
    ty, wy = decode(y)
    # Scalars go in as single precision, so the reference uses the same values.
    a32, b32 = (np.complex64(v) if isinstance(v, complex) else np.float32(v) for v in (a, b))
    first, expected = on_common_grid([(tx, wx, a32), (ty, wy, b32)])
    t, wave = decode(x * a + y * b)
    assert round(t / RES) * RES == pytest.approx(first, abs=RES / 10)
    assert wave.size == expected.size
    scale = max(1.0, np.abs(wx).max(initial=0.0), np.abs(wy).max(initial=0.0))
    np.testing.assert_allclose(wave, expected, rtol=1e-5, atol=1e-5 * scale * (abs(a) + abs(b)))


@st.composite
def pulse_trains(draw):
    """A sum of pulses, one per slot of width SLOT, and blocks made of runs of
    whole slots, so that no block edge cuts a pulse."""
    n = draw(st.integers(1, 6))
    train = None
    for j in range(n):
        p = draw(pulses)
        # Moves the pulse into slot j, clear of its edges.
        p = p >> (j * SLOT + 0.05 - p.start())
        assert j * SLOT < p.start() and p.end() < (j + 1) * SLOT
        train = p if train is None else train + p
    edges = sorted(draw(st.sets(st.integers(1, n + 1), max_size=n)) | {0, n + 1})
    starts = [e * SLOT for e in edges[:-1]]
    ends = [e * SLOT for e in edges[1:]]
    return train, starts, ends


SLOT = 0.25


@given(pulse_trains())
def test_split_then_sum_gives_the_original(case):
    env, starts, ends = case
    blocks = ox.split(env, starts, ends)
    assert len(blocks) == len(starts)
    total = blocks[0]
    for block in blocks[1:]:
        total = total + block
    t, wave = decode(env)
    tt, wt = decode(total)
    assert wt.dtype == wave.dtype
    # Fillers of empty blocks may widen the span, with zeros only.
    first, expected = on_common_grid([(t, wave, 1)])
    first_t, got = on_common_grid([(tt, wt, 1)])
    lead = round((first - first_t) / RES)
    assert lead >= 0 and got.size >= lead + expected.size
    np.testing.assert_allclose(got[lead : lead + expected.size], expected, rtol=1e-6, atol=1e-7)
    np.testing.assert_array_equal(got[:lead], 0)
    np.testing.assert_array_equal(got[lead + expected.size :], 0)


@given(trees, trees)
def test_warm_cache_decodes_bit_for_bit_like_a_cold_one(env, other):
    cold = decode(env)
    wc = ox.WaveCache(RES)
    decode(other, wc)
    first = decode(env, wc)
    second = decode(env, wc)
    assert_same_decode(first, cold)
    assert_same_decode(second, cold)
