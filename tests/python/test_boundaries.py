"""Samples on the edges of a window: a grid time within rounding of an edge is
on it. Custom keeps its last data sample; Rect and the rising Triangle give 0
at their end time; every other sample is the formula's."""

from decimal import Decimal

import numpy as np
import ondulix as ox
import pytest


def decimal_product(k, step):
    """k * step as the decimal the caller means, rounded once to a double."""
    return float(Decimal(k) * Decimal(repr(step)))


@pytest.mark.parametrize("multiple", [1, 2, 3], ids=["dt=res", "dt=2res", "dt=3res"])
@pytest.mark.parametrize("res", [0.1, 0.2, 0.05])
def test_custom_decodes_its_last_data_sample(res, multiple):
    dt = decimal_product(multiple, res)
    wc = ox.WaveCache(res)
    lost = []
    for n in range(2, 401):
        data = np.arange(1.0, n + 1.0)  # no sample is 0, so none can hide
        _, wave = ox.decode_envelope(ox.Custom(0.0, dt, data), wc)
        last = (n - 1) * multiple  # the grid index of the last data sample's time
        if wave[last] != n or wave[last + 1 :].any():
            lost.append(n)
    assert not lost, f"last sample lost or followed by data for lengths {lost[:10]}"


def test_custom_example_keeps_all_four_samples():
    _, wave = ox.decode_envelope(ox.Custom(0.0, 0.1, np.ones(4)), ox.WaveCache(0.1))
    np.testing.assert_array_equal(wave, [1, 1, 1, 1, 0, 0])


@pytest.mark.parametrize("res", [0.1, 0.3, 0.2, 0.05, 0.7])
def test_rect_and_rising_triangle_are_zero_at_their_end(res):
    wc = ox.WaveCache(res)
    for k in range(1, 301):
        tlen = decimal_product(k, res)
        _, rect = ox.decode_envelope(ox.Rect(0.0, tlen, 1.0), wc)
        assert rect[k] == 0 and (rect[:k] == 1).all(), (k, rect)
        _, tri = ox.decode_envelope(ox.Triangle(0.0, tlen, 1.0, False), wc)
        assert tri[k] == 0, (k, tri[k])
        # Inside the window the ramp is the formula's, bit for bit.
        x = np.arange(k) * res
        np.testing.assert_array_equal(tri[:k], (x / tlen).astype(np.float32))


@pytest.mark.parametrize(
    "env, res, expected",
    [
        (ox.Rect(0.0, 0.9, 1.0), 0.3, [1, 1, 1, 0, 0]),
        (ox.Rect(0.0, 0.3, 1.0), 0.1, [1, 1, 1, 0, 0]),
        (ox.Triangle(0.0, 0.9, 1.0, True), 0.3, [1, 2 / 3, 1 / 3, 0, 0]),
    ],
    ids=["rect_0.9_at_0.3", "rect_0.3_at_0.1", "falling_triangle"],
)
def test_examples(env, res, expected):
    _, wave = ox.decode_envelope(env, ox.WaveCache(res))
    np.testing.assert_allclose(wave, expected, rtol=1e-7, atol=0)
    assert wave[-2] == 0


def test_samples_away_from_the_edges_are_unchanged():
    # An offset off the grid: no sample lies near an edge, and each follows
    # the formula with the model's own x = i * dt - offset.
    res, t0, tlen = 0.1, 0.03, 0.75
    _, tri = ox.decode_envelope(ox.Triangle(t0, tlen, 1.0, False), ox.WaveCache(res))
    x = np.arange(tri.size) * res - 0.03
    ref = np.where((x >= 0) & (x < tlen), x / tlen, 0.0).astype(np.float32)
    np.testing.assert_array_equal(tri, ref)
