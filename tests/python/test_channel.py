"""Output channels against independent models: scipy.signal.lfilter for the filters, NumPy
for the IQ correction, offsets and codes, exact fractions for the marker edges."""

import copy
import math
import pickle
import warnings
from fractions import Fraction

import numpy as np
import ondulix as ox
import pytest
from scipy import signal


def flux(res):
    """Steps, ramps and a smooth pulse: a flux line's sequence, within full scale."""
    return (
        ox.Rect(3 * res, 400 * res, 0.4)
        + ox.Triangle(450 * res, 80 * res, -0.3, False)
        + ox.Gaussian(700 * res, 40 * res, 0.25)
        + ox.Rect(900 * res, 1500 * res, -0.2)
    )


def drive(res):
    """A complex drive: a mixed DRAG pulse and a mixed flattop."""
    pulse = ox.GaussianDRAG(200 * res, 60 * res, 0.5, 0.4, 0.0, 0.0)
    flat = ox.Flattop(500 * res, 800 * res, 30 * res, 30 * res, 0.4)
    return ox.mix(pulse, 0.01 / res, 0.3, True) + ox.mix(flat, 0.02 / res, 0.0, True)


def samples(env, wc, lo, hi):
    """The float32 samples of grid points [lo, hi), as a plain decode gives them."""
    res = wc.resolution()
    _, x = ox.decode_many([env], wc, [lo * res], [hi * res])
    return x[0].astype(np.complex128 if env.is_complex() else np.float64)


def exp_coefficients(amp, tau, res):
    """The inverse of 1 + amp * exp(-t / tau), as written down for the correction."""
    r = math.exp(-res / tau)
    return [1 / (1 + amp), -r / (1 + amp)], [1.0, -(r + amp) / (1 + amp)]


def distortion(amp, tau, res):
    """The distortion itself: (1 + amp) (1 - c z^-1) / (1 - r z^-1), c = (r + amp) / (1 + amp)."""
    r = math.exp(-res / tau)
    return [1 + amp, -(r + amp)], [1.0, -r]


# Feedback of order 18, stable: its coefficients sum to below 1 in magnitude.
LONG_A = [1.0, -0.3] + [0.0] * 16 + [0.05]
SMOOTH = list(np.hanning(40) / np.hanning(40).sum())

FILTER_SETS = {
    "fir": ([ox.FIR([0.6, 0.3, 0.1])], lambda res: [([0.6, 0.3, 0.1], [1.0])]),
    "iir": (
        [ox.IIR([2.0, -0.5, 0.25], [2.0, -1.2, 0.4])],
        lambda res: [([2.0, -0.5, 0.25], [2.0, -1.2, 0.4])],
    ),
    "long fir and high-order iir": (
        [ox.FIR(SMOOTH), ox.IIR([1.0, 0.5, 0.25], LONG_A)],
        lambda res: [(SMOOTH, [1.0]), ([1.0, 0.5, 0.25], LONG_A)],
    ),
    "two corrections and an fir": (
        [
            ox.ExponentialCorrection(0.08, 200.0),
            ox.ExponentialCorrection(-0.03, 15.0),
            ox.FIR([0.9, 0.1]),
        ],
        lambda res: [
            exp_coefficients(0.08, 200.0, res),
            exp_coefficients(-0.03, 15.0, res),
            ([0.9, 0.1], [1.0]),
        ],
    ),
}


@pytest.mark.parametrize("res", [1.0, 0.5])
@pytest.mark.parametrize("name", FILTER_SETS)
def test_filters_compute_what_lfilter_computes(res, name):
    filters, model = FILTER_SETS[name]
    wc = ox.WaveCache(res)
    env = flux(res)
    lo, hi = 0, 3000
    expected = samples(env, wc, lo, hi)
    for b, a in model(res):
        expected = signal.lfilter(b, a, expected)
    channel = ox.Channel(1.0, filters=filters)
    t, got = channel.decode(env, wc, 0.0, hi * res, dtype=np.float64)
    assert t == 0.0
    np.testing.assert_allclose(got, expected, rtol=0, atol=1e-9 * np.abs(expected).max())


