"""Decoded samples of the analytic shapes against independent NumPy/SciPy formulas."""

import numpy as np
import ondulix
import pytest
from scipy.special import erf, wofz

EDGE = 2 * np.sqrt(np.log(2))  # full width at half maximum -> erf scale


def scaled(unit, amp):
    """Unit-amplitude samples rounded to float32, then scaled in float32."""
    return np.asarray(unit, dtype=np.float32) * np.float32(amp)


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


# ---- DRAG shapes ----------------------------------------------------------

FWHM_PER_SIGMA = 2 * np.sqrt(2 * np.log(2))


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


# ---- RippleRect -----------------------------------------------------------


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


# ---- Power shapes ---------------------------------------------------------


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


# ---- Python classes -------------------------------------------------------

CLASSES = [
    pytest.param(
        ondulix.GaussianDRAG,
        "Gaussian envelope shaped with DRAG.",
        "Parameters:\nt0 is the center of Gaussian, w is the width at half maximum, and amp is "
        "the amplitude.\nMathmatical formula: [Gaussin(t0, w, amp) + i * coef * "
        "GaussinDeriv(t0, w, amp)] * exp(i * (-2* pi * df * t + phase))",
        {"t0": 10.0, "w": 2.0, "amp": 1.0, "coef": 0.5, "df": 0.01, "phase": 0.3},
        id="GaussianDRAG",
    ),
    pytest.param(
        ondulix.CosineDRAG,
        "Cosine envelope shaped with DRAG.",
        "Parameters:\nt0 is the center of Cosine, w is the width of Cosine, and amp is the "
        "amplitude.\nMathmatical formula: [Cosine(t0, w, amp) + i * coef * CosineDeriv(t0, w, "
        "amp)] * exp(i * (-2* pi * df * t + phase))",
        {"t0": 10.0, "w": 2.0, "amp": 1.0, "coef": 0.5, "df": 0.01, "phase": 0.3},
        id="CosineDRAG",
    ),
    pytest.param(
        ondulix.Triangle,
        "Triangle envelope.",
        "Parameters:\nt0 is the start of Triangle, tlen is the duriation, amp is the amplitude "
        "and fall indicates whether the Triangle is falling or rising.",
        {"t0": 1.0, "tlen": 4.0, "amp": 0.5, "fall": True},
        id="Triangle",
    ),
    pytest.param(
        ondulix.Rect,
        "Rectangle envelope.",
        "Parameters:\nt0 is the start of Rectangle, tlen is the duriation, and amp is the "
        "amplitude.",
        {"t0": 1.0, "tlen": 4.0, "amp": 0.5},
        id="Rect",
    ),
    pytest.param(
        ondulix.Flattop,
        "Rectangular envelope convolved with Gaussian kernel.",
        "Parameters:\nt0 is the start of Rect, tlen is the duriation, and amp is the "
        "amplitude.\nw_left(w_right) is the width of Gaussian kernel to convolve the left(right) "
        "edge of Rect.",
        {"t0": 1.0, "tlen": 4.0, "w_left": 1.0, "w_right": 2.0, "amp": 0.5},
        id="Flattop",
    ),
    pytest.param(
        ondulix.RippleRect,
        "Rectangular envelope with ripples convolved with Gaussian kernel.",
        "Parameters:\nt0 is the start of Rect, tlen is the duriation, and amp is the "
        "amplitude.\nripple0, ripple1, ripple2, ripple3 describe the ripples of the Rect.\nw is "
        "the width of Gaussian kernel to convolve the Rect.",
        {
            "t0": 1.0,
            "tlen": 8.0,
            "amp": 0.5,
            "w": 1.0,
            "ripple0": 0.1,
            "ripple1": 0.2,
            "ripple2": 0.3,
            "ripple3": 0.4,
        },
        id="RippleRect",
    ),
    pytest.param(
        ondulix.PowerSineCosine,
        "Envelope with sin and cos power functions.",
        "Parameters:\nt0 is the start, tlen is the duration, amp is the amplitude.\nMathmatical "
        "formula: (sin(k*pi*t/T+phase)^m)*(cos(k*pi*t/T+phase)^n)",
        {"t0": 1.0, "tlen": 8.0, "amp": 0.5, "m": 2, "n": 1, "k": 1.0, "phase": 0.1},
        id="PowerSineCosine",
    ),
    pytest.param(
        ondulix.GaussianXPower,
        "Gaussian envelope multiplied by x^m.",
        "Parameters:\nt0 is the center, w is the width at half maximum, amp is the "
        "amplitude.\nMathmatical formula: Gaussian(t0, w) * x^m",
        {"t0": 10.0, "w": 2.0, "amp": 1.0, "m": 2},
        id="GaussianXPower",
    ),
]


@pytest.mark.parametrize(("cls", "class_doc", "init_doc", "kwargs"), CLASSES)
def test_class_binding(cls, class_doc, init_doc, kwargs):
    assert cls.__doc__ == class_doc
    assert init_doc in cls.__init__.__doc__
    assert issubclass(cls, ondulix.Envelope) and issubclass(cls, ondulix.AbstractEnvelope)
    by_name, by_position = cls(**kwargs), cls(*kwargs.values())
    assert type(by_name) is cls
    assert repr(by_name) == cls.__name__
    wc = ondulix.WaveCache(0.5)
    t1, w1 = ondulix.decode_envelope(by_name, wc)
    t2, w2 = ondulix.decode_envelope(by_position, wc)
    assert t1 == t2
    np.testing.assert_array_equal(w1, w2)
    with pytest.raises(TypeError):
        cls(*list(kwargs.values())[:-1])
