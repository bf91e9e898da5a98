"""Pulse edges on grid points when the pulse's times were computed from absolute
times: a sample at or after the end is outside, a Custom keeps its last data
sample, back-to-back segments meet without a gap or a spike, and whole-step
shifts across time 0 keep every sample. Whatever a cache decoded before."""

import math
from functools import reduce

import numpy as np
import ondulix as ox
import pytest
from conftest import QUANTUM

RESOLUTIONS = [1e-4, 1e-3, 0.1, 0.3, 1 / 2.4, 1 / 1.8, 1 / 3, 1 / 4.8]
RES_IDS = ["1e-4", "1e-3", "0.1", "0.3", "2.4GSs", "1.8GSs", "3GSs", "4.8GSs"]
# Where the pulses lie: the rounding of a length b - a grows with |a|.
MAGNITUDES = [1.0, 1e3, 1e5, 1e7, -1e7, -1e3]
FRACTIONAL = [1 / 2.4, 1 / 1.8, 1 / 3, 1 / 4.8]
FRACTIONAL_IDS = ["2.4GSs", "1.8GSs", "3GSs", "4.8GSs"]
LENGTHS = range(1, 41)  # in grid steps


def grid_time(m, res):
    """The time of grid point m, as a decode places its samples."""
    return m * res


def first_step(magnitude, res):
    return round(magnitude / res)


def decode(env, wc, *window):
    return ox.decode_envelope(env, wc, *window)


def fractional_step(t, res):
    """The grid point of a start at a fractional resolution: the last one at or
    below it, which it may miss by half a quantum."""
    return math.floor((t + 0.5 * QUANTUM) / res)


# ---- the end sample of Rect and Triangle ------------------------------------


def window_shapes(res, magnitude):
    """(make, length in steps, a, b - a) for each length, a and b on the grid."""
    m_a = first_step(magnitude, res)
    for n in LENGTHS:
        a, b = grid_time(m_a, res), grid_time(m_a + n, res)
        yield m_a, n, a, b - a


@pytest.mark.parametrize("magnitude", MAGNITUDES, ids=str)
@pytest.mark.parametrize("res", RESOLUTIONS, ids=RES_IDS)
def test_rect_and_triangle_end_on_a_grid_point(res, magnitude):
    wc = ox.WaveCache(res)
    wrong = []
    for m_a, n, a, tlen in window_shapes(res, magnitude):
        x = np.arange(n) * res  # the model's times since the start, inside
        expected = {
            "Rect": np.r_[np.ones(n), np.zeros(2)],
            "rising": np.r_[x / tlen, np.zeros(2)],
            "falling": np.r_[1 - x / tlen, np.zeros(2)],
        }
        for name, env in [
            ("Rect", ox.Rect(a, tlen, 1.0)),
            ("rising", ox.Triangle(a, tlen, 1.0, False)),
            ("falling", ox.Triangle(a, tlen, 1.0, True)),
        ]:
            t, wave = decode(env, wc)
            assert t == grid_time(m_a, res)
            if not np.array_equal(wave, expected[name].astype(np.float32)):
                wrong.append((name, n, wave[n - 1 : n + 1].tolist()))
    assert not wrong, wrong[:5]


# ---- back-to-back segments ---------------------------------------------------

AMPS = np.array([1.0, 0.5, 0.75, 0.25, 1.0, 0.5], np.float32)


# Near time 1 the edges span more than a factor of 2, so a + (b - a) may
# exceed b by an ulp, and split refuses such a pulse as cut by its block edge:
# there only the whole decode is compared.
@pytest.mark.parametrize(
    "magnitude, blocks", [(1.0, False), (1e3, True), (1e5, True), (1e7, True), (-1e7, True)]
)
@pytest.mark.parametrize("res", RESOLUTIONS, ids=RES_IDS)
def test_back_to_back_rects_meet_without_a_spike(res, magnitude, blocks):
    rng = np.random.default_rng(21)
    wc = ox.WaveCache(res)
    for _ in range(5):
        steps = rng.integers(1, 30, AMPS.size)
        m = first_step(magnitude, res) + np.r_[0, np.cumsum(steps)]
        t = [grid_time(int(k), res) for k in m]
        env = reduce(
            lambda acc, j: acc + ox.Rect(t[j], t[j + 1] - t[j], AMPS[j]),
            range(1, AMPS.size),
            ox.Rect(t[0], t[1] - t[0], AMPS[0]),
        )
        expected = np.repeat(AMPS, steps)
        t0, whole = decode(env, wc, t[0], t[-1])
        assert t0 == t[0]
        np.testing.assert_array_equal(whole, expected)
        _, full = decode(env, wc)
        np.testing.assert_array_equal(full, np.r_[expected, np.zeros(full.size - expected.size)])
        if blocks:
            parts = ox.split(env, t[:-1], t[1:])
            laid = [decode(part, wc, t[j], t[j + 1])[1] for j, part in enumerate(parts)]
            np.testing.assert_array_equal(np.concatenate(laid), whole)


