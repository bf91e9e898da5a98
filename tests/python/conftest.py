import copy
import math
import pickle
import struct

import numpy as np
import ondulix
import ondulix as ox
import pytest
from hypothesis import HealthCheck, settings

FWHM_PER_SIGMA = 2.3548200450309493


def gaussian_samples(t0, w, amp, times):
    """The Gaussian formula, independently of the module."""
    sigma = w / FWHM_PER_SIGMA
    return amp * np.exp(-((times - t0) ** 2) / (2 * sigma**2))


def grid_times(start_time, n, resolution):
    return start_time + np.arange(n) * resolution


@pytest.fixture
def wc():
    """A fresh cache at resolution 1e-4."""
    return ox.WaveCache(1e-4)


@pytest.fixture
def gauss():
    """The reference pulse: center 0, width 0.001, amplitude 1."""
    return ox.Gaussian(0.0, 0.001, 1.0)


QUANTUM = 1e-5


def bits(x):
    """The bit pattern of a double as a signed 64-bit integer: the exact entries
    that follow the quantized ones in a cache key."""
    return struct.unpack("<q", struct.pack("<d", x))[0]


def feature_text(*entries):
    """A cache key as the cache's text shows it."""
    return "[" + "".join(f"{e} " for e in entries) + "]"


def llround(v):
    """Round to nearest, halves away from zero."""
    return int(math.copysign(math.floor(abs(v) + 0.5), v))


def grid_placement(start, duration, res):
    """Where a leaf lands on the grid of step `res`: the time of sample 0, the
    offset of the leaf's start after it, and the number of samples of its block."""
    q = llround(start / QUANTUM)
    rq = llround(res / QUANTUM)
    k = abs(q) // rq * (1 if q >= 0 else -1)  # truncates toward zero
    r = q - k * rq
    return k * res, r * QUANTUM, math.floor(duration / res + 0.5) + 2


@pytest.fixture
def sample_leaf():
    """Decodes a leaf on a fresh cache of step `res` and returns (x, wave): x[i] is
    the time of sample i since the leaf's start, computed as the leaf's model sees it."""

    def run(env, res, wc=None):
        wc = ondulix.WaveCache(res) if wc is None else wc
        t, wave = ondulix.decode_envelope(env, wc)
        grid_start, offset, count = grid_placement(env.start(), env.end() - env.start(), res)
        assert t == pytest.approx(grid_start, abs=1e-12)
        assert wave.shape == (count,)
        x = np.arange(count) * res - offset
        return x, wave

    return run


@pytest.fixture(params=["copy_method", "copy.copy", "copy.deepcopy", "pickle"])
def copy_fn(request):
    """Each way of getting a new envelope equal to a given one."""
    return {
        "copy_method": lambda env: env.copy(),
        "copy.copy": copy.copy,
        "copy.deepcopy": copy.deepcopy,
        "pickle": lambda env: pickle.loads(pickle.dumps(env, protocol=pickle.HIGHEST_PROTOCOL)),
    }[request.param]


# Property tests run the same examples on every machine, quietly, and without
# timing (they also run under the sanitizers, where each example is slower).
settings.register_profile(
    "ondulix",
    max_examples=150,
    deadline=None,
    derandomize=True,
    database=None,
    print_blob=False,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
settings.load_profile("ondulix")