@pytest.mark.parametrize(("amp", "tau"), [(0.1, 30.0), (-0.05, 8.0), (0.4, 500.0)])
def test_the_distortion_undoes_the_correction(amp, tau):
    res = 1.0
    b, a = distortion(amp, tau, res)
    n = np.arange(200)
    # The distortion's step response is the one the correction inverts.
    np.testing.assert_allclose(
        signal.lfilter(b, a, np.ones(200)), 1 + amp * np.exp(-n * res / tau), rtol=1e-12
    )
    wc = ox.WaveCache(res)
    env = flux(res)
    channel = ox.Channel(1.0, filters=[ox.ExponentialCorrection(amp, tau)])
    _, corrected = channel.decode(env, wc, 0.0, 3000.0, dtype=np.float64)
    back = signal.lfilter(b, a, corrected)
    np.testing.assert_allclose(back, samples(env, wc, 0, 3000), rtol=0, atol=1e-5)


IQ_CASES = {
    "matrix and offset": ox.IQCorrection([[1.02, -0.05], [0.03, 0.97]], offset=(0.01, -0.02)),
    "imbalance": ox.IQCorrection.from_imbalance(1.05, 0.08, offset=(-0.003, 0.004)),
}


@pytest.mark.parametrize("name", IQ_CASES)
def test_iq_correction_is_the_matrix_and_offset(name):
    iq = IQ_CASES[name]
    res = 1.0
    wc = ox.WaveCache(res)
    env = drive(res)
    x = samples(env, wc, 0, 1500)
    corrected = iq.matrix @ np.array([x.real, x.imag]) + np.array(iq.offset)[:, None]
    channel = ox.Channel(1.0, 14, iq=iq, filters=[ox.FIR([0.7, 0.3])])
    filtered = signal.lfilter([0.7, 0.3], [1.0], np.array([x.real, x.imag]), axis=1)
    corrected = iq.matrix @ filtered + np.array(iq.offset)[:, None]
    _, got = channel.decode(env, wc, 0.0, 1500.0, dtype=np.complex128)
    np.testing.assert_allclose(got.real, corrected[0], atol=1e-12)
    np.testing.assert_allclose(got.imag, corrected[1], atol=1e-12)
    _, words = channel.decode(env, wc, 0.0, 1500.0)
    assert words.dtype == np.int16 and words.shape == (1500, 2)
    np.testing.assert_array_equal(words, np.rint(corrected.T * 8191))


def test_from_imbalance_inverts_the_mixer_of_its_docstring():
    g, p = 1.1, -0.2
    mixer = np.array([[1.0, -g * math.sin(p)], [0.0, g * math.cos(p)]])
    iq = ox.IQCorrection.from_imbalance(g, p)
    np.testing.assert_allclose(mixer @ iq.matrix, np.eye(2), atol=1e-15)


def test_a_real_envelope_on_an_iq_channel_has_q_of_zero():
    wc = ox.WaveCache(1.0)
    env = flux(1.0)
    iq = ox.IQCorrection([[1.0, 0.0], [0.5, 1.0]])
    _, got = ox.Channel(1.0, iq=iq).decode(env, wc, 0.0, 1000.0, dtype=np.complex128)
    x = samples(env, wc, 0, 1000)
    np.testing.assert_array_equal(got.real, x)
    np.testing.assert_array_equal(got.imag, 0.5 * x)


@pytest.mark.parametrize(("bits", "full_scale", "offset"), [(16, 1.0, 0.0), (14, 0.8, 0.05)])
def test_codes_are_rint_of_the_scaled_samples(bits, full_scale, offset):
    wc = ox.WaveCache(1.0)
    env = flux(1.0)
    x = samples(env, wc, 0, 3000)
    top = 2 ** (bits - 1) - 1
    expected = np.rint((x + offset) * (top / full_scale))
    _, got = ox.Channel(full_scale, bits, offset=offset).decode(env, wc, 0.0, 3000.0)
    assert got.dtype == np.int16
    np.testing.assert_array_equal(got, expected)
    # The real samples with the offset, before codes, in single precision.
    _, f = ox.Channel(full_scale, bits, offset=offset).decode(env, wc, 0.0, 3000.0, np.float32)
    np.testing.assert_array_equal(f, (x + offset).astype(np.float32))


def test_codes_follow_to_dac():
    wc = ox.WaveCache(1.0)
    env = flux(1.0)
    _, x = ox.decode_envelope(env, wc)
    _, got = ox.Channel(0.7, 12).decode(env, wc, env.start(), env.start() + x.size)
    np.testing.assert_array_equal(got, ox.to_dac(x, 0.7, 12))


