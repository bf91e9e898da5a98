"""The wave cache, the envelope base classes and the module entry."""

import math
import re

import numpy as np
import ondulix as ox
import pytest
from conftest import bits, feature_text


@pytest.mark.parametrize(
    ("resolution", "message"),
    [
        (0.0, "WaveCache resolution must be positive."),
        (-1.0, "WaveCache resolution must be positive."),
        (-math.inf, "WaveCache resolution must be positive."),
        (5e-6, "WaveCache resolution is too small."),
        (math.nan, "WaveCache resolution must be a finite number."),
        (math.inf, "WaveCache resolution must be a finite number."),
    ],
    ids=["zero", "negative", "minus-inf", "too-small", "nan", "inf"],
)
def test_resolution_is_checked(resolution, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        ox.WaveCache(resolution)


def test_smallest_resolution_and_method_form():
    wc = ox.WaveCache(1e-5)
    assert wc.resolution() == 1e-5
    assert callable(wc.resolution)
    assert ox.WaveCache.__doc__ == (
        "Cache for waveforms. The same envelope might yield both real and complex wave data "
        "which will be cached separately."
    )


def test_empty_cache_text():
    assert repr(ox.WaveCache(0.001)) == "resolution: 0.001\n\nreal_cache:\n\ncomplex_cache:\n"


def test_cache_text_after_one_decode(wc, gauss):
    ox.decode_envelope(gauss, wc)
    # width 0.001 is 100 quanta, then its exact bits; the start -0.003 lies on
    # the grid: offset 0
    key = feature_text(100, bits(0.001))
    assert repr(wc) == (
        f"resolution: 0.0001\n\nreal_cache:\n  Gaussian:\n    0:\n      {key}\n\ncomplex_cache:\n"
    )


def test_cache_shares_blocks_by_grid_offset():
    wc = ox.WaveCache(0.001)
    # same side of zero, whole steps apart: one block; 1e-5 apart: a second offset
    for t0 in (0.0123, 0.0453, 0.01231):
        ox.decode_envelope(ox.Gaussian(t0, 0.002, 1.0), wc)
    lines = repr(wc).splitlines()
    offsets = sorted(int(s.strip(" :")) for s in lines if re.fullmatch(r" {4}-?\d+:", s))
    assert offsets == [30, 31]  # starts 0.0063, 0.0393 (r = 30) and 0.00631 (r = 31)
    # across zero the remainders differ in sign
    wc2 = ox.WaveCache(0.001)
    ox.decode_envelope(ox.Gaussian(-0.0003 + 0.006, 0.002, 1.0), wc2)
    ox.decode_envelope(ox.Gaussian(0.0007 + 0.006, 0.002, 1.0), wc2)
    assert repr(wc2).count("      " + feature_text(200, bits(0.002))) == 2


def test_widths_within_one_quantum_keep_their_own_blocks(wc):
    # both start at 0: only the width differs, by less than half a quantum; the
    # quantized entry is shared, the exact one is not
    widths = (0.001, 0.001 + 2e-6)
    for w in widths:
        ox.decode_envelope(ox.Gaussian(3 * w, w, 1.0), wc)
    assert repr(wc).count("[100 ") == 2
    for w in widths:
        assert feature_text(100, bits(w)) in repr(wc)


def test_gaussian_interface():
    g = ox.Gaussian(t0=1.0, w=0.5, amp=0.25)
    assert (g.start(), g.end(), g.is_complex(), repr(g)) == (-0.5, 2.5, False, "Gaussian")
    assert isinstance(g, ox.Envelope) and isinstance(g, ox.AbstractEnvelope)
    assert ox.Gaussian.__doc__ == "Gaussian envelope."
    assert "t0 is the center of Gaussian, w is the width at half maximum" in (
        ox.Gaussian.__init__.__doc__
    )
    with pytest.raises(ValueError, match=r"Gaussian w must not be negative \(got -1\)"):
        ox.Gaussian(0.0, -1.0, 1.0)


@pytest.mark.parametrize("cls", ["AbstractEnvelope", "Envelope"])
def test_base_classes_have_no_constructor(cls):
    with pytest.raises(TypeError, match=re.escape(f"ondulix.{cls}: No constructor defined!")):
        getattr(ox, cls)()


def test_constructor_argument_errors():
    with pytest.raises(TypeError):
        ox.Gaussian()
    with pytest.raises(TypeError):
        ox.Gaussian(0.0, "wide", 1.0)


def test_none_is_not_an_envelope(wc):
    with pytest.raises(TypeError):
        ox.decode_envelope(None, wc)
    with pytest.raises(TypeError):
        ox.decode_envelope(None, wc, 0.0, 1.0)


def test_module_doc():
    assert ox.__doc__ and "\n" not in ox.__doc__.strip()


def test_decoded_array_is_zero_copy_and_owns_its_buffer():
    wc = ox.WaveCache(0.5)
    env = ox.Gaussian(50.0, 10.0, 1.0)
    t0, wave = ox.decode_envelope(env, wc)
    assert wave.ndim == 1 and wave.dtype == np.float32 and wave.flags.c_contiguous
    assert wave.flags.writeable and wave.base is not None and not wave.flags.owndata
    expected = wave.copy()
    del wc, env
    view = wave[10:20]
    del wave
    np.testing.assert_array_equal(view, expected[10:20])


def test_writes_never_reach_the_cache(wc, gauss):
    _, first = ox.decode_envelope(gauss, wc)
    reference = first.copy()
    first[:] = -7.0
    _, second = ox.decode_envelope(gauss, wc)
    np.testing.assert_array_equal(second, reference)
    assert not np.shares_memory(first, second)
