"""The sample grid at any resolution, and carriers that start and sample as their
envelopes do, whatever the cache decoded before."""

import math
import struct

import numpy as np
import ondulix as ox
import pytest
from conftest import FWHM_PER_SIGMA, QUANTUM, gaussian_samples, llround

TWO_PI = 2 * math.pi

# Instrument rates of 2.4, 1.8, 3 and 1.2 samples per time unit: steps that are
# not a whole number of quanta.
FRACTIONAL = [1 / 2.4, 1 / 1.8, 1 / 3, 1 / 1.2]
FRACTIONAL_IDS = ["2.4GSs", "1.8GSs", "3GSs", "1.2GSs"]


def fractional_step(t, res):
    """The grid point of a start time at a fractional resolution: the last one
    at or below the time, which the time may miss by half a quantum, on both
    sides of time 0."""
    return math.floor((t + 0.5 * QUANTUM) / res)


def integer_step(t, res):
    """The grid point of a start time at a whole-quantum resolution: the quantized
    time divided by the quanta per step, truncating toward zero."""
    q = llround(t / QUANTUM)
    rq = llround(res / QUANTUM)
    return abs(q) // rq * (1 if q >= 0 else -1)


def half_quantum_atol(w):
    """How far a Gaussian of width w may be off when its start is placed within
    half a quantum: its steepest slope times that, plus float32 rounding."""
    return FWHM_PER_SIGMA / (w * math.sqrt(math.e)) * 0.5 * QUANTUM + 1e-6


def decode(env, wc, *window):
    return ox.decode_envelope(env, wc, *window)


def cache_entries(wc, name):
    """{offset key: [feature entries]} under `name` in the cache's text."""
    entries = {}
    features = []
    for line in repr(wc).split(f"  {name}:\n", 1)[1].splitlines():
        if not line.startswith("    "):
            break  # the next name, or the end of this cache
        if line.startswith("      ["):
            features.append([int(v) for v in line.strip()[1:-1].split()])
        else:
            features = entries.setdefault(int(line.strip()[:-1]), [])
    return entries


class TestFractionalResolutions:
    @pytest.mark.parametrize("res", FRACTIONAL, ids=FRACTIONAL_IDS)
    @pytest.mark.parametrize("t0", [0.37, 12345.678, 1e6, 9999876.54321, 1e7], ids=str)
    def test_gaussian_lands_where_numpy_puts_it(self, res, t0):
        w = 10.0
        t, s = decode(ox.Gaussian(t0, w, 1.0), ox.WaveCache(res))
        k = fractional_step(t0 - 3.0 * w, res)
        assert t == k * res  # a whole number of steps, in double
        assert s.size == math.floor(6.0 * w / res + 0.5) + 2
        times = (k + np.arange(s.size)) * res
        np.testing.assert_allclose(
            s, gaussian_samples(t0, w, 1.0, times), rtol=0, atol=half_quantum_atol(w)
        )
        peak = times[np.argmax(gaussian_samples(t0, w, 1.0, times))]
        assert times[np.argmax(s)] == peak

    @pytest.mark.parametrize("res", FRACTIONAL, ids=FRACTIONAL_IDS)
    @pytest.mark.parametrize(
        "start, end",
        [(1e7 - 7.3, 1e7 + 9.1), (-20.0, 40.0), (-1e7 - 31.4, -1e7 + 27.2)],
        ids=["1e7", "around0", "-1e7"],
    )
    def test_window_bounds_are_whole_steps(self, res, start, end):
        center = 0.5 * (start + end)
        t, s = decode(ox.Gaussian(center, 3.0, 1.0), ox.WaveCache(res), start, end)
        ks, ke = fractional_step(start, res), fractional_step(end, res)
        assert t == ks * res
        assert s.size == ke - ks
        times = (ks + np.arange(s.size)) * res
        np.testing.assert_allclose(
            s, gaussian_samples(center, 3.0, 1.0, times), rtol=0, atol=half_quantum_atol(3.0)
        )

    @pytest.mark.parametrize("res", FRACTIONAL, ids=FRACTIONAL_IDS)
    def test_mixed_and_drag_pulses_far_from_zero(self, res):
        t0, w, df, phase = 1e7 + 0.123, 8.0, 0.0123, 0.4
        for env, outer in [
            (ox.mix(ox.Gaussian(t0, w, 1.0), df, phase, True), 0.0),
            (ox.mix(ox.Gaussian(t0 - 5e6, w, 1.0), df, phase, False) >> 5e6, 5e6),
            (ox.GaussianDRAG(t0, w, 1.0, 0.0, df, phase), 0.0),
        ]:
            t, s = decode(env, ox.WaveCache(res))
            k = fractional_step(t0 - 3.0 * w, res)
            assert t == k * res
            times = (k + np.arange(s.size)) * res
            expected = gaussian_samples(t0, w, 1.0, times) * np.exp(
                1j * (-TWO_PI * df * (times - outer) + phase)
            )
            np.testing.assert_allclose(s, expected, rtol=0, atol=2e-5)

    @pytest.mark.parametrize("res", FRACTIONAL, ids=FRACTIONAL_IDS)
    def test_every_block_is_what_a_fresh_cache_makes(self, res):
        rng = np.random.default_rng(7)
        warm = ox.WaveCache(res)
        for t0 in rng.uniform(-1e4, 1e4, 60):
            env = ox.Gaussian(t0, 2.0, 1.0)
            t_warm, s_warm = decode(env, warm)
            t_cold, s_cold = decode(env, ox.WaveCache(res))
            assert t_warm == t_cold
            np.testing.assert_array_equal(s_warm, s_cold)


