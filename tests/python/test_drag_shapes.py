"""Decoded samples of the DRAG shapes against independent NumPy formulas, and how their
blocks are cached."""

import numpy as np
import ondulix
import pytest
from shape_formulas import FWHM_PER_SIGMA


def gaussian_pulse(x, w):
    """P and dP/dt of a Gaussian with full width at half maximum w, x from its center."""
    sigma = w / FWHM_PER_SIGMA
    p = np.exp(-(x**2) / (2 * sigma**2))
    return p, -x / sigma**2 * p


def cosine_pulse(x, w):
    """P and dP/dt of a raised cosine of full width w, 0 outside (-w/2, w/2)."""
    inside = np.abs(x) < w / 2
    p = np.where(inside, (1 + np.cos(2 * np.pi * x / w)) / 2, 0.0)
    dp = np.where(inside, -np.pi / w * np.sin(2 * np.pi * x / w), 0.0)
    return p, dp


DRAG = {
    "GaussianDRAG": (ondulix.GaussianDRAG, gaussian_pulse, 3.0),
    "CosineDRAG": (ondulix.CosineDRAG, cosine_pulse, 0.5),
}

DRAG_CASES = [
    pytest.param(30.0, 5.0, 1.0, 0.0, 0.0, 0.0, 1.0, id="plain-on-grid"),
    pytest.param(30.0, 5.0, 0.8, 0.6, 0.05, 0.4, 1.0, id="carrier-on-grid"),
    pytest.param(30.37, 5.0, -1.5, 1.2, -0.02, 2.0, 0.5, id="carrier-sub-sample"),
    pytest.param(-12.345, 8.0, 0.3, -0.9, 0.11, -1.0, 0.25, id="negative-start"),
]


@pytest.mark.parametrize("kind", DRAG)
@pytest.mark.parametrize(("t0", "w", "amp", "coef", "df", "phase", "res"), DRAG_CASES)
def test_drag_samples(sample_leaf, kind, t0, w, amp, coef, df, phase, res):
    cls, pulse, half_span = DRAG[kind]
    env = cls(t0, w, amp, coef, df, phase)
    assert (env.start(), env.end()) == (t0 - half_span * w, t0 + half_span * w)
    assert env.is_complex()
    x, wave = sample_leaf(env, res)
    assert wave.dtype == np.complex64
    t = env.start() + x  # absolute time of each sample
    p, dp = pulse(t - t0, w)
    expected = amp * (p + 1j * coef * dp) * np.exp(1j * (-2 * np.pi * df * t + phase))
    np.testing.assert_allclose(wave, expected, rtol=0, atol=3e-6 * abs(amp))


def test_gaussian_drag_without_carrier_is_a_gaussian(sample_leaf):
    _, drag = sample_leaf(ondulix.GaussianDRAG(20.0, 4.0, 0.7, 0.0, 0.0, 0.0), 0.5)
    _, gauss = sample_leaf(ondulix.Gaussian(20.0, 4.0, 0.7), 0.5)
    np.testing.assert_allclose(drag.real, gauss, rtol=0, atol=1e-7)
    np.testing.assert_array_equal(drag.imag, 0)


def test_gaussian_drag_derivative_is_odd_around_the_center(sample_leaf):
    _, wave = sample_leaf(ondulix.GaussianDRAG(20.0, 4.0, 1.0, 0.5, 0.0, 0.0), 1.0)
    center = 12  # start 8.0 lies on the grid
    assert wave.imag[center] == 0
    assert np.all(wave.imag[:center] > 0) and np.all(wave.imag[center + 1 :] < 0)
    np.testing.assert_allclose(wave.imag[:center], -wave.imag[center + 1 : 2 * center + 1][::-1])


def test_cosine_drag_window(sample_leaf):
    # Samples exactly at t0 -+ w/2 are 0; the center is 1 before scaling.
    _, wave = sample_leaf(ondulix.CosineDRAG(10.0, 8.0, 1.0, 0.0, 0.0, 0.0), 1.0)
    assert wave.shape == (10,)
    assert wave[0] == 0 and wave[8] == 0 and wave[9] == 0
    assert wave[4] == 1
    assert np.all(wave.real[1:8] > 0)


@pytest.mark.parametrize("kind", DRAG)
def test_drag_blocks_are_shared_across_position_amplitude_and_phase(kind):
    cls = DRAG[kind][0]
    wc = ondulix.WaveCache(1.0)

    def blocks():
        return sum(line.startswith("      [") for line in repr(wc).splitlines())

    for t0, amp, phase in [(30.0, 1.0, 0.0), (47.0, 2.5, 0.0), (-13.0, 0.1, 1.3)]:
        ondulix.decode_envelope(cls(t0, 6.0, amp, 0.4, 0.03, phase), wc)
    assert blocks() == 1
    ondulix.decode_envelope(cls(30.0, 6.0, 1.0, 0.4, 0.03 + 2e-5, 0.0), wc)
    assert blocks() == 2
    ondulix.decode_envelope(cls(30.0, 6.0, 1.0, 0.4 + 2e-8, 0.03, 0.0), wc)
    assert blocks() == 3
    assert f"  {kind}:" in repr(wc).split("complex_cache:")[1]


@pytest.mark.parametrize("kind", DRAG)
def test_drag_carrier_follows_absolute_time(kind):
    # The same pulse s later: the same envelope, the carrier's phase moved by -2 pi df s.
    cls = DRAG[kind][0]
    wc = ondulix.WaveCache(0.5)
    df, s = 0.07, 7.5
    t1, w1 = ondulix.decode_envelope(cls(20.0, 6.0, 1.0, 0.4, df, 0.3), wc)
    t2, w2 = ondulix.decode_envelope(cls(20.0 + s, 6.0, 1.0, 0.4, df, 0.3), wc)
    assert t2 == t1 + s
    np.testing.assert_allclose(w2, w1 * np.exp(-2j * np.pi * df * s), rtol=0, atol=2e-6)
