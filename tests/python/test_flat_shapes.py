"""Decoded samples of the window shapes (Rect, Triangle, Flattop) against independent
NumPy/SciPy formulas."""

import numpy as np
import ondulix
import pytest
from scipy.special import erf
from shape_formulas import scaled

EDGE = 2 * np.sqrt(np.log(2))  # full width at half maximum -> erf scale


# ---- Rect -----------------------------------------------------------------

RECT_CASES = [
    pytest.param(2.0, 3.0, 1.0, 1.0, id="on-grid"),
    pytest.param(2.25, 3.0, -0.5, 1.0, id="sub-sample-offset"),
    pytest.param(-1.3, 2.0, 2.0, 0.5, id="negative-start"),
    pytest.param(0.00123, 0.001, 1.0, 1e-4, id="fine-grid"),
    pytest.param(5.0, 0.0, 1.0, 1.0, id="zero-length"),
]


@pytest.mark.parametrize(("t0", "tlen", "amp", "res"), RECT_CASES)
def test_rect_samples(sample_leaf, t0, tlen, amp, res):
    env = ondulix.Rect(t0, tlen, amp)
    assert (env.start(), env.end(), env.is_complex()) == (t0, t0 + tlen, False)
    x, wave = sample_leaf(env, res)
    np.testing.assert_array_equal(wave, scaled((x >= 0) & (x < tlen), amp))


def test_rect_window_ends(sample_leaf):
    # Start included, end excluded; nothing but zeros for a zero length.
    _, wave = sample_leaf(ondulix.Rect(2.0, 3.0, 1.0), 1.0)
    np.testing.assert_array_equal(wave, [1, 1, 1, 0, 0])
    _, wave = sample_leaf(ondulix.Rect(2.0, 0.0, 1.0), 1.0)
    np.testing.assert_array_equal(wave, [0, 0])


# ---- Triangle -------------------------------------------------------------

TRIANGLE_CASES = [
    pytest.param(0.0, 4.0, 1.0, True, 1.0, id="fall-on-grid"),
    pytest.param(0.0, 4.0, 1.0, False, 1.0, id="rise-on-grid"),
    pytest.param(3.4, 10.0, 0.7, True, 1.0, id="fall-sub-sample"),
    pytest.param(3.4, 10.0, -2.0, False, 0.5, id="rise-sub-sample"),
]


@pytest.mark.parametrize(("t0", "tlen", "amp", "fall", "res"), TRIANGLE_CASES)
def test_triangle_samples(sample_leaf, t0, tlen, amp, fall, res):
    env = ondulix.Triangle(t0, tlen, amp, fall)
    assert (env.start(), env.end(), env.is_complex()) == (t0, t0 + tlen, False)
    x, wave = sample_leaf(env, res)
    ramp = 1 - x / tlen if fall else x / tlen
    expected = np.where((x >= 0) & (x < tlen), ramp, 0.0)
    np.testing.assert_array_equal(wave, scaled(expected, amp))


@pytest.mark.parametrize(
    ("fall", "expected"),
    [(True, [1, 0.75, 0.5, 0.25, 0, 0]), (False, [0, 0.25, 0.5, 0.75, 0, 0])],
    ids=["fall", "rise"],
)
def test_triangle_window_ends(sample_leaf, fall, expected):
    # The sample at t0 + tlen is outside the window: 0, not the ramp's end value.
    _, wave = sample_leaf(ondulix.Triangle(0.0, 4.0, 1.0, fall), 1.0)
    np.testing.assert_array_equal(wave, expected)


@pytest.mark.parametrize("fall", [True, False], ids=["fall", "rise"])
def test_triangle_zero_length_is_empty_window(sample_leaf, fall):
    # The window [t0, t0) holds no sample, so the ramp's 0 / 0 never shows.
    _, wave = sample_leaf(ondulix.Triangle(1.0, 0.0, 1.0, fall), 1.0)
    np.testing.assert_array_equal(wave, [0, 0])


def test_triangle_fall_is_part_of_the_cache_key():
    wc = ondulix.WaveCache(1.0)
    for fall in (True, False):
        ondulix.decode_envelope(ondulix.Triangle(0.0, 4.0, 1.0, fall), wc)
    assert "[400000 1 " in repr(wc)
    assert "[400000 0 " in repr(wc)


# ---- Flattop --------------------------------------------------------------


def flattop(x, tlen, w_left, w_right):
    """x is the time since the leaf's start t0 - 3 w_left."""
    u = x - 3.0 * w_left  # time since the left edge
    with np.errstate(divide="ignore", invalid="ignore"):
        left = np.where(u == 0, 0.0, erf(u * (EDGE / w_left)))
        right = np.where(u == tlen, 0.0, erf((tlen - u) * (EDGE / w_right)))
    return (right + left) * 0.5


FLATTOP_CASES = [
    pytest.param(10.0, 20.0, 2.0, 2.0, 1.0, 0.5, id="symmetric-on-grid"),
    pytest.param(10.3, 20.0, 1.5, 4.0, 0.8, 0.5, id="asymmetric-sub-sample"),
    pytest.param(-7.77, 5.0, 3.0, 1.0, -1.0, 1.0, id="negative-start"),
    pytest.param(0.0, 6.0, 0.0, 2.0, 1.0, 1.0, id="sharp-left-edge"),
    pytest.param(0.0, 6.0, 2.0, 0.0, 1.0, 1.0, id="sharp-right-edge"),
    pytest.param(0.0, 6.0, 0.0, 0.0, 1.0, 0.5, id="both-edges-sharp"),
]


@pytest.mark.parametrize(("t0", "tlen", "w_left", "w_right", "amp", "res"), FLATTOP_CASES)
def test_flattop_samples(sample_leaf, t0, tlen, w_left, w_right, amp, res):
    env = ondulix.Flattop(t0, tlen, w_left, w_right, amp)
    assert env.start() == t0 - 3.0 * w_left
    assert env.end() == (t0 + tlen) + 3.0 * w_right
    x, wave = sample_leaf(env, res)
    np.testing.assert_allclose(wave, scaled(flattop(x, tlen, w_left, w_right), amp), atol=1e-7)


def test_flattop_shape():
    wc = ondulix.WaveCache(0.5)
    # Symmetric about the middle of the flat part, one half at each edge.
    _, wave = ondulix.decode_envelope(ondulix.Flattop(0.0, 40.0, 2.0, 2.0, 1.0), wc)
    flat = wave[: int((40.0 + 12.0) / 0.5) + 1]
    np.testing.assert_allclose(flat, flat[::-1], atol=1e-7)
    assert wave[12] == pytest.approx(0.5, abs=1e-7)
    assert wave[12 + 80] == pytest.approx(0.5, abs=1e-7)
    assert wave[52] == 1.0


def test_flattop_sharp_edge_takes_its_middle_value(sample_leaf):
    # A zero edge width is a step with one half exactly at the edge, never NaN.
    x, wave = sample_leaf(ondulix.Flattop(0.0, 4.0, 0.0, 0.0, 1.0), 1.0)
    np.testing.assert_array_equal(wave, [0.5, 1, 1, 1, 0.5, 0])


def test_flattop_zero_length_is_zero(sample_leaf):
    _, wave = sample_leaf(ondulix.Flattop(3.0, 0.0, 1.0, 1.0, 1.0), 0.25)
    np.testing.assert_array_equal(wave, np.zeros_like(wave))