class TestWholeQuantumResolutions:
    """Resolutions that are a whole number of quanta, also when their double is
    a rounding of it (0.1 * 3), keep the integer grid rule and its offset keys."""

    @pytest.mark.parametrize("res", [0.001, 0.1 * 3, 0.07 * 3, 7e-5, 0.5], ids=str)
    @pytest.mark.parametrize("start", [0.01237, -0.01237, 1e7 + 0.0123, -3.5e-6], ids=str)
    def test_integer_rule(self, res, start):
        wc = ox.WaveCache(res)
        t, _ = decode(ox.Rect(start, 2.0, 1.0), wc)
        k = integer_step(start, res)
        assert t == k * res
        q = llround(start / QUANTUM)
        assert list(cache_entries(wc, "Rect")) == [q - k * llround(res / QUANTUM)]


def old_carrier_step(s0, d, outer, res):
    """The grid point of the carrier's own start, summed as (start + d) + outer,
    which in a tie rounds apart from the envelope's start + (outer + d)."""
    return integer_step((s0 + d) + outer, res)


def phase_error(s, t, res, df, phase, outer, dynamical):
    """Largest angle between the samples and the carrier on their own times."""
    times = t + np.arange(s.size) * res
    ref = np.exp(1j * (-TWO_PI * df * (times if dynamical else times - outer) + phase))
    inside = np.abs(s) > 0.1
    assert inside.sum() > 3
    return np.abs(np.angle(s[inside] * np.conj(ref[inside]))).max()


class TestCarrierStartsWithItsEnvelope:
    """A mixed pulse whose start is half a quantum off the quantum grid, under a
    delay inside and another above the mix."""

    @pytest.mark.parametrize("dynamical", [True, False], ids=["dynamical", "static"])
    @pytest.mark.parametrize(
        "make, at, d, outer, res",
        [
            (lambda s0: ox.Rect(s0, 0.5, 1.0), -0.000005, 0.1, 0.3, 0.01),
            (lambda s0: ox.Rect(s0, 0.5, 1.0), 0.009995, 0.1, 0.49, 0.01),
            (lambda s0: ox.Rect(s0, 0.05, 1.0), -0.041005, 0.1, 0.978, 0.001),
            (lambda s0: ox.Rect(s0, 0.05, 1.0), 0.044995, 0.694, 0.802, 0.001),
            (
                lambda t0: ox.CosineDRAG(t0, 0.04461, 1.0, 0.0, 0.0, 0.0),
                0.9203,
                0.872,
                0.871,
                0.001,
            ),
        ],
        ids=[
            "rect_issue",
            "rect_res0.01",
            "rect_negative",
            "rect_res0.001",
            "cosine_drag_odd_width",
        ],
    )
    def test_same_first_sample(self, make, at, d, outer, res, dynamical):
        leaf = make(at)
        start = leaf.start()
        assert integer_step(start + (outer + d), res) != old_carrier_step(start, d, outer, res), (
            "not a tie"
        )
        df, phase = 0.5 / res / 100, 0.3  # 2 pi df res = 0.031 rad per step
        env = ox.mix(leaf >> d, df, phase, dynamical) >> outer
        t, s = decode(env, ox.WaveCache(res))
        assert t == integer_step(start + (outer + d), res) * res
        assert phase_error(s, t, res, df, phase, outer, dynamical) < 1e-5

    @pytest.mark.parametrize("dynamical", [True, False], ids=["dynamical", "static"])
    def test_random_half_quantum_starts(self, dynamical):
        # Starts half a quantum from a grid point, delays of whole steps: the
        # sums land on a rounding tie at a grid point.
        rng = np.random.default_rng(20261218)
        res, df, phase = 0.01, 0.5, 0.0
        wc = ox.WaveCache(res)
        ties = 0
        for _ in range(600):
            s0 = int(rng.integers(-50, 50)) * res + float(rng.choice([-0.5, 0.5])) * QUANTUM
            d, outer = int(rng.integers(0, 100)) * res, int(rng.integers(0, 100)) * res
            ties += integer_step(s0 + (outer + d), res) != old_carrier_step(s0, d, outer, res)
            env = ox.mix(ox.Rect(s0, 0.5, 1.0) >> d, df, phase, dynamical) >> outer
            t, s = decode(env, wc)
            assert phase_error(s, t, res, df, phase, outer, dynamical) < 1e-5, (s0, d, outer)
        assert ties > 5


