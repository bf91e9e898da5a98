"""A decode does not depend on what the cache decoded before: every envelope
gives, bit for bit, the samples of a fresh cache."""

import math

import numpy as np
import ondulix as ox
import pytest

RES = 0.01
NEAR = 4e-6  # less than half a quantum of 1e-5: the quantized keys agree

# Two leaves of each shape whose parameters quantize alike but differ, with
# their starts on one sub-sample offset, so that only the exact entries of
# their keys tell them apart. Custom's digest is exact by itself.
PAIRS = {
    "Gaussian": lambda d: ox.Gaussian(0.3 + 3 * d, 0.05 + d, 1.0),
    "GaussianDRAG_df": lambda d: ox.GaussianDRAG(0.3, 0.05, 1.0, 0.2, 30.0 + d, 0.1),
    "GaussianDRAG_coef": lambda d: ox.GaussianDRAG(0.3, 0.05, 1.0, 0.2 + d * 1e-3, 30.0, 0.1),
    "GaussianDRAG_w": lambda d: ox.GaussianDRAG(0.3 + 3 * d, 0.05 + d, 1.0, 0.2, 30.0, 0.1),
    "CosineDRAG": lambda d: ox.CosineDRAG(
        0.3 + d / 2, 0.05 + d, 1.0, 0.2 + d * 1e-3, 30.0 + d, 0.1
    ),
    "Triangle": lambda d: ox.Triangle(0.3, 0.05 + d, 1.0, False),
    "Rect": lambda d: ox.Rect(0.3, 0.05 + d, 1.0),
    "Flattop": lambda d: ox.Flattop(0.3 + 3 * d, 0.05 + d, 0.01 + d, 0.02 - d, 1.0),
    "RippleRect": lambda d: ox.RippleRect(
        0.3 + 3 * d, 0.05 + d, 1.0, 0.01 + d, 0.1 + d, 0.2, 0.1, 0.1 - d
    ),
    "PowerSineCosine": lambda d: ox.PowerSineCosine(
        0.3, 0.05 + d, 1.0, 1, 2, 1.0 + d * 1e-3, 0.1 + d * 1e-3
    ),
    "GaussianXPower": lambda d: ox.GaussianXPower(0.3 + 3 * d, 0.05 + d, 1.0, 2),
    "Custom": lambda d: ox.Custom(0.3, 0.01 + d, np.linspace(0.0, 1.0, 7)),
}


def cold(env, res=RES):
    return ox.decode_envelope(env, ox.WaveCache(res))


def assert_same(a, b):
    assert a[0] == b[0]
    assert a[1].dtype == b[1].dtype and a[1].shape == b[1].shape
    assert a[1].tobytes() == b[1].tobytes()


@pytest.mark.parametrize("shape", PAIRS)
def test_nearby_parameters_never_share_a_block(shape):
    first, second = PAIRS[shape](0.0), PAIRS[shape](NEAR)
    expected = cold(second)
    wc = ox.WaveCache(RES)
    ox.decode_envelope(first, wc)
    assert_same(ox.decode_envelope(second, wc), expected)
    # and the other way round
    wc = ox.WaveCache(RES)
    ox.decode_envelope(second, wc)
    assert_same(ox.decode_envelope(first, wc), cold(first))


def test_after_everything_else():
    everything = [make(d) for make in PAIRS.values() for d in (0.0, NEAR, -NEAR)]
    wc = ox.WaveCache(RES)
    for env in everything:
        ox.decode_envelope(env * 0.5 >> 0.37, wc)
    for env in everything:
        assert_same(ox.decode_envelope(env, wc), cold(env))


def test_the_issue_examples():
    wc = ox.WaveCache(RES)
    ox.decode_envelope(ox.Gaussian(3.000003, 1.000001, 1.0), wc)
    late = ox.Gaussian(3.000012, 1.000004, 1.0)
    assert_same(ox.decode_envelope(late, wc), cold(late))
    for df in (0.3, 0.300004):
        env = ox.GaussianDRAG(0.0, 1.0, 1.0, 0.5, df, 0.0)
        assert_same(ox.decode_envelope(env, wc), cold(env))


def rounding_start(make, span, res):
    """A start whose span end - start rounds to another sample count than the
    same shape's at a start on the same sub-sample offset near 0."""
    for k in range(1, 20_000):
        start = 0.001 + k * res
        env = make(start)
        if math.floor((env.end() - env.start()) / res + 0.5) != math.floor(span / res + 0.5):
            return start
    raise AssertionError("no start found")


@pytest.mark.parametrize(
    "make, span",
    [
        (lambda s: ox.Gaussian(s + 0.375, 0.125, 1.0), 0.75),
        (lambda s: ox.Custom(s, 0.25, np.array([1.0, 2.0, 3.0])), 0.75),
        (lambda s: ox.Rect(s, 0.75, 1.0), 0.75),
    ],
    ids=["Gaussian", "Custom", "Rect"],
)
def test_spans_that_round_to_another_count(make, span):
    # 0.75 is 1.5 steps of 0.5: a start's rounding decides the sample count
    res = 0.5
    near, far = make(0.001), make(rounding_start(make, span, res))
    assert cold(far, res)[1].size != cold(near, res)[1].size
    wc = ox.WaveCache(res)
    ox.decode_envelope(near, wc)
    assert_same(ox.decode_envelope(far, wc), cold(far, res))
    assert_same(ox.decode_envelope(near, wc), cold(near, res))