# A gain of one: every amplitude plus the offset is its own code, halves going to even.
@pytest.mark.parametrize(
    ("bits", "offset", "marked"), [(14, 0.0, False), (14, 0.5, True), (15, -0.5, True)]
)
def test_codes_round_halves_to_even_in_every_lane(bits, offset, marked):
    wc = ox.WaveCache(1.0)
    amps = [2.5, -3.5, 0.5, -0.5, 100.5, -7.0, 8000.5, -1.5, 3.0]
    widths = [13, 7, 9, 3, 11, 5, 8, 1, 6]  # neither lanes nor pieces of four or eight
    starts = np.concatenate([[0], np.cumsum(widths)[:-1]])
    env = ox.Rect(float(starts[0]), float(widths[0]), amps[0])
    for t, w, a in zip(starts[1:], widths[1:], amps[1:], strict=True):
        env = env + ox.Rect(float(t), float(w), a)
    end = int(sum(widths)) + 2  # zeros after the last
    top = 2 ** (bits - 1) - 1
    markers = {"markers": {15: [[4.0, 30.0]]}} if marked else {}
    _, got = ox.Channel(float(top), bits, offset=offset, **markers).decode(env, wc, 0.0, float(end))
    x = np.zeros(end)
    x[: sum(widths)] = np.repeat(amps, widths)
    codes = np.rint(x + offset).astype(np.int64)
    if not marked:
        np.testing.assert_array_equal(got, codes)
        return
    mark = ((np.arange(end) >= 4) & (np.arange(end) < 30)).astype(np.int64) << 15
    np.testing.assert_array_equal(got, (codes & (2**bits - 1)) | mark)


# amp is a float32: 1.00001 gives code 32767.33 (the top code), 1.00002 gives 32767.66.
@pytest.mark.parametrize(("amp", "beyond"), [(1.00001, False), (1.00002, True), (-1.00002, True)])
def test_beyond_full_scale_is_decided_on_the_rounded_code(amp, beyond):
    wc = ox.WaveCache(1.0)
    env = ox.Rect(10.0, 20.0, amp) + ox.Rect(40.0, 5.0, 0.5)
    code = np.rint(np.float64(np.float32(amp)) * 32767)
    if not beyond:
        _, got = ox.Channel(1.0).decode(env, wc, 0.0, 50.0)
        assert got[10] == code == 32767
        return
    with pytest.raises(
        ValueError, match=r"20 samples lie beyond full scale 1\.0; the first at index 10"
    ):
        ox.Channel(1.0).decode(env, wc, 0.0, 50.0)
    _, got = ox.Channel(1.0, clip="clip").decode(env, wc, 0.0, 50.0)
    assert list(np.unique(got[10:30])) == [np.sign(amp) * 32767]
    assert got[42] == 16384
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        _, warned = ox.Channel(1.0, clip="warn").decode(env, wc, 0.0, 50.0)
    assert [w.category for w in caught] == [RuntimeWarning]
    np.testing.assert_array_equal(warned, got)


def test_nan_samples_are_refused_whatever_the_clip():
    wc = ox.WaveCache(1.0)
    # Samples that grow to infinities of alternating sign, which the FIR adds.
    channel = ox.Channel(1.0, filters=[ox.IIR([1.0], [1.0, 2.0]), ox.FIR([1.0, 1.0])], clip="clip")
    with pytest.raises(ValueError, match="NaN"):
        channel.decode(ox.Rect(0.0, 2000.0, 1.0), wc)


def true_marks(res, lo, hi, intervals, delay=0.0):
    """Grid points k of [lo, hi) with start <= k * res < end, in exact decimal arithmetic."""
    r = Fraction(str(res))
    d = Fraction(str(delay))
    return np.array(
        [
            any(Fraction(str(s)) + d <= k * r < Fraction(str(e)) + d for s, e in intervals)
            for k in range(lo, hi)
        ]
    )


@pytest.mark.parametrize("res", [1.0, 0.25, 0.3, 0.1])
@pytest.mark.parametrize("delay", [0.0, 0.9])
def test_markers_at_interval_edges(res, delay):
    wc = ox.WaveCache(res)
    env = ox.Rect(0.0, 60 * res, -0.5)
    edges = {14: [[0.9, 2.1], [3.0, 3.3], [4.5, 4.5]], 15: [[1.2, 6.0]]}
    channel = ox.Channel(1.0, 14, markers=edges, delay=delay)
    hi = round(10 / res)
    _, words = channel.decode(env, wc, 0.0, hi * res)
    assert words.dtype == np.uint16
    for bit, intervals in edges.items():
        np.testing.assert_array_equal(
            (words >> bit) & 1, true_marks(res, 0, hi, intervals, delay), err_msg=f"bit {bit}"
        )
    # The code sits in the low 14 bits in two's complement.
    _, codes = ox.Channel(1.0, 14, delay=delay).decode(env, wc, 0.0, hi * res)
    np.testing.assert_array_equal(words & 0x3FFF, codes.astype(np.int64) & 0x3FFF)