class TestCarrierHistory:
    """A carrier block serves only carriers whose samples it holds: any mixed
    pulse decodes bit for bit alike through a fresh cache and a used one."""

    @pytest.mark.parametrize(
        "make, res",
        [
            (lambda df: ox.mix(ox.Rect(0.0, 20000.0, 1.0), df, 0.0, True), 1.0),
            (lambda df: ox.mix(ox.Gaussian(0.05, 0.01, 1.0), df, 0.5, True), 1e-3),
            (lambda df: ox.mix(ox.Gaussian(0.05, 0.01, 1.0) >> 0.25, df, 0.5, False) >> 1.5, 1e-3),
            (
                lambda df: ox.mix(
                    ox.align(ox.Gaussian(0.0, 1.0, 1.0), [0.0, 3.0, 7.5]), df, 0.1, True
                ),
                1 / 2.4,
            ),
        ],
        ids=["rect_long", "gaussian", "gaussian_shifted_static", "aligned_fractional"],
    )
    @pytest.mark.parametrize(
        "first, second",
        [(0.05, 0.050004), (3.0, 3.0 + 2e-6), (-2.2, -2.2 - 4e-6), (0.050004, 0.05)],
        ids=["0.05_then_0.050004", "3_then_3.000002", "-2.2_then_-2.200004", "0.050004_then_0.05"],
    )
    def test_cold_against_warm(self, make, res, first, second):
        warm = ox.WaveCache(res)
        decode(make(first), warm)
        t_warm, s_warm = decode(make(second), warm)
        t_cold, s_cold = decode(make(second), ox.WaveCache(res))
        assert t_warm == t_cold
        np.testing.assert_array_equal(s_warm, s_cold)

    def test_exact_against_carrier_formula(self):
        res = 1.0
        wc = ox.WaveCache(res)
        decode(ox.mix(ox.Rect(0.0, 20000.0, 1.0), 0.05, 0.0, True), wc)
        t, s = decode(ox.mix(ox.Rect(0.0, 20000.0, 1.0), 0.050004, 0.0, True), wc)
        times = t + np.arange(s.size) * res
        inside = np.abs(s) > 0.5
        expected = np.exp(-1j * TWO_PI * 0.050004 * times)
        assert np.abs(s[inside] - expected[inside]).max() < 1e-6

    def test_key_shows_quanta_count_and_exact_frequency(self):
        wc = ox.WaveCache(1e-3)
        g = ox.Gaussian(0.05, 0.01, 1.0)
        dfs = [3.0, 3.0 + 2e-6]
        for df in dfs:
            decode(ox.mix(g, df, 0.0, True), wc)
        count = math.floor((g.end() - g.start()) / 1e-3 + 0.5) + 2
        expected = [
            [
                llround(df / 1e-5),
                llround((g.end() - g.start()) / 1e-8),
                count,
                struct.unpack("<q", struct.pack("<d", df))[0],
            ]
            for df in dfs
        ]
        assert sorted(cache_entries(wc, "MixExp")[0]) == sorted(expected)
