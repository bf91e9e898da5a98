"""Mixing with a carrier: tree shapes, phase reference, carrier cache, samples."""

import math
import re

import numpy as np
import ondulix as ox
import pytest
from conftest import llround

TWO_PI = 2 * math.pi
RES = 1e-3
T0, W = 0.05, 0.01  # start 0.02 on the grid, 62 samples


@pytest.fixture
def wc():
    return ox.WaveCache(RES)


@pytest.fixture
def g():
    return ox.Gaussian(T0, W, 1.0)


def gauss_blocks(t0, w, shifts, res):
    """First-sample times and unit samples of Gaussian(t0, w) >> shift for each
    shift, from the grid rules and the pulse formula (vectorised over shifts)."""
    start = (t0 - 3.0 * w) + np.asarray(shifts, dtype=np.float64)
    x = start / 1e-5
    q = np.where(x >= 0, np.floor(x + 0.5), -np.floor(-x + 0.5)).astype(np.int64)
    rq = llround(res / 1e-5)
    k = np.sign(q) * (np.abs(q) // rq)  # truncates toward zero
    grid_start = k * res
    offset = (q - k * rq) * 1e-5
    count = math.floor(((t0 + 3.0 * w) - (t0 - 3.0 * w)) / res + 0.5) + 2
    sigma = w / 2.3548200450309493
    xs = np.arange(count) * res - (offset[:, None] + 3.0 * w)
    return grid_start, np.exp(-xs * xs / ((sigma + sigma) * sigma)).astype(np.float32)


def carrier(times, df, phase):
    return np.exp(1j * (-TWO_PI * df * times + phase))


def mixed_reference(t0, w, shifts, res, df, phase, outer=None):
    """Overlap-add of the pulses Gaussian(t0, w) >> shift, each times the carrier
    on its own sample times, less `outer` (the delay above the mix) if given."""
    grid_start, blocks = gauss_blocks(t0, w, shifts, res)
    count = blocks.shape[1]
    times = grid_start[:, None] + np.arange(count) * res
    ref = times if outer is None else times - np.asarray(outer)[:, None]
    values = blocks * carrier(ref, df, phase)
    first = grid_start.min()
    length = round(((count * res + grid_start).max() - first) / res)
    out = np.zeros(length, dtype=np.complex128)
    index = np.rint((grid_start - first) / res).astype(np.int64)[:, None] + np.arange(count)
    np.add.at(out, index, values)
    return first, out


def decode(env, wc):
    return ox.decode_envelope(env, wc)


class TestSamples:
    @pytest.mark.parametrize("dynamical", [True, False], ids=["dynamical", "static"])
    def test_zero_df_equals_unmixed(self, wc, g, dynamical):
        t, s = decode(ox.mix(g, 0.0, 0.0, dynamical), wc)
        t_ref, s_ref = decode(g, wc)
        assert t == t_ref
        assert s.dtype == np.complex64
        np.testing.assert_array_equal(s.real, s_ref)
        np.testing.assert_array_equal(s.imag, 0.0)

    @pytest.mark.parametrize(
        "df, phase",
        [(3.0, 0.0), (-17.5, 1.2), (250.0, -2.5), (0.123456789, math.pi)],
        ids=["plain", "negative_df", "fast", "odd_df"],
    )
    def test_matches_carrier_formula(self, wc, g, df, phase):
        t_ref, s_ref = mixed_reference(T0, W, [0.0], RES, df, phase)
        t, s = decode(ox.mix(g, df, phase, True), wc)
        assert t == pytest.approx(t_ref, abs=1e-12)
        np.testing.assert_allclose(s, s_ref, rtol=1e-5, atol=1e-6)

    def test_mixed_product_scales_the_mixed_leaf(self, wc, g):
        t_ref, s_ref = mixed_reference(T0, W, [0.0], RES, 4.0, 0.3)
        _, s = decode(ox.mix(g * (0.5 - 2j), 4.0, 0.3, True), wc)
        np.testing.assert_allclose(s, s_ref * (0.5 - 2j), rtol=1e-5, atol=1e-6)

    def test_mixed_sum_mixes_each_pulse(self, wc, g):
        shifts = [0.0, 0.013, 0.1]
        t_ref, s_ref = mixed_reference(T0, W, shifts, RES, 7.0, 0.4)
        t, s = decode(ox.mix(ox.align(g, shifts), 7.0, 0.4, True), wc)
        assert t == pytest.approx(t_ref, abs=1e-12)
        np.testing.assert_allclose(s, s_ref, rtol=1e-5, atol=1e-6)


class TestPhaseReference:
    DF, PHASE, DT = 9.0, 0.6, 0.007  # 2 pi df dt is not a multiple of 2 pi

    def test_same_magnitude_phase_differs_by_the_delay(self, wc, g):
        _, s_abs = decode(ox.mix(g, self.DF, self.PHASE, True) >> self.DT, wc)
        _, s_rel = decode(ox.mix(g, self.DF, self.PHASE, False) >> self.DT, wc)
        np.testing.assert_allclose(np.abs(s_abs), np.abs(s_rel), rtol=1e-6, atol=1e-7)
        big = np.abs(s_rel) > 1e-3
        turn = np.exp(-1j * TWO_PI * self.DF * self.DT)
        np.testing.assert_allclose(s_abs[big] / s_rel[big], turn, rtol=1e-5)

    def test_dynamical_refers_to_absolute_time(self, wc, g):
        t_ref, s_ref = mixed_reference(T0, W, [self.DT], RES, self.DF, self.PHASE)
        t, s = decode(ox.mix(g, self.DF, self.PHASE, True) >> self.DT, wc)
        assert t == pytest.approx(t_ref, abs=1e-12)
        np.testing.assert_allclose(s, s_ref, rtol=1e-5, atol=1e-6)

    def test_static_moves_with_the_delay(self, wc, g):
        mixed = ox.mix(g, self.DF, self.PHASE, False)
        t0, s0 = decode(mixed, wc)
        t1, s1 = decode(mixed >> self.DT, wc)
        assert t1 == pytest.approx(t0 + self.DT, abs=1e-12)
        np.testing.assert_allclose(s1, s0, rtol=1e-6, atol=1e-7)
        t_ref, s_ref = mixed_reference(T0, W, [self.DT], RES, self.DF, self.PHASE, [self.DT])
        np.testing.assert_allclose(s1, s_ref, rtol=1e-5, atol=1e-6)

    def test_static_delay_through_align(self, wc, g):
        shifts = [0.0, 0.03, 0.071]
        env = ox.align(ox.mix(g, self.DF, self.PHASE, False), shifts)
        t_ref, s_ref = mixed_reference(T0, W, shifts, RES, self.DF, self.PHASE, shifts)
        t, s = decode(env, wc)
        assert t == pytest.approx(t_ref, abs=1e-12)
        np.testing.assert_allclose(s, s_ref, rtol=1e-5, atol=1e-6)

    @pytest.mark.parametrize("inner", [0.0, 0.007], ids=["unshifted", "shift_inside"])
    def test_no_enclosing_shift_makes_flags_agree(self, wc, g, inner):
        env = g >> inner if inner else g
        _, s_abs = decode(ox.mix(env, self.DF, self.PHASE, True), wc)
        _, s_rel = decode(ox.mix(env, self.DF, self.PHASE, False), wc)
        np.testing.assert_array_equal(s_abs, s_rel)


def _drag():
    return ox.GaussianDRAG(T0, W, 1.0, 0.5, 0.0, 0.0)


# (operand builder, result class, result repr)
SHAPES = [
    ("leaf", lambda g: g, "EnvMix", "EnvMix(Gaussian)"),
    ("shift", lambda g: g >> 0.5, "EnvMix", "EnvMix(EnvShift(Gaussian))"),
    ("mixed", lambda g: ox.mix(g, 1.0, 0.0, True), "EnvMix", "EnvMix(EnvMix(Gaussian))"),
    ("real_prod", lambda g: g * 0.5, "RealEnvProd", "EnvProd(EnvMix(Gaussian))"),
    (
        "real_prod_of_complex",
        lambda g: _drag() * 0.5,
        "RealEnvProd",
        "EnvProd(EnvMix(GaussianDRAG))",
    ),
    ("complex_prod", lambda g: g * 2j, "COMPLEXEnvProd", "EnvProd(EnvMix(Gaussian))"),
    (
        "prod_of_shift",
        lambda g: (g >> 0.5) * 2.0,
        "RealEnvProd",
        "EnvProd(EnvMix(EnvShift(Gaussian)))",
    ),
    (
        "sum",
        lambda g: g + ox.Rect(0.0, 1.0, 1.0),
        "EnvSum",
        "EnvSum(EnvMix(Gaussian), EnvMix(Rect))",
    ),
    (
        "sum_of_products",
        lambda g: g * 2.0 + (ox.Rect(0.0, 1.0, 1.0) >> 1.0) * 1j,
        "EnvSum",
        "EnvSum(EnvProd(EnvMix(Gaussian)), EnvProd(EnvMix(EnvShift(Rect))))",
    ),
]


class TestTreeShape:
    @pytest.mark.parametrize(
        "build, cls, text", [s[1:] for s in SHAPES], ids=[s[0] for s in SHAPES]
    )
    def test_shape(self, g, build, cls, text):
        env = build(g)
        before = repr(env)
        mixed = ox.mix(env=env, df=2.0, phase=0.1, dynamical=True)
        assert type(mixed).__name__ == cls
        assert repr(mixed) == text
        assert mixed.is_complex()
        assert repr(env) == before

    def test_span_is_the_envelope_span(self, g):
        mixed = ox.mix(g >> 0.25, 1.0, 0.0, False)
        assert (mixed.start(), mixed.end()) == ((g >> 0.25).start(), (g >> 0.25).end())

    def test_copy_rebuilds_the_mixed_tree(self, wc, g):
        mixed = ox.mix((g >> 0.004) * 2.0 + g, 5.0, 0.2, False)
        dup = mixed.copy()
        assert dup is not mixed
        assert repr(dup) == repr(mixed)
        for env in (dup, mixed.__copy__()):
            t0, s0 = decode(mixed, wc)
            t1, s1 = decode(env, wc)
            assert t1 == t0
            np.testing.assert_array_equal(s1, s0)


def carrier_entries(wc):
    """The feature lines stored under the carrier's cache name."""
    text = repr(wc)
    block = re.search(r"  MixExp:\n((?:    .*\n)*)", text)
    return [] if block is None else re.findall(r"^      (\[.*\])$", block.group(1), re.M)


class TestCarrierCache:
    def test_shared_across_start_phase_and_flag(self, wc, g):
        env = ox.mix(g, 3.0, 0.0, True) + ox.mix(g >> 0.0371, 3.0, 1.3, False)
        env = env + ox.mix(g, 3.0, 2.0, True) >> 0.25
        decode(env, wc)
        assert len(carrier_entries(wc)) == 1

    @pytest.mark.parametrize("df, w", [(4.0, W), (3.0, 2 * W)], ids=["other_df", "other_length"])
    def test_distinct_frequency_or_length_adds_a_carrier(self, wc, g, df, w):
        other = ox.mix(ox.Gaussian(T0, w, 1.0), df, 0.0, True)
        decode(ox.mix(g, 3.0, 0.0, True) + other, wc)
        assert len(carrier_entries(wc)) == 2

    def test_nearby_frequency_gets_its_own_block(self, wc, g):
        df1, df2, phase = 3.0, 3.0 + 2e-6, 0.5  # equal at the 1e-5 quantum
        decode(ox.mix(g, df1, 0.0, True), wc)
        t, s = decode(ox.mix(g, df2, phase, True), wc)
        _, block = gauss_blocks(T0, W, [0.0], RES)
        i = np.arange(block.shape[1])
        expected = (
            block[0]
            * np.exp(-1j * TWO_PI * df2 * i * RES)
            * np.exp(1j * (phase - TWO_PI * df2 * t))
        )
        np.testing.assert_allclose(s, expected, rtol=1e-5, atol=1e-6)
        assert len(carrier_entries(wc)) == 2


class TestShiftedPulseSweep:
    """The carrier always has as many samples as the wave it multiplies, whatever
    the delay: widths are chosen so that the span is a half-integer number of
    steps, where the shifted span rounds either way."""

    @pytest.mark.parametrize(
        "res, w, df, dynamical",
        [(1e-3, 0.00025, 3.7, True), (1e-4, 0.000025, 41.0, False), (1e-3, 0.00175, -2.2, True)],
        ids=["res1e-3_1.5steps", "res1e-4_1.5steps", "res1e-3_10.5steps"],
    )
    def test_random_delays(self, res, w, df, dynamical):
        rng = np.random.default_rng(20240607)
        shifts = rng.uniform(0.0, 50.0, 10_000)
        phase = 0.9
        env = ox.mix(ox.align(ox.Gaussian(0.0, w, 1.0), shifts), df, phase, dynamical)
        t, s = decode(env, ox.WaveCache(res))
        t_ref, s_ref = mixed_reference(0.0, w, shifts, res, df, phase)
        assert t == pytest.approx(t_ref, abs=1e-9)
        assert s.shape == s_ref.shape
        np.testing.assert_allclose(s, s_ref, rtol=1e-4, atol=2e-5)

    def test_delay_where_the_shifted_span_rounds_up(self, wc):
        w = 0.00025
        g = ox.Gaussian(0.0, w, 1.0)
        n_leaf = math.floor((g.end() - g.start()) / RES + 0.5)
        delays = [
            d
            for d in np.arange(1, 2000) * 0.00731
            if math.floor(((g.end() + d) - (g.start() + d)) / RES + 0.5) != n_leaf
        ]
        assert delays, "no delay found where the spans round differently"
        for d in delays[:5]:
            t_ref, s_ref = mixed_reference(0.0, w, [d], RES, 5.0, 0.0)
            t, s = decode(ox.mix(g >> d, 5.0, 0.0, True), wc)
            assert t == pytest.approx(t_ref, abs=1e-12)
            np.testing.assert_allclose(s, s_ref, rtol=1e-5, atol=1e-6)


class TestBinding:
    def test_carrier_class_is_not_an_envelope(self):
        assert issubclass(ox.MixExp, ox.AbstractEnvelope)
        assert not issubclass(ox.MixExp, ox.Envelope)
        assert issubclass(ox.EnvMix, ox.AbstractEnvelope)

    @pytest.mark.parametrize("name", ["MixExp", "EnvMix"])
    def test_no_constructor(self, name):
        with pytest.raises(TypeError):
            getattr(ox, name)()

    @pytest.mark.parametrize(
        "kwargs",
        [
            {"df": 1.0, "phase": 0.0},
            {"df": 1.0, "phase": 0.0, "dynamical": True, "extra": 1},
            {"df": "x", "phase": 0.0, "dynamical": True},
        ],
        ids=["no_dynamical", "unknown_argument", "df_not_a_number"],
    )
    def test_bad_arguments(self, g, kwargs):
        with pytest.raises(TypeError):
            ox.mix(g, **kwargs)

    def test_none_envelope(self):
        with pytest.raises(TypeError):
            ox.mix(None, 1.0, 0.0, True)

    def test_docstring(self):
        assert (
            "FAST mixing the envelope by the given df and phase.\ndynamical=True means phase keeps "
            "0 at t=0 (i.e. env * exp(i * (-2* pi * df * t + phase)).\ndynamical=False means phase "
            "keeps 0 at t=dt(env>>dt) (i.e. env * exp(i * (-2* pi * df * (t - dt) + phase))."
        ) in ox.mix.__doc__
