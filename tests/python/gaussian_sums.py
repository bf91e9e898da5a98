"""Helpers shared by the tests of the envelope algebra: a cache fixture at their grid, and
the expected decode of scaled, shifted Gaussians computed independently of the module."""

import math

import numpy as np
import ondulix as ox
import pytest

RES = 1e-3
W = 0.01  # 6 * W spans 60 grid steps: blocks of 62 samples
T0 = 0.05  # start 0.02 lies on the grid


@pytest.fixture
def wc():
    return ox.WaveCache(RES)


def gauss_block(t0, w, shift=0.0, res=RES):
    """First-sample time and unit-amplitude samples of a sampled Gaussian,
    computed here from the grid rules and the pulse formula."""
    start = t0 - 3.0 * w + shift
    q = math.floor(abs(start) / 1e-5 + 0.5) * (1 if start >= 0 else -1)
    rq = round(res / 1e-5)
    k = int(q / rq)  # truncates toward zero
    grid_start = k * res
    offset = (q - k * rq) * 1e-5
    duration = (t0 + 3.0 * w) - (t0 - 3.0 * w)
    count = math.floor(duration / res + 0.5) + 2
    sigma = w / 2.3548200450309493
    x = np.arange(count) * res - (offset + 3.0 * w)
    return grid_start, np.exp(-x * x / ((sigma + sigma) * sigma)).astype(np.float32)


def overlap_add(parts, res=RES, dtype=np.float32):
    """NumPy overlap-add of (first-sample time, samples) pairs, in order."""
    t_first = min(t for t, _ in parts)
    t_last = max(len(s) * res + t for t, s in parts)
    out = np.zeros(round((t_last - t_first) / res), dtype=dtype)
    for t, s in parts:
        d = round((t - t_first) / res)
        out[d : d + len(s)] = out[d : d + len(s)] + s.astype(dtype)
    return t_first, out


def expected(terms):
    """Decode of a sum of c * Gaussian(t0, W) >> shift, for (t0, shift, c) terms."""
    cx = any(isinstance(c, complex) for _, _, c in terms)
    dtype = np.complex64 if cx else np.float32
    parts = []
    for t0, shift, c in terms:
        t, s = gauss_block(t0, W, shift)
        parts.append((t, s.astype(dtype) * dtype(c)))
    return overlap_add(parts, dtype=dtype)


def assert_decodes_to(env, wc, terms):
    t_exp, s_exp = expected(terms)
    t, s = ox.decode_envelope(env, wc)
    assert t == pytest.approx(t_exp, abs=1e-12)
    assert s.dtype == s_exp.dtype
    np.testing.assert_allclose(s, s_exp, rtol=2e-6, atol=1e-7)
