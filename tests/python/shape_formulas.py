"""Helpers shared by the tests of the analytic shapes."""

import numpy as np

FWHM_PER_SIGMA = 2 * np.sqrt(2 * np.log(2))


def scaled(unit, amp):
    """Unit-amplitude samples rounded to float32, then scaled in float32."""
    return np.asarray(unit, dtype=np.float32) * np.float32(amp)