def test_markers_on_an_iq_channel_mark_both_words():
    wc = ox.WaveCache(1.0)
    channel = ox.Channel(1.0, 15, iq=ox.IQCorrection(np.eye(2)), markers={15: [[5.0, 9.0]]})
    _, words = channel.decode(drive(1.0), wc, 0.0, 20.0)
    assert words.shape == (20, 2)
    np.testing.assert_array_equal(words[:, 0] >> 15, true_marks(1.0, 0, 20, [[5, 9]]))
    np.testing.assert_array_equal(words[:, 1] >> 15, words[:, 0] >> 15)


def test_delay_is_the_algebra_shift():
    wc = ox.WaveCache(0.5)
    env = flux(0.5)
    channel = ox.Channel(1.0, filters=[ox.FIR([0.5, 0.5])])
    _, shifted = ox.Channel(1.0, filters=[ox.FIR([0.5, 0.5])], delay=3.7).decode(
        env, wc, 0.0, 1500.0
    )
    _, moved = channel.decode(env >> 3.7, wc, 0.0, 1500.0)
    np.testing.assert_array_equal(shifted, moved)


CHANNELS = {
    "flux": (
        lambda: flux(1.0),
        ox.Channel(
            1.0,
            14,
            filters=[
                ox.ExponentialCorrection(0.1, 300.0),
                ox.ExponentialCorrection(-0.02, 20.0),
                ox.FIR(SMOOTH),
            ],
            offset=0.01,
            markers={14: [[2.0, 50.0], [900.0, 901.0]], 15: [[100.0, 2600.0]]},
            delay=1.5,
        ),
    ),
    "drive": (
        lambda: drive(1.0),
        ox.Channel(
            1.0,
            filters=[ox.IIR([1.0, 0.2], [1.0, -0.1]), ox.IIR([0.2, 0.1, 0.05], LONG_A)],
            iq=ox.IQCorrection.from_imbalance(0.98, 0.03, offset=(0.002, -0.001)),
        ),
    ),
}


@pytest.mark.parametrize("chunk", [1, 777, 4096])
@pytest.mark.parametrize("name", CHANNELS)
def test_stream_is_decode_bit_for_bit(name, chunk):
    make, channel = CHANNELS[name]
    env = make()
    wc = ox.WaveCache(1.0)
    # Long enough for whole filter blocks to be taken several at a time in one decode.
    end = 3000.0 if chunk == 1 else 40000.0
    t0, whole = channel.decode(env, wc, -5.0, end)
    starts, parts = [], []
    buffer = np.empty((chunk, *whole.shape[1:]), whole.dtype) if chunk == 777 else None
    for t, words in channel.stream(env, wc, chunk, -5.0, end, out=buffer):
        starts.append(t)
        parts.append(words.copy())
    assert starts[0] == t0 == -5.0
    np.testing.assert_array_equal(np.diff(starts), chunk)
    joined = np.concatenate(parts)
    assert joined.dtype == whole.dtype
    np.testing.assert_array_equal(joined.view(np.uint16), whole.view(np.uint16))


def test_stream_runs_channels_in_lockstep():
    wc = ox.WaveCache(1.0)
    chosen = {name: (make(), channel) for name, (make, channel) in CHANNELS.items()}
    steps = list(ox.stream(chosen, wc, 1000))
    # Without start and end: from the earliest start to the latest end of any channel.
    spans = {n: c._span(e, wc, None, None, "") for n, (e, c) in chosen.items()}
    lo = min(s[0] for s in spans.values())
    hi = max(s[1] for s in spans.values())
    assert [t for t, _ in steps] == list(range(lo, hi, 1000))
    for name, (env, channel) in chosen.items():
        lengths = [len(words[name]) for _, words in steps]
        assert lengths == [min(1000, hi - t) for t in range(lo, hi, 1000)]
        _, whole = channel.decode(env, wc, lo, hi)
        np.testing.assert_array_equal(np.concatenate([w[name] for _, w in steps]), whole)