# ---- Custom's last data sample -----------------------------------------------


@pytest.mark.parametrize("magnitude", MAGNITUDES, ids=str)
@pytest.mark.parametrize("res", RESOLUTIONS, ids=RES_IDS)
def test_custom_keeps_its_last_sample_on_a_grid_point(res, magnitude):
    wc = ox.WaveCache(res)
    m_a = first_step(magnitude, res)
    lost = []
    for n in (2, 3, 5, 9, 17):
        for per in (1, 2, 3):  # grid steps per data interval
            span = (n - 1) * per
            a, b = grid_time(m_a, res), grid_time(m_a + span, res)
            data = np.arange(1.0, n + 1.0)  # no sample is 0
            dt = (b - a) / (n - 1)
            t, wave = decode(ox.Custom(a, dt, data), wc)
            assert t == a
            if wave[span] != n or wave[span + 1 :].any() or wave[0] != 1:
                lost.append((n, per, wave[span - 1 :].tolist()))
            # Before the last data sample: the interpolation, up to float32.
            ref = np.interp(np.arange(span) * res / dt, np.arange(n), data)
            np.testing.assert_allclose(wave[:span], ref, rtol=1e-6)
    assert not lost, lost[:5]


# ---- whole-step shifts across time 0 -------------------------------------------


def shifted_shapes(res):
    a, b = grid_time(31, res), grid_time(47, res)
    rng = np.random.default_rng(3)
    return {
        "Gaussian": ox.Gaussian(37.3, 5.0, 1.0),
        "Rect": ox.Rect(12.34, 7.5, 1.0),
        "Rect-on-grid": ox.Rect(a, b - a, 1.0),
        "Triangle": ox.Triangle(10.1, 6.6, 1.0, False),
        "Custom": ox.Custom(20.0, 0.7, rng.standard_normal(25)),
        "Flattop": ox.Flattop(30.0, 4.0, 1.0, 2.0, 1.0),
        "mixed": ox.mix(ox.Gaussian(25.0, 4.0, 1.0), 0.05, 0.3, False),
    }


# About 31 moves some pulses onto time 0, the others past it.
@pytest.mark.parametrize("shift", [31.0, 92725.0, 2e6], ids=str)
@pytest.mark.parametrize("res", FRACTIONAL, ids=FRACTIONAL_IDS)
def test_whole_step_shift_across_zero_keeps_the_samples(res, shift):
    steps = round(shift / res)
    wc = ox.WaveCache(res)
    for name, env in shifted_shapes(res).items():
        moved = env >> (-steps * res)
        assert moved.start() < 0 < env.start()
        t, wave = decode(env, wc)
        t_moved, wave_moved = decode(moved, wc)
        k = fractional_step(env.start(), res)
        assert t == k * res, name
        assert t_moved == (k - steps) * res, name
        assert wave_moved.tobytes() == wave.tobytes(), name


# ---- history independence ---------------------------------------------------


def history_envelopes(res):
    """Pulses whose keys meet: the same lengths (bit for bit) near time 0, where
    the length is what it says, and far from it, where it is b - a."""
    envs = []
    for magnitude in MAGNITUDES:
        for _, n, a, tlen in window_shapes(res, magnitude):
            if n % 4:
                continue
            envs += [ox.Rect(a, tlen, 1.0), ox.Rect(0.0, tlen, 1.0)]
            envs += [ox.Triangle(a, tlen, 1.0, False), ox.Triangle(0.0, tlen, 1.0, True)]
            envs += [ox.Triangle(a, tlen, 1.0, True), ox.Triangle(0.0, tlen, 1.0, False)]
            dt = tlen / 2
            envs += [ox.Custom(a, dt, np.arange(1.0, 4.0)), ox.Custom(0.0, dt, np.arange(1.0, 4.0))]
            envs += [ox.PowerSineCosine(a, tlen, 1.0, 1, 0, 1.0, 0.0)]
            envs += [ox.PowerSineCosine(0.0, tlen, 1.0, 1, 0, 1.0, 0.0)]
            envs += [ox.Flattop(a, tlen, 0.0, 0.0, 1.0), ox.Flattop(0.0, tlen, 0.0, 0.0, 1.0)]
    return envs + list(shifted_shapes(res).values())


@pytest.mark.parametrize("order", ["forward", "backward"])
@pytest.mark.parametrize("res", RESOLUTIONS, ids=RES_IDS)
def test_cold_against_warm(res, order):
    envs = history_envelopes(res)
    if order == "backward":
        envs = envs[::-1]
    warm = ox.WaveCache(res)
    for env in envs:
        decode(env, warm)
    for env in envs:
        t_cold, cold = decode(env, ox.WaveCache(res))
        t_warm, again = decode(env, warm)
        assert t_warm == t_cold
        assert again.tobytes() == cold.tobytes(), env


# ---- the ends of the smooth windowed shapes -----------------------------------


