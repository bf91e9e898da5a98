"""Decoded samples of the power shapes (PowerSineCosine, GaussianXPower) against
independent NumPy formulas."""

import numpy as np
import ondulix
import pytest
from shape_formulas import FWHM_PER_SIGMA, scaled


def int_pow(base, e):
    """base^e, with 0 at the pole of a negative power of 0."""
    with np.errstate(divide="ignore"):
        value = np.power(base, float(e))
    return np.where((base == 0) & (e < 0), 0.0, value)


def power_sine_cosine(x, tlen, m, n, k, phase):
    theta = k * np.pi * x / tlen + phase
    return int_pow(np.cos(theta), n) * int_pow(np.sin(theta), m)


PSC_CASES = [
    pytest.param(0.0, 20.0, 1.0, 1, 0, 1.0, 0.0, 1.0, id="half-sine"),
    pytest.param(3.3, 20.0, 0.5, 1, 0, 1.0, 0.0, 0.5, id="half-sine-sub-sample"),
    pytest.param(0.0, 20.0, 1.0, 0, 0, 1.0, 0.0, 1.0, id="ones"),
    pytest.param(-4.71, 16.0, 2.0, 0, 2, 1.0, -np.pi / 2, 0.25, id="raised-cosine"),
    pytest.param(1.0, 12.0, -0.7, 3, 2, 2.5, 0.3, 0.5, id="odd-powers"),
    pytest.param(0.0, 16.0, 1.0, -1, 0, 1.0, 0.0, 1.0, id="negative-power-pole"),
    pytest.param(0.0, 16.0, 1.0, 2, -2, 0.5, 0.2, 1.0, id="negative-cosine-power"),
]


@pytest.mark.parametrize(("t0", "tlen", "amp", "m", "n", "k", "phase", "res"), PSC_CASES)
def test_power_sine_cosine_samples(sample_leaf, t0, tlen, amp, m, n, k, phase, res):
    env = ondulix.PowerSineCosine(t0, tlen, amp, m, n, k, phase)
    assert (env.start(), env.end(), env.is_complex()) == (t0, t0 + tlen, False)
    x, wave = sample_leaf(env, res)
    np.testing.assert_allclose(
        wave, scaled(power_sine_cosine(x, tlen, m, n, k, phase), amp), rtol=2e-6, atol=1e-7
    )


def test_power_sine_cosine_half_sine(sample_leaf):
    _, wave = sample_leaf(ondulix.PowerSineCosine(0.0, 20.0, 1.0, 1, 0, 1.0, 0.0), 1.0)
    assert wave[0] == 0 and wave[10] == 1
    assert abs(wave[20]) < 1e-7
    assert wave[21] < 0  # the formula goes on past the window


def test_power_sine_cosine_pole_is_zero(sample_leaf):
    # 1 / sin(0) at t0 has no value; it is sampled as 0, so a sum stays finite.
    _, wave = sample_leaf(ondulix.PowerSineCosine(0.0, 16.0, 1.0, -1, 0, 1.0, 0.0), 1.0)
    assert wave[0] == 0
    assert np.all(np.isfinite(wave))


def gaussian_x_power(x, w, m):
    """x is the time from the center."""
    sigma = w / FWHM_PER_SIGMA
    return int_pow(x, m) * np.exp(-(x**2) / (2 * sigma**2))


GXP_CASES = [
    pytest.param(10.0, 2.0, 1.0, 0, 0.5, id="m0"),
    pytest.param(10.0, 2.0, 1.0, 1, 0.5, id="m1-on-grid"),
    pytest.param(10.17, 2.0, -0.4, 3, 0.25, id="m3-sub-sample"),
    pytest.param(-5.5, 3.0, 2.0, 2, 0.5, id="m2-negative-start"),
    pytest.param(10.0, 2.0, 1.0, -1, 0.5, id="negative-power-pole"),
    pytest.param(10.0, 2.0, 1.0, -2, 0.5, id="negative-even-power-pole"),
]


@pytest.mark.parametrize(("t0", "w", "amp", "m", "res"), GXP_CASES)
def test_gaussian_x_power_samples(sample_leaf, t0, w, amp, m, res):
    env = ondulix.GaussianXPower(t0, w, amp, m)
    assert (env.start(), env.end(), env.is_complex()) == (t0 - 3 * w, t0 + 3 * w, False)
    x, wave = sample_leaf(env, res)
    np.testing.assert_allclose(
        wave, scaled(gaussian_x_power(x - 3 * w, w, m), amp), rtol=2e-6, atol=1e-7
    )


@pytest.mark.parametrize(("t0", "res"), [(10.0, 0.5), (10.13, 0.25)], ids=["on-grid", "sub-sample"])
def test_gaussian_x_power_m0_is_a_gaussian(sample_leaf, t0, res):
    wc = ondulix.WaveCache(res)
    _, power = sample_leaf(ondulix.GaussianXPower(t0, 2.0, 0.8, 0), res, wc)
    _, gauss = sample_leaf(ondulix.Gaussian(t0, 2.0, 0.8), res, wc)
    np.testing.assert_array_equal(power, gauss)
    assert "GaussianXPower:" in repr(wc) and "Gaussian:" in repr(wc)  # two cache names


def test_gaussian_x_power_m1_is_odd_and_the_pole_is_zero(sample_leaf):
    _, odd = sample_leaf(ondulix.GaussianXPower(10.0, 2.0, 1.0, 1), 0.5)
    center = 12
    assert odd[center] == 0 and np.all(odd[:center] < 0) and np.all(odd[center + 1 : 25] > 0)
    _, pole = sample_leaf(ondulix.GaussianXPower(10.0, 2.0, 1.0, -1), 0.5)
    assert pole[center] == 0 and np.all(np.isfinite(pole))


def test_gaussian_x_power_scales_with_the_time_unit(sample_leaf):
    _, slow = sample_leaf(ondulix.GaussianXPower(20.0, 4.0, 1.0, 3), 1.0)
    _, fast = sample_leaf(ondulix.GaussianXPower(10.0, 2.0, 1.0, 3), 0.5)
    np.testing.assert_allclose(slow, fast * 8, rtol=1e-6, atol=1e-6)