def test_stream_names_the_channel_beyond_full_scale():
    wc = ox.WaveCache(1.0)
    loud = (ox.Rect(1500.0, 10.0, 0.9), ox.Channel(0.5))
    quiet = (ox.Rect(0.0, 10.0, 0.1), ox.Channel(1.0))
    with pytest.raises(
        ValueError, match=r"stream, channel 'loud', the chunk at 1024\.0: 10 samples"
    ):
        list(ox.stream({"quiet": quiet, "loud": loud}, wc, 1024, 0.0, 3000.0))


def test_channel_pickles_copies_and_reads_back_from_its_repr():
    _, channel = CHANNELS["flux"]
    _, drive_channel = CHANNELS["drive"]
    for c in (channel, drive_channel, ox.Channel(2.0, 12, clip="warn")):
        assert pickle.loads(pickle.dumps(c)) == c
        assert copy.copy(c) == c and copy.deepcopy(c) == c
        assert eval(repr(c), {**vars(ox), "Channel": ox.Channel}) == c
    assert channel != ox.Channel(1.0, 14)
    assert repr(ox.Channel(1.0, 12, filters=[ox.FIR([1, 2])], clip="clip")) == (
        "Channel(1.0, bits=12, filters=(FIR([1.0, 2.0]),), clip='clip')"
    )


READ_BACK = [
    (lambda: ox.Channel(2.0), "full_scale", 2.0),
    (lambda: ox.Channel(1.0, 12), "bits", 12),
    (lambda: ox.Channel(1.0, filters=[ox.FIR([1.0])]), "filters", (ox.FIR([1.0]),)),
    (lambda: ox.Channel(1.0), "iq", None),
    (lambda: ox.Channel(1.0, offset=0.25), "offset", 0.25),
    (lambda: ox.Channel(1.0, delay=3.0), "delay", 3.0),
    (lambda: ox.Channel(1.0, clip="warn"), "clip", "warn"),
    (lambda: ox.FIR([0.5, 0.5]), "taps", [0.5, 0.5]),
    (lambda: ox.IIR([1.0], [1.0, -0.5]), "b", [1.0]),
    (lambda: ox.IIR([1.0], [1.0, -0.5]), "a", [1.0, -0.5]),
    (lambda: ox.ExponentialCorrection(0.05, 300.0), "amp", 0.05),
    (lambda: ox.ExponentialCorrection(0.05, 300.0), "tau", 300.0),
    (lambda: ox.IQCorrection(np.eye(2), (0.0, 0.1)), "matrix", np.eye(2)),
    (lambda: ox.IQCorrection(np.eye(2), (0.0, 0.1)), "offset", (0.0, 0.1)),
]


@pytest.mark.parametrize(("make", "name", "given"), READ_BACK, ids=[r[1] for r in READ_BACK])
def test_arguments_read_back_read_only(make, name, given):
    obj = make()
    assert np.array_equal(getattr(obj, name), given)
    with pytest.raises(AttributeError, match=name):
        setattr(obj, name, given)
    with pytest.raises(AttributeError, match=name):
        delattr(obj, name)


