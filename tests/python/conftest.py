import numpy as np
import pytest

import ondulix as ox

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
