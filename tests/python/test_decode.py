"""Decoding a whole envelope, and cutting or padding it to a window."""

import math
import os
import re

import numpy as np
import ondulix as ox
import pytest
from child import run_child
from conftest import gaussian_samples, grid_times

RES = 1e-4


def test_whole_block(wc, gauss):
    t0, wave = ox.decode_envelope(gauss, wc)
    assert t0 == pytest.approx(-0.003, abs=1e-15)
    assert wave.shape == (62,) and wave.dtype == np.float32
    expected = gaussian_samples(0.0, 0.001, 1.0, grid_times(-0.003, 62, RES))
    np.testing.assert_allclose(wave, expected, rtol=1e-6, atol=1e-7)
    assert wave[30] == 1.0  # the center lies on a sample


def test_amplitude_and_sub_sample_offset(wc):
    g = ox.Gaussian(0.00123, 0.001, 0.5)  # start -0.00177: 7 quanta before a grid point
    t0, wave = ox.decode_envelope(g, wc)
    assert t0 == pytest.approx(-0.0017, abs=1e-15)  # truncation toward zero
    expected = gaussian_samples(0.00123, 0.001, 0.5, grid_times(t0, wave.size, RES))
    np.testing.assert_allclose(wave, expected, rtol=2e-6, atol=1e-7)


def test_half_maximum(wc):
    # center on a sample; w/2 = 5 samples away the value is one half
    _, wave = ox.decode_envelope(ox.Gaussian(0.0, 0.001, 1.0), wc)
    assert wave[25] == pytest.approx(0.5, abs=1e-6)
    assert wave[35] == pytest.approx(0.5, abs=1e-6)


@pytest.mark.parametrize(
    ("window", "start_time", "prepended", "appended", "size"),
    [
        ((-0.005, 0.005), -0.005, 20, 18, 100),
        ((-0.001, 0.001), -0.001, -20, -22, 20),
        ((-0.00425, 0.001), -0.0042, 12, -22, 52),
    ],
    ids=["pad-both", "cut-both", "truncated-start"],
)
def test_windows(wc, gauss, window, start_time, prepended, appended, size):
    _, whole = ox.decode_envelope(gauss, wc)
    t0, wave = ox.decode_envelope(gauss, wc, *window)
    assert t0 == pytest.approx(start_time, abs=1e-12)
    assert wave.size == size
    # independent reconstruction: the whole block placed on the window's grid
    expected = np.zeros(size, np.float32)
    src_from, dst_from = max(0, -prepended), max(0, prepended)
    n = min(whole.size - src_from, size - dst_from)
    expected[dst_from : dst_from + n] = whole[src_from : src_from + n]
    np.testing.assert_array_equal(wave, expected)


@pytest.mark.parametrize(
    ("window", "message"),
    [
        ((0.01, 0.02), "Input start > env.end()!"),
        ((-0.01, -0.005), "Input end < env.start()!"),
        ((-0.003, -0.003), "Input end < env.start()!"),
        ((0.002, -0.002), "Input end < input start!"),
        ((0.0025, 0.0005), "Input end < input start!"),
        ((math.nan, 0.001), "The window start (nan) cannot be placed on the time grid."),
        ((-0.001, math.inf), "The window end (inf) cannot be placed on the time grid."),
        ((-0.001, 1e300), "cannot be placed on the time grid"),
        ((-0.001, 1e9), "needs more than 2^31 samples"),
    ],
    ids=[
        "start-after-end",
        "end-before-start",
        "empty-at-first-sample",
        "reversed",
        "reversed-inside",
        "nan",
        "inf",
        "beyond-int64",
        "absurd-size",
    ],
)
def test_window_errors(wc, gauss, window, message):
    with pytest.raises(RuntimeError, match=re.escape(message)):
        ox.decode_envelope(gauss, wc, *window)


def test_empty_window_inside_the_block(wc, gauss):
    t0, wave = ox.decode_envelope(gauss, wc, 0.001, 0.001)
    assert t0 == pytest.approx(0.001) and wave.size == 0


def test_time_off_the_grid_is_refused(wc):
    for t0 in (math.nan, math.inf):
        with pytest.raises(ValueError, match="Gaussian t0 must be a finite number"):
            ox.Gaussian(t0, 0.001, 1.0)
    with pytest.raises(RuntimeError, match="cannot be placed on the time grid"):
        ox.decode_envelope(ox.Gaussian(1e300, 0.001, 1.0), wc)


def test_absurd_block_is_refused(wc):
    with pytest.raises(RuntimeError, match="needs more than 2"):
        ox.decode_envelope(ox.Gaussian(0.0, 1e6, 1.0), wc)


def test_negative_duration_cannot_be_built(wc):
    # a leaf ending before its start would have no samples: its width is refused
    with pytest.raises(ValueError, match=r"Gaussian w must not be negative \(got -0.0001\)"):
        ox.Gaussian(0.0, -0.0001, 1.0)


def test_zero_width_is_a_unit_spike(wc):
    _, wave = ox.decode_envelope(ox.Gaussian(0.0, 0.0, 1.0), wc)
    np.testing.assert_array_equal(wave, [1.0, 0.0])


HUGE_PAGE = 2 << 20
LONG = 2.0**20  # a Rect this long, on a grid of 1, gives 4 MiB of float32 samples


def long_outputs(kind):
    env = ox.Rect(0.0, LONG, 1.0)
    wc = ox.WaveCache(1.0)
    if kind == "decode":
        return ox.decode_envelope(env, wc)[1], np.float32, 1.0
    if kind == "complex":
        return ox.decode_envelope(env * 1j, wc)[1], np.complex64, 1j
    if kind == "rows":
        return ox.decode_many([env, env], wc, [0.0, 0.0], [LONG, LONG])[1], np.float32, 1.0
    codes = ox.decode_many([env], wc, [0.0], [LONG], dtype=np.int16, full_scale=1.0)[1]
    return codes, np.int16, 32767


@pytest.mark.parametrize("kind", ["decode", "complex", "rows", "codes"])
def test_large_outputs_start_on_a_huge_page(kind):
    out, dtype, inside = long_outputs(kind)
    assert out.nbytes >= HUGE_PAGE and out.dtype == dtype
    assert out.ctypes.data % HUGE_PAGE == 0
    assert out.flags.c_contiguous and out.flags.writeable
    # The Rect plays from sample 0 to LONG - 1; its output owns memory that a view keeps.
    view = out.reshape(-1, out.shape[-1])[:, 1 : int(LONG) - 1]
    del out
    np.testing.assert_array_equal(view, np.full(view.shape, inside, dtype))


def test_large_outputs_are_freed_with_their_arrays():
    # Each cycle makes and drops 40 MiB of outputs; a leak of one would show at once.
    code = """
        import numpy as np, ondulix as ox
        def resident():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * 4096
        env = ox.Rect(0.0, 2.0**21, 1.0)
        wc = ox.WaveCache(1.0)
        def cycle():
            a = ox.decode_envelope(env, wc)[1]
            b = ox.decode_many([env, env], wc, [0.0, 0.0], [2.0**21, 2.0**21])[1]
            c = ox.decode_many([env], wc, [0.0], [2.0**21], dtype=np.int16, full_scale=1.0)[1]
            return float(a[1] + b[1, 1]) + int(c[0, 1])
        for _ in range(5):
            cycle()
        before = resident()
        for _ in range(60):
            cycle()
        print(resident() - before)
    """
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0"
    growth = int(run_child(code, env=env).split()[-1])
    assert growth < 64 << 20, f"resident memory grew by {growth / 2**20:.1f} MiB"