BAD_ARGUMENTS = [
    (lambda: ox.Channel(0.0), ValueError, "full_scale"),
    (lambda: ox.Channel(float("nan")), ValueError, "full_scale"),
    (lambda: ox.Channel(1e-320), ValueError, "full_scale"),
    (lambda: ox.Channel("1"), TypeError, "full_scale"),
    (lambda: ox.Channel(1.0, 17), ValueError, "bits"),
    (lambda: ox.Channel(1.0, 2.5), TypeError, "bits"),
    (lambda: ox.Channel(1.0, clip="saturate"), ValueError, "clip"),
    (lambda: ox.Channel(1.0, filters=ox.FIR([1.0])), TypeError, "filters"),
    (lambda: ox.Channel(1.0, filters=[[1.0, 2.0]]), TypeError, r"filters\[0\]"),
    (lambda: ox.Channel(1.0, iq=np.eye(2)), TypeError, "iq"),
    (lambda: ox.Channel(1.0, offset=float("inf")), ValueError, "offset"),
    (lambda: ox.Channel(1.0, delay=None), TypeError, "delay"),
    (lambda: ox.Channel(1.0, 14, markers={13: [[0, 1]]}), ValueError, "bit 13"),
    (lambda: ox.Channel(1.0, 14, markers={16: [[0, 1]]}), ValueError, "bit 16"),
    (lambda: ox.Channel(1.0, 14, markers=[[0, 1]]), TypeError, "markers"),
    (lambda: ox.Channel(1.0, 14, markers={15: [0, 1]}), ValueError, r"markers\[15\]"),
    (lambda: ox.Channel(1.0, 14, markers={15: [[2, 1]]}), ValueError, r"markers\[15\]\[0\]"),
    (lambda: ox.Channel(1.0, 14, markers={15: [[0, np.nan]]}), ValueError, r"markers\[15\]"),
    (lambda: ox.FIR([]), ValueError, "taps"),
    (lambda: ox.FIR([1.0, np.inf]), ValueError, "taps"),
    (lambda: ox.FIR([1j]), TypeError, "taps"),
    (lambda: ox.FIR(None), TypeError, "taps"),
    (lambda: ox.IIR([1.0], [0.0, 1.0]), ValueError, r"a\[0\]"),
    (lambda: ox.IIR([np.nan], [1.0]), ValueError, "b"),
    (lambda: ox.IIR([1.0], [[1.0]]), ValueError, "a"),
    (lambda: ox.ExponentialCorrection(-1.0, 10.0), ValueError, "amp"),
    (lambda: ox.ExponentialCorrection(0.1, 0.0), ValueError, "tau"),
    (lambda: ox.ExponentialCorrection(0.1, -2.0), ValueError, "tau"),
    (lambda: ox.ExponentialCorrection(np.nan, 1.0), ValueError, "amp"),
    (lambda: ox.ExponentialCorrection(0.1, "1"), TypeError, "tau"),
    (lambda: ox.IQCorrection(np.eye(3)), ValueError, "matrix"),
    (lambda: ox.IQCorrection([[1, 0], [0, np.inf]]), ValueError, "matrix"),
    (lambda: ox.IQCorrection(np.eye(2), offset=(0.0,)), ValueError, "offset"),
    (lambda: ox.IQCorrection(np.eye(2), offset=None), TypeError, "offset"),
    (lambda: ox.IQCorrection.from_imbalance(0.0, 0.1), ValueError, "gain"),
    (lambda: ox.IQCorrection.from_imbalance(1.0, math.pi / 2), ValueError, "phase"),
    # Refused when decoded: what depends on the envelope or the grid.
    (
        lambda: ox.Channel(1.0, filters=[ox.ExponentialCorrection(-0.9, 1.0)]).decode(
            ox.Rect(0, 5, 0.1), ox.WaveCache(1.0)
        ),
        ValueError,
        "amp=-0.9 .* unstable",
    ),
    (
        lambda: ox.Channel(1.0, offset=0.1).decode(drive(1.0), ox.WaveCache(1.0)),
        ValueError,
        "offset",
    ),
    (
        lambda: ox.Channel(1.0).decode(ox.Rect(0, 5, 0.1), ox.WaveCache(1.0), dtype=np.int32),
        ValueError,
        "dtype",
    ),
    (lambda: ox.Channel(1.0).decode(None, ox.WaveCache(1.0)), TypeError, "env"),
    (lambda: ox.Channel(1.0).decode(ox.Rect(0, 5, 0.1), 1.0), TypeError, "wc"),
    (
        lambda: ox.Channel(1.0).decode(ox.Rect(0, 5, 0.1), ox.WaveCache(1.0), "0"),
        TypeError,
        "start",
    ),
    (lambda: ox.Channel(1.0).stream(ox.Rect(0, 5, 0.1), ox.WaveCache(1.0), 0), ValueError, "chunk"),
    (
        lambda: ox.Channel(1.0).stream(
            ox.Rect(0, 5, 0.1), ox.WaveCache(1.0), 4, out=np.empty(4, np.uint16)
        ),
        ValueError,
        "out",
    ),
    (lambda: ox.stream({}, ox.WaveCache(1.0), 4), ValueError, "channels"),
    (
        lambda: ox.stream({"a": ox.Channel(1.0)}, ox.WaveCache(1.0), 4),
        TypeError,
        r"channels\['a'\]",
    ),
    (
        lambda: ox.stream({"a": (ox.Rect(0, 5, 0.1), ox.Channel(1.0))}, ox.WaveCache(1.0), 2.0),
        TypeError,
        "chunk",
    ),
]


@pytest.mark.parametrize(("call", "error", "text"), BAD_ARGUMENTS)
def test_bad_arguments_are_refused_naming_them(call, error, text):
    with pytest.raises(error, match=text):
        call()