@pytest.mark.parametrize("magnitude", [1e5, 1e7, -1e7], ids=str)
@pytest.mark.parametrize("res", [1e-4, 0.3, 1 / 2.4], ids=["1e-4", "0.3", "2.4GSs"])
def test_half_sine_sharp_flattop_and_cosine_drag_ends(res, magnitude):
    # A half sine is 0 at both ends; a flat top with sharp edges is one half
    # on each, so two such pulses back to back sum to 1 where they meet; a
    # raised cosine is 0 on the ends of its open window.
    wc = ox.WaveCache(res)
    m_a = first_step(magnitude, res)
    for n in (4, 7, 10):
        a, b, c = (grid_time(m_a + k, res) for k in (0, n, 2 * n))
        t, drag = decode(ox.CosineDRAG(a + (b - a) / 2, b - a, 1.0, 0.5, 0.0, 0.0), wc)
        assert t == a
        assert drag[0] == 0 and drag[n] == 0, drag
        _, half_sine = decode(ox.PowerSineCosine(a, b - a, 1.0, 1, 0, 1.0, 0.0), wc)
        assert abs(half_sine[0]) < 1e-15 and abs(half_sine[n]) < 1e-15, half_sine
        pair = ox.Flattop(a, b - a, 0.0, 0.0, 1.0) + ox.Flattop(b, c - b, 0.0, 0.0, 1.0)
        _, flat = decode(pair, wc, a, c + res)
        np.testing.assert_array_equal(flat, np.r_[0.5, np.ones(2 * n - 1), 0.5])


# ---- what a window covers -----------------------------------------------------


def test_window_covers_the_grid_points_from_its_start_to_before_its_end():
    wc = ox.WaveCache(1e-3)
    t, wave = decode(ox.Rect(0.0, 0.01, 1.0), wc, 0.0005, 0.0035)
    assert t == 0.0
    np.testing.assert_array_equal(wave, [1, 1, 1])
    # The window's last grid point (0.002) lies before the pulse's first
    # sample (0.003), although the window ends after the pulse's start.
    late = ox.Rect(0.0031, 0.01, 1.0)
    assert late.start() < 0.0035
    with pytest.raises(RuntimeError, match=r"^Input end < env\.start\(\)!$"):
        decode(late, wc, 0.0005, 0.0035)


# ---- one leaf at many places in a sum -------------------------------------------


@pytest.mark.parametrize("res", RESOLUTIONS, ids=RES_IDS)
def test_one_leaf_placed_near_and_far_in_a_sum(res):
    # A length b - a from times 10^6 steps from 0 that is a hair longer than
    # n steps: at time 0 the sample n steps after the start is inside, placed
    # back at a it lies on the end. One sum holds both, from one leaf.
    m0 = 10**6
    m_a, n = next(
        (m, n)
        for m in range(m0, m0 + 1000)
        for n in LENGTHS
        if grid_time(m + n, res) - grid_time(m, res) > grid_time(n, res)
    )
    rect = ox.Rect(0.0, grid_time(m_a + n, res) - grid_time(m_a, res), 1.0)
    far = grid_time(m_a, res)
    wc = ox.WaveCache(res)
    expected = {0.0: np.r_[0, 0, np.ones(n + 1), 0], far: np.r_[0, 0, np.ones(n), 0, 0]}
    for seq in (rect + (rect >> far), (rect >> far) + rect):
        for at, samples in expected.items():
            window = (at - 2 * res, at + (n + 2) * res)
            _, within = decode(seq, wc, *window)
            np.testing.assert_array_equal(within, samples)
            _, alone = decode(rect >> at, ox.WaveCache(res), *window)
            np.testing.assert_array_equal(alone, samples)


# ---- a start off the quantum ------------------------------------------------


@pytest.mark.parametrize(
    ("t0", "tlen"),
    [(10.000004, 4.999999), (9.999996, 5.000001), (-10.000004, 5.000001), (-9.999996, 4.999999)],
    ids=["late-start-short", "early-start-long", "negative-late-long", "negative-early-short"],
)
@pytest.mark.parametrize(
    "make",
    [ox.Rect, lambda t0, tlen, amp: ox.Triangle(t0, tlen, amp, True)],
    ids=["Rect", "Triangle"],
)
def test_an_end_counts_from_the_start_rounded_to_the_quantum(make, t0, tlen):
    """The end lies tlen after the start as placed, so t0 + tlen can be off by under half a
    quantum: the grid point between the two is decided by the rounded start."""
    res = 0.5
    placed = round(t0 / QUANTUM) * QUANTUM
    start, w = decode(make(t0, tlen, 1.0), ox.WaveCache(res), t0 - 2.0, t0 + tlen + 2.0)
    times = start + np.arange(w.size) * res
    np.testing.assert_array_equal(w != 0, (times >= placed) & (times < placed + tlen))
    edge = round(t0 + tlen)  # the grid point between t0 + tlen and placed + tlen
    assert (t0 + tlen < edge) != (placed + tlen < edge)
