"""ondulix.plot: the lines it draws are the decoded samples against the sample times,
and without Matplotlib it says how to install it."""

import subprocess
import sys

import matplotlib
import numpy as np
import ondulix as ox
import pytest
from matplotlib.figure import Figure

matplotlib.use("Agg")
RES = 1e-4


def fresh_axes():
    return Figure().subplots()


def drawn(ax):
    return [(line.get_label(), line.get_xdata(), line.get_ydata()) for line in ax.get_lines()]


# (id, envelope, window or None)
CASES = [
    ("real", ox.Gaussian(0.0, 0.001, 1.0), None),
    ("real-window", ox.Gaussian(0.0, 0.001, 0.5) >> 1e-3, (-0.001, 0.004)),
    ("complex", ox.GaussianDRAG(0.0, 0.001, 1.0, 0.5, 200.0, 0.3), None),
    ("complex-window", ox.mix(ox.Rect(0.0, 0.002, 1.0), 500.0, 0.0, True), (0.0005, 0.003)),
]


@pytest.mark.parametrize(("env", "window"), [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_lines_are_the_decoded_samples_against_time(env, window):
    ax = fresh_axes()
    assert ox.plot(env, RES, *(window or ()), ax=ax) is ax
    args = (ox.WaveCache(RES),) + (window or ())
    t0, wave = ox.decode_envelope(env, *args)
    times = t0 + RES * np.arange(wave.size)
    lines = drawn(ax)
    if env.is_complex():
        assert [label for label, _, _ in lines] == ["I (real)", "Q (imaginary)"]
        expected = [wave.real, wave.imag]
        assert [t.get_text() for t in ax.get_legend().get_texts()] == ["I (real)", "Q (imaginary)"]
    else:
        assert len(lines) == 1
        expected = [wave]
    for (_, x, y), samples in zip(lines, expected, strict=True):
        np.testing.assert_array_equal(x, times)
        np.testing.assert_array_equal(y, samples)
    assert ax.get_xlabel() == "time"


def test_a_cache_or_a_resolution_and_one_sided_windows():
    env = ox.Rect(0.001, 0.002, 0.75)
    wc = ox.WaveCache(RES)
    by_cache = drawn(ox.plot(env, wc, ax=fresh_axes()))
    by_resolution = drawn(ox.plot(env, RES, ax=fresh_axes()))
    np.testing.assert_array_equal(by_cache[0][2], by_resolution[0][2])
    assert "Rect" in repr(wc)  # decoded through the given cache
    for start, end in [(0.0, None), (None, 0.005)]:
        window = (env.start() if start is None else start, env.end() if end is None else end)
        t0, wave = ox.decode_envelope(env, ox.WaveCache(RES), *window)
        ((_, x, y),) = drawn(ox.plot(env, RES, start=start, end=end, ax=fresh_axes()))
        assert x[0] == t0
        np.testing.assert_array_equal(y, wave)


def test_line_options_reach_every_line_and_pyplot_axes_are_the_default():
    import matplotlib.pyplot as plt

    fig = plt.figure()
    try:
        ax = ox.plot(ox.GaussianDRAG(0.0, 0.001, 1.0, 0.5, 0.0, 0.0), RES, lw=0.7, color="k")
        assert ax is plt.gca()
        assert [(line.get_linewidth(), line.get_color()) for line in ax.get_lines()] == [
            (0.7, "k"),
            (0.7, "k"),
        ]
    finally:
        plt.close(fig)


def test_without_matplotlib_the_error_says_how_to_install_it():
    script = """
import sys
sys.modules["matplotlib"] = None  # as if it were not installed
import ondulix as ox
try:
    ox.plot(ox.Gaussian(0.0, 0.001, 1.0), 1e-4)
except ImportError as error:
    print(error)
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert "pip install matplotlib" in out.stdout
    assert "ondulix.plot needs Matplotlib" in out.stdout


@pytest.mark.parametrize(
    ("env", "expected"),
    [
        (ox.GaussianDRAG(0.0, 0.001, 1.0, 0.5, 200.0, 0.3), ["x I (real)", "x Q (imaginary)"]),
        (ox.Gaussian(0.0, 0.001, 1.0), ["x"]),
    ],
    ids=["complex", "real"],
)
def test_a_label_names_the_lines(env, expected):
    ax = ox.plot(env, RES, label="x", ax=fresh_axes())
    assert [label for label, _, _ in drawn(ax)] == expected
    if env.is_complex():
        assert [t.get_text() for t in ax.get_legend().get_texts()] == expected
