"""Decoded samples of RippleRect against independent NumPy/SciPy formulas."""

import numpy as np
import ondulix
import pytest
from scipy.special import erf, wofz
from shape_formulas import scaled


def cerf(z):
    """The complex error function through the Faddeeva function, on the stable half-plane."""
    flip = z.real < 0
    z = np.where(flip, -z, z)
    value = 1 - np.exp(-(z**2)) * wofz(1j * z)
    return np.where(flip, -value, value)


def ripple_rect(x, tlen, w, r0, r1, r2, r3):
    """The rectangle with ripples convolved with the kernel; x is the time since t0 - 3 w."""
    s = (w + 1e-10) / (2 * np.sqrt(np.log(2)))
    a = 3 * w
    e, f = (x - a) / s, (x - a - tlen) / s
    u = x - a - tlen / 2  # time from the middle
    total = (erf(e) - erf(f)) * (1 - r1 - r3) / 2
    for harmonic, (r_sin, r_cos) in ((1, (r0, r1)), (2, (r2, r3))):
        q = harmonic * np.pi * s / (2 * tlen)
        z = np.exp(1j * harmonic * np.pi * u / tlen) * (cerf(e + 1j * q) - cerf(f + 1j * q))
        total = total + np.exp(-(q**2)) / 2 * (r_sin * z.imag + r_cos * z.real)
    return total


RIPPLE_CASES = [
    pytest.param(10.0, 40.0, 1.0, 2.0, 0.1, -0.05, 0.2, 0.03, 1.0, id="on-grid"),
    pytest.param(10.3, 40.0, 0.6, 2.0, 0.1, -0.05, 0.2, 0.03, 0.5, id="sub-sample"),
    pytest.param(-3.21, 25.0, -2.0, 4.0, -0.2, 0.1, 0.0, -0.1, 0.25, id="negative-start"),
    pytest.param(0.0, 30.0, 1.0, 0.0, 0.1, 0.1, 0.1, 0.1, 1.0, id="zero-width"),
]


@pytest.mark.parametrize(("t0", "tlen", "amp", "w", "r0", "r1", "r2", "r3", "res"), RIPPLE_CASES)
def test_ripple_rect_samples(sample_leaf, t0, tlen, amp, w, r0, r1, r2, r3, res):
    env = ondulix.RippleRect(t0, tlen, amp, w, r0, r1, r2, r3)
    assert (env.start(), env.end()) == (t0 - 3 * w, (t0 + tlen) + 3 * w)
    x, wave = sample_leaf(env, res)
    np.testing.assert_allclose(
        wave, scaled(ripple_rect(x, tlen, w, r0, r1, r2, r3), amp), rtol=0, atol=2e-6 * abs(amp)
    )


@pytest.mark.parametrize(("t0", "res"), [(10.0, 1.0), (10.3, 0.5)], ids=["on-grid", "sub-sample"])
def test_ripple_rect_without_ripples_is_a_flattop(sample_leaf, t0, res):
    _, ripple = sample_leaf(ondulix.RippleRect(t0, 30.0, 0.9, 3.0, 0, 0, 0, 0), res)
    _, flat = sample_leaf(ondulix.Flattop(t0, 30.0, 3.0, 3.0, 0.9), res)
    np.testing.assert_allclose(ripple, flat, rtol=0, atol=1e-6)


def test_ripple_rect_middle_is_one_for_a_narrow_kernel(sample_leaf):
    _, wave = sample_leaf(ondulix.RippleRect(0.0, 40.0, 1.0, 0.01, 0.3, 0.2, -0.1, 0.15), 0.5)
    assert wave[40] == pytest.approx(1.0, abs=1e-6)  # start -0.03 -> sample 40 is t = 20


def test_ripple_rect_zero_length_is_zero(sample_leaf):
    # No rectangle to convolve: the limit of the formula, 0 everywhere, not NaN.
    _, wave = sample_leaf(ondulix.RippleRect(5.0, 0.0, 1.0, 2.0, 0.1, 0.2, 0.3, 0.4), 0.5)
    np.testing.assert_array_equal(wave, np.zeros_like(wave))


@pytest.mark.parametrize(
    ("tlen", "w", "ripples"),
    [
        pytest.param(1.0, 40.0, (0.1, -0.05, 0.2, 0.03), id="kernel-40-lengths"),
        pytest.param(0.5, 200.0, (0.0, 0.0, 0.0, 0.0), id="kernel-400-lengths-no-ripples"),
        pytest.param(2.0, 60.0, (0.3, 0.2, -0.1, 0.15), id="kernel-30-lengths"),
    ],
)
def test_ripple_rect_under_a_kernel_far_wider_than_itself(sample_leaf, tlen, w, ripples):
    # The harmonics' error functions overflow here while their damping
    # underflows; the samples must still be the smoothed rectangle, not NaN.
    env = ondulix.RippleRect(0.0, tlen, 1.0, w, *ripples)
    x, wave = sample_leaf(env, 4.0)
    # The convolution by quadrature over the rectangle: kernel exp(-(v/s)^2) / (s sqrt(pi)).
    r0, r1, r2, r3 = ripples
    s = (w + 1e-10) / (2 * np.sqrt(np.log(2)))
    u = np.linspace(0.0, tlen, 20001)
    m = (u - tlen / 2) * np.pi / tlen
    shape = 1 - r1 - r3 + r0 * np.sin(m) + r1 * np.cos(m) + r2 * np.sin(2 * m) + r3 * np.cos(2 * m)
    t = x - 3 * w  # time since t0
    kernel = np.exp(-(((t[:, None] - u[None, :]) / s) ** 2)) / (s * np.sqrt(np.pi))
    expected = np.trapezoid(shape * kernel, u, axis=1)
    assert np.isfinite(wave).all()
    np.testing.assert_allclose(wave, expected, rtol=1e-4, atol=1e-7)
