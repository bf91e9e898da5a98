"""From a sequence to an instrument: chunks, silent windows, waveform tables and DAC codes.

Expected codes come from NumPy's own rounding of the samples in double precision; expected
chunks and table playbacks from the whole decode, sliced with NumPy."""

import numpy as np
import ondulix as ox
import pytest

RESOLUTIONS = [
    pytest.param(1e-3, id="1e-3"),
    pytest.param(1 / 2.4, id="1/2.4"),
    pytest.param(0.3, id="0.3"),
]


def train(res, n=40, gap=37.3):
    """Gaussian pulses with silences between them, a few of them at once."""
    g = ox.Gaussian(0.0, 4 * res, 1.0)
    delays = np.arange(n) * gap * res
    delays[n // 2 :] += 500 * res
    return ox.align(g, delays, np.linspace(0.2, 1.0, n))


def envelopes(res):
    return {
        "train": train(res),
        "leaf": ox.Gaussian(3.3, 20 * res, 0.5),
        "complex": ox.GaussianDRAG(-7.1, 15 * res, 0.7, 0.4, 0.01, 0.3) + (train(res) >> 11.0),
        "rect": ox.Rect(13 * res, 41 * res, -0.25),
    }


def reference_codes(x, full_scale, bits=16):
    """The codes of `x`, independently: np.rint of the double-precision scaled values."""
    top = 2 ** (bits - 1) - 1
    pairs = np.stack([x.real, x.imag], axis=-1) if np.iscomplexobj(x) else x
    return np.rint(pairs.astype(np.float64) * (top / full_scale)).astype(np.int16)


# ---- chunks ------------------------------------------------------------------------------


@pytest.mark.parametrize("res", RESOLUTIONS)
@pytest.mark.parametrize("name", ["train", "leaf", "complex", "rect"])
@pytest.mark.parametrize("chunk", [1, 7, 256, 1 << 20])
def test_chunks_laid_end_to_end_are_the_whole_decode(res, name, chunk):
    env = envelopes(res)[name]
    t0, whole = ox.decode_envelope(env, ox.WaveCache(res))
    chunks = list(ox.decode_chunks(env, ox.WaveCache(res), chunk))
    assert all(c.size == chunk for _, c in chunks)
    starts = np.array([t for t, _ in chunks])
    assert starts[0] == t0
    # Each chunk starts on the grid, a whole chunk after the one before.
    k = np.rint(starts / res).astype(np.int64)
    np.testing.assert_array_equal(np.diff(k), chunk)
    np.testing.assert_array_equal(starts, k * res)
    laid = np.concatenate([c for _, c in chunks])
    assert laid.size >= whole.size
    assert laid[: whole.size].tobytes() == whole.tobytes()
    assert not laid[whole.size :].any()  # the padding of the last chunk


@pytest.mark.parametrize("res", RESOLUTIONS)
def test_chunks_of_a_window_and_into_one_buffer(res):
    env = envelopes(res)["complex"]
    start, end = env.start() + 101.7 * res, env.end() - 55.2 * res
    _, window = ox.decode_envelope(env, ox.WaveCache(res), start, end)
    out = np.empty(64, np.complex64)
    seen = []
    for _, c in ox.decode_chunks(env, ox.WaveCache(res), 64, start, end, out=out):
        assert c is out
        seen.append(c.copy())
    laid = np.concatenate(seen)
    assert laid[: window.size].tobytes() == window.tobytes()
    assert not laid[window.size :].any()


def test_chunks_where_nothing_plays_are_zeros():
    res = 1e-3
    env = ox.Rect(1.0, 0.01, 1.0)
    chunks = list(ox.decode_chunks(env, ox.WaveCache(res), 100, -0.5, 2.0))
    laid = np.concatenate([c for _, c in chunks])
    # Samples at k * res for k from -500: the pulse holds samples 1000 to 1009.
    expected = np.zeros(laid.size, np.float32)
    expected[1500:1510] = 1.0
    np.testing.assert_array_equal(laid, expected)


def mixed_train(res, n=300):
    """Pulses of three widths at times off the grid, so that many blocks differ, some of
    them overlapping, with a pulse longer than a stream looks up at once among them."""
    rng = np.random.default_rng(7)
    delays = np.sort(rng.uniform(0.0, n * 30 * res, n))
    amps = rng.uniform(-1.0, 1.0, n).astype(np.float32)
    env = ox.align(ox.Gaussian(0.0, 3 * res, 1.0), delays, amps)
    for d, a, w in zip(delays[::2], amps[::2], [7, 11] * n, strict=False):
        env += ox.Gaussian(float(d) + 1.3 * res, w * res, float(a))
    env += ox.Rect(100 * res, 300_000 * res, 0.125)
    return env


@pytest.mark.parametrize("chunk", [1, 97, 4096, 1 << 16])
@pytest.mark.parametrize("complex_", [False, True], ids=["real", "complex"])
def test_chunks_of_many_blocks_are_the_whole_decode(chunk, complex_):
    res = 1 / 2.4
    env = mixed_train(res)
    if complex_:
        env += ox.GaussianDRAG(5000 * res, 20 * res, 0.3, 0.5, 0.01, 0.0)
        env += ox.mix(ox.Gaussian(2000 * res, 50 * res, 0.5), 0.01, 0.2, False)
    if chunk == 1:
        # One sample a chunk: a stretch of the train, far from its start.
        start, end = env.start() + 3000.5 * res, env.start() + 3400.5 * res
        _, whole = ox.decode_envelope(env, ox.WaveCache(res), start, end)
        chunks = ox.decode_chunks(env, ox.WaveCache(res), chunk, start, end)
    else:
        _, whole = ox.decode_envelope(env, ox.WaveCache(res))
        chunks = ox.decode_chunks(env, ox.WaveCache(res), chunk)
    laid = np.concatenate([c for _, c in chunks])
    assert laid[: whole.size].tobytes() == whole.tobytes()
    assert not laid[whole.size :].any()
    if chunk < 1 << 16:
        return
    fs = float(np.abs(whole.view(np.float32)).max()) * 1.01
    codes = ox.decode_chunks(env, ox.WaveCache(res), chunk, dtype=np.int16, full_scale=fs)
    laid = np.concatenate([c for _, c in codes])
    np.testing.assert_array_equal(laid[: whole.size], reference_codes(whole, fs))
    assert not laid[whole.size :].any()


def test_children_appended_between_chunks_play_in_the_chunks_after():
    res = 1e-3
    env = train(res)
    start, end = env.start(), env.end() + 0.5
    _, before = ox.decode_envelope(env, ox.WaveCache(res), start, end)
    chunks = ox.decode_chunks(env, ox.WaveCache(res), 256, start, end)
    first = [c.copy() for _, c in (next(chunks), next(chunks))]
    env += ox.Rect(start + 300 * res, 1000 * res, 0.25)
    rest = [c for _, c in chunks]
    _, after = ox.decode_envelope(env, ox.WaveCache(res), start, end)
    assert np.concatenate(first).tobytes() == before[:512].tobytes()
    laid = np.concatenate(rest)
    assert laid[: after.size - 512].tobytes() == after[512:].tobytes()
    assert not np.array_equal(after[512:], before[512:])


# ---- silent windows -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "env",
    [
        pytest.param(ox.Gaussian(0.0, 0.01, 1.0), id="leaf"),
        pytest.param(ox.align(ox.Gaussian(0.0, 0.01, 1.0), [0.0, 0.1]), id="sum"),
        pytest.param(ox.GaussianDRAG(0.0, 0.01, 1.0, 0.5, 0.0, 0.0), id="complex"),
        pytest.param(ox.align(ox.Gaussian(0.0, 0.01, 1.0), np.zeros(0)), id="empty-sum"),
    ],
)
@pytest.mark.parametrize("window", [(5.0, 5.01), (-3.0005, -2.9905)], ids=["after", "before"])
def test_decode_many_gives_zeros_for_a_silent_window(env, window):
    wc = ox.WaveCache(1e-3)
    start, end = window
    times, rows = ox.decode_many(
        [env, ox.Rect(start, end - start, 1.0)], wc, *zip(window, window, strict=True)
    )
    np.testing.assert_array_equal(rows[0], 0)
    assert rows.shape == (2, 10) and rows[1].all()
    assert times[0] == times[1]


def test_an_empty_sum_decodes_to_zeros_at_the_window_start():
    empty = ox.align(ox.Gaussian(0.0, 0.01, 1.0), np.zeros(0))
    t, w = ox.decode_envelope(empty, ox.WaveCache(1e-3), 0.0005, 0.0035)
    assert t == 0.0 and w.dtype == np.float32
    np.testing.assert_array_equal(w, [0.0, 0.0, 0.0])
    chunks = list(ox.decode_chunks(empty, ox.WaveCache(1e-3), 2, 0.0, 0.003))
    assert [t for t, _ in chunks] == [0.0, 0.002]
    assert not np.concatenate([c for _, c in chunks]).any()


@pytest.mark.parametrize(
    "window, text",
    [((0.1, 0.2), "Input start > env.end()!"), ((-0.2, -0.1), "Input end < env.start()!")],
    ids=["after", "before"],
)
def test_decode_envelope_keeps_its_window_errors(window, text):
    with pytest.raises(RuntimeError, match=text.replace("(", r"\(").replace(")", r"\)")):
        ox.decode_envelope(ox.Gaussian(0.0, 0.01, 1.0), ox.WaveCache(1e-3), *window)


# ---- waveform tables ------------------------------------------------------------------------


@pytest.mark.parametrize("res", RESOLUTIONS)
@pytest.mark.parametrize(
    "granularity, min_samples, min_gap", [(16, 32, None), (8, 8, 1), (32, 128, 64), (1, 1, 3)]
)
def test_table_playback_rebuilds_the_decode(res, granularity, min_samples, min_gap):
    env = train(res)
    t0, whole = ox.decode_envelope(env, ox.WaveCache(res))
    table = ox.waveform_table(env, ox.WaveCache(res), granularity, min_samples, min_gap)
    assert table.starts.dtype == np.int64 and table.index.dtype == np.int64
    assert np.all(table.starts % granularity == 0)
    np.testing.assert_array_equal(table.times, table.starts * res)
    ends = table.starts + [table.waveforms[i].size for i in table.index]
    assert np.all(ends[:-1] <= table.starts[1:])  # no overlap
    for w in table.waveforms:
        assert w.size % granularity == 0 and w.size >= min_samples
    t, played = table.playback()
    k = round((t0 - t) / res)
    assert k >= 0 and not played[:k].any() and not played[k + whole.size :].any()
    np.testing.assert_array_equal(played[k : k + whole.size], whole)


def expected_segments(whole, k0, g, least, gap):
    """[start, end) of the segments, from the whole decode's nonzero samples with NumPy."""
    loud = np.flatnonzero(whole != 0) + k0
    if loud.size == 0:
        return []
    cut = np.flatnonzero(np.diff(loud) - 1 >= gap)
    firsts, lasts = loud[np.concatenate(([0], cut + 1))], loud[np.concatenate((cut, [-1]))]
    segments = []
    for a, b in zip(firsts.tolist(), (lasts + 1).tolist(), strict=True):
        s = a // g * g
        e = max(-(-b // g) * g, s + -(-least // g) * g)
        if segments and s < max(end for _, end in segments):
            segments[-1] = (segments[-1][0], max(segments[-1][1], e))
        else:
            segments.append((s, e))
    return segments


def silent_spans(res):
    """Sequences whose pulses span silence of their own: a zero Rect bridging two groups,
    a pulse cancelled by its negative, a complex pulse whose Q alone plays."""
    g = ox.Gaussian(0.0, 4 * res, 1.0)
    return {
        "zero-rect": train(res) + ox.Rect(30 * res, 900 * res, 0.0),
        "cancelled": ox.align(g, [0.0, 0.0, 80 * res], [1.0, -1.0, 0.5]),
        "q-only": ox.align(g * 1j, [0.0, 200 * res]) + ox.Rect(0.0, 300 * res, 0.0),
        "train": train(res),
    }


@pytest.mark.parametrize("res", RESOLUTIONS)
@pytest.mark.parametrize("name", ["zero-rect", "cancelled", "q-only", "train"])
@pytest.mark.parametrize("granularity, min_samples, min_gap", [(16, 32, None), (1, 1, 3)])
def test_table_cuts_at_the_silent_samples(res, name, granularity, min_samples, min_gap):
    env = silent_spans(res)[name]
    t0, whole = ox.decode_envelope(env, ox.WaveCache(res))
    table = ox.waveform_table(env, ox.WaveCache(res), granularity, min_samples, min_gap)
    gap = max(granularity, min_samples) if min_gap is None else min_gap
    expected = expected_segments(whole, round(t0 / res), granularity, min_samples, gap)
    ends = table.starts + [table.waveforms[i].size for i in table.index]
    assert list(zip(table.starts.tolist(), ends.tolist(), strict=True)) == expected


def test_table_shares_only_bit_identical_segments():
    res, g = 1e-3, 16
    pulse = ox.Gaussian(0.0, 0.004, 1.0)
    # Whole multiples of g samples apart: the same samples, one waveform. The third
    # differs by one float32 step of amplitude, the fourth by a sub-granularity offset.
    step = np.nextafter(np.float32(1.0), np.float32(2.0))
    env = ox.align(pulse, [0.0, 0.512, 1.024, 1.536 + 3 * res], [1.0, 1.0, step, 1.0])
    table = ox.waveform_table(env, ox.WaveCache(res), granularity=g)
    assert table.index.tolist() == [0, 0, 1, 2]
    assert len(table.waveforms) == 3
    assert table.waveforms[0].tobytes() != table.waveforms[1].tobytes()


def test_table_classes_are_those_of_the_segments_bytes():
    """A train of repeated patterns in a random order, one of them also built from a second,
    equal leaf (the same samples by another route): the classes are those of the segments'
    bytes in the whole decode, numbered by first appearance."""
    res, g = 1e-3, 16
    a, b = ox.Gaussian(0.0, 0.004, 1.0), ox.Gaussian(0.0, 0.004, 1.0)
    patterns = [
        ([0.0, 0.010], [1.0, 0.5]),
        ([0.0, 0.012], [1.0, 0.5]),
        ([0.0, 0.010, 0.020], [0.25, 1.0, -1.0]),
    ]
    order = np.random.default_rng(7).integers(0, 4, 60)
    parts = []
    for k, p in enumerate(order.tolist()):
        delays, amps = patterns[min(p, 2)]
        leaf = b if p == 3 else a
        parts.append(ox.align(leaf, np.array(delays) + k * 0.256, amps))
    env = sum(parts[1:], parts[0])
    t0, whole = ox.decode_envelope(env, ox.WaveCache(res))
    table = ox.waveform_table(env, ox.WaveCache(res), granularity=g)
    k0 = round(t0 / res)
    classes = {}
    expected = []
    for s, e in expected_segments(whole, k0, g, 32, 32):
        lo, hi = s - k0, e - k0
        padded = np.zeros(e - s, np.float32)
        padded[max(0, -lo) : min(e - s, whole.size - lo)] = whole[max(0, lo) : min(hi, whole.size)]
        expected.append(classes.setdefault(padded.tobytes(), len(classes)))
    assert table.index.tolist() == expected
    assert len(table.waveforms) == len(classes) == 3


def test_table_of_silence_is_empty():
    empty = ox.Rect(0.0, 0.01, 0.0)
    table = ox.waveform_table(empty, ox.WaveCache(1e-3))
    assert table.waveforms == [] and table.starts.size == 0


# ---- DAC codes ------------------------------------------------------------------------------


def test_codes_round_to_nearest_at_full_scale():
    fs = 0.75
    rng = np.random.default_rng(5)
    x = rng.uniform(-fs, fs, 1000).astype(np.float32)
    x[:3] = [fs, -fs, 0.0]
    codes = ox.to_dac(x, fs)
    assert codes.dtype == np.int16
    np.testing.assert_array_equal(codes, reference_codes(x, fs))
    assert codes[:3].tolist() == [32767, -32767, 0]
    # Halves go to the even code.
    halves = (np.array([0.5, 1.5, -2.5], np.float64) / 32767).astype(np.float32)
    np.testing.assert_array_equal(ox.to_dac(halves, 1.0), reference_codes(halves, 1.0))


@pytest.mark.parametrize("bits", [2, 8, 12, 16])
def test_codes_of_other_widths(bits):
    x = np.linspace(-1.0, 1.0, 257, dtype=np.float32)
    codes = ox.to_dac(x, 1.0, bits)
    np.testing.assert_array_equal(codes, reference_codes(x, 1.0, bits))
    assert codes.max() == 2 ** (bits - 1) - 1


@pytest.mark.parametrize("bits", [3, 16])
@pytest.mark.parametrize("clip", ["raise", "clip"])
def test_long_codes_round_as_numpy_does(bits, clip):
    # Several vectors' worth and a ragged tail, with exact halves of a code, silent
    # stretches and, when clipped, samples beyond full scale among them.
    top = 2 ** (bits - 1) - 1
    rng = np.random.default_rng(bits)
    x = rng.uniform(-1.0, 1.0, 4099).astype(np.float32)
    x[rng.integers(0, x.size, 400)] = (rng.integers(-top, top, 400) + 0.5) / top
    x[1000:1100] = 0.0
    if clip == "clip":
        x[rng.integers(0, x.size, 50)] = rng.uniform(1.5, 3.0, 50) * rng.choice([-1, 1], 50)
    expected = np.clip(np.rint(x.astype(np.float64) * top), -top, top).astype(np.int16)
    got = ox.to_dac(x, 1.0, bits, clip=clip)
    codes = got[0] if clip == "clip" else got
    np.testing.assert_array_equal(codes, expected)


def test_complex_codes_interleave_i_then_q():
    z = np.array([0.5 - 0.25j, -1.0 + 1.0j, 0.0 + 0.125j], np.complex64)
    codes = ox.to_dac(z, 1.0)
    assert codes.shape == (3, 2)
    np.testing.assert_array_equal(codes, reference_codes(z, 1.0))
    assert codes[1].tolist() == [-32767, 32767]


def first_beyond(full_scale, bits=16):
    """The least float32 whose code, rounded half to even by NumPy, is beyond the top code."""
    top = 2 ** (bits - 1) - 1
    x = np.float32(full_scale * (top + 0.5) / top)  # near the edge; a few steps find it
    while np.rint(np.float64(x) * (top / full_scale)) <= top:
        x = np.nextafter(x, np.float32(np.inf))
    while np.rint(np.float64(np.nextafter(x, np.float32(0))) * (top / full_scale)) > top:
        x = np.nextafter(x, np.float32(0))
    return x


def test_beyond_full_scale():
    over = first_beyond(1.0)
    x = np.array([0.0, over, 1.0, -3.0, np.inf], np.float32)
    out = np.full(5, 7, np.int16)
    with pytest.raises(
        ValueError, match=r"3 samples lie beyond full scale 1\.0; the first at index 1"
    ):
        ox.to_dac(x, 1.0, out=out)
    assert np.all(out == 7)  # nothing written on refusal
    codes, clipped = ox.to_dac(x, 1.0, clip="clip")
    assert clipped == 3
    assert codes.tolist() == [0, 32767, 32767, -32767, 32767]
    with pytest.warns(RuntimeWarning, match="3 samples lie beyond"):
        codes = ox.to_dac(x, 1.0, clip="warn")
    assert codes.tolist() == [0, 32767, 32767, -32767, 32767]


@pytest.mark.parametrize("full_scale", [0.1, 1.0, 0.75, 1e-30, 1e30])
@pytest.mark.parametrize("bits", [2, 12, 16])
def test_beyond_full_scale_is_decided_on_the_rounded_code(full_scale, bits):
    """Samples a little over full scale whose code rounds to the top code are within it."""
    top = 2 ** (bits - 1) - 1
    edge = first_beyond(full_scale, bits)
    below = np.nextafter(edge, np.float32(0))
    x = np.array([below, -below, np.float32(full_scale)], np.float32)
    codes = ox.to_dac(x, full_scale, bits)
    np.testing.assert_array_equal(codes, reference_codes(x, full_scale, bits))
    assert codes.tolist() == [top, -top, top]
    with pytest.raises(ValueError, match="1 samples lie beyond"):
        ox.to_dac(np.array([below, -edge], np.float32), full_scale, bits)


@pytest.mark.parametrize("full_scale", [1e-305, 5e-324, 1e-300, 1e300, 1.7976931348623157e308])
def test_codes_at_extreme_full_scales(full_scale):
    # Long enough for the vector loops: zeros beside other samples.
    x = np.tile(np.array([0.0, -0.0, 1e-45, -1e-30, 0.5, -3e38, 3.4e38, 0.0], np.float32), 4)
    codes, _ = ox.to_dac(x, full_scale, clip="clip")
    with np.errstate(over="ignore", invalid="ignore"):
        gain = np.float64(32767) / full_scale
        scaled = x.astype(np.float64) * gain
    # Where the gain overflows, every sample but zero is beyond full scale.
    scaled = np.where(x == 0, 0.0, scaled) if np.isinf(gain) else scaled
    expected = np.clip(np.rint(np.nan_to_num(scaled, posinf=4e4, neginf=-4e4)), -32767, 32767)
    np.testing.assert_array_equal(codes, expected.astype(np.int16))
    assert codes[:2].tolist() == [0, 0]


@pytest.mark.parametrize("kind", [np.float32, np.complex64])
def test_a_zero_dimensional_array_keeps_its_shape(kind):
    x = np.array(0.25, kind)
    codes = ox.to_dac(x, 1.0)
    assert codes.shape == x.shape + ((2,) if kind is np.complex64 else ())
    np.testing.assert_array_equal(codes, reference_codes(x, 1.0))


@pytest.mark.parametrize("kind", [np.float32, np.complex64])
def test_codes_written_over_their_own_samples(kind):
    """out sharing the samples' memory gets the codes of the samples as they were."""
    rng = np.random.default_rng(3)
    n = 50_000
    x = rng.uniform(-1, 1, 2 * n).astype(np.float32).view(kind)[:n].copy()
    expected = reference_codes(x.copy(), 1.0)
    out = x.view(np.int16)[: expected.size].reshape(expected.shape)
    ox.to_dac(x, 1.0, out=out)
    np.testing.assert_array_equal(out, expected)


@pytest.mark.parametrize("clip", ["raise", "clip", "warn"])
def test_nan_has_no_code(clip):
    x = np.array([0.0, 0.5, np.nan], np.float32)
    with pytest.raises(ValueError, match="1 samples are NaN.*index 2"):
        ox.to_dac(x, 1.0, clip=clip)


@pytest.mark.parametrize("res", RESOLUTIONS)
def test_decoding_straight_to_codes(res):
    envs = list(envelopes(res).values())
    fs = 64.0
    starts = [(round(e.start() / res) - 3) * res for e in envs]
    ends = [s + 5000 * res for s in starts]
    _, floats = ox.decode_many(envs, ox.WaveCache(res), starts, ends)
    times, codes = ox.decode_many(
        envs, ox.WaveCache(res), starts, ends, dtype=np.int16, full_scale=fs
    )
    assert codes.shape == floats.shape + (2,)
    np.testing.assert_array_equal(codes, reference_codes(floats, fs))
    env = envs[2]
    laid = np.concatenate(
        [
            c.copy()
            for _, c in ox.decode_chunks(env, ox.WaveCache(res), 333, dtype=np.int16, full_scale=fs)
        ]
    )
    _, whole = ox.decode_envelope(env, ox.WaveCache(res))
    np.testing.assert_array_equal(laid[: whole.size], reference_codes(whole, fs))
    assert not laid[whole.size :].any()


def stretch_sums(res):
    """Sums whose pulses stand alone or overlap, over more than one piece of a thread's work."""
    rng = np.random.default_rng(7)
    g = ox.Gaussian(0.0, 4 * res, 1.0)
    apart = np.arange(400) * 97.3 * res
    amps = rng.uniform(-1.0, 1.0, apart.size)
    return {
        "alone": ox.align(g, apart),
        "many-scales": ox.align(g, apart, amps),
        "two-shapes": ox.align(g, apart[::2].copy())
        + ox.align(ox.Gaussian(0.0, 7 * res, 0.6), apart[1::2].copy()),
        "overlapping": ox.align(
            g, np.sort(rng.uniform(0.0, apart[-1], 900)), amps.repeat(3)[:900] * 0.3
        ),
        "long-blocks": ox.align(ox.Gaussian(0.0, 700 * res, 0.9), np.arange(9) * 4500 * res),
        "dense": ox.align(g, np.arange(7600) * 5 * res, np.full(7600, 0.2, np.float32)),
    }


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("name", list(stretch_sums(1e-3)))
def test_codes_of_lone_and_overlapping_pulses(name, threads):
    """Windows cut through pulses at both ends; codes as the float decode's, rounded, into a
    new array, into out= and chunk by chunk."""
    res = 1e-3
    env = stretch_sums(res)[name]
    start, end = 2 * res, 38_000.5 * res
    fs = 1.25
    default = ox.get_num_threads()
    ox.set_num_threads(threads)
    try:
        _, floats = ox.decode_many([env], ox.WaveCache(res), [start], [end])
        expected = reference_codes(floats, fs)
        _, codes = ox.decode_many(
            [env, env], ox.WaveCache(res), [start] * 2, [end] * 2, dtype=np.int16, full_scale=fs
        )
        out = np.full((1,) + floats.shape[1:], 7, np.int16)
        ox.decode_many(
            [env], ox.WaveCache(res), [start], [end], out=out, dtype=np.int16, full_scale=fs
        )
        chunks = ox.decode_chunks(
            env, ox.WaveCache(res), 5000, start, end, dtype=np.int16, full_scale=fs
        )
        laid = np.concatenate([c.copy() for _, c in chunks])
    finally:
        ox.set_num_threads(default)
    assert np.abs(floats).max() < fs and np.count_nonzero(expected)
    np.testing.assert_array_equal(codes, np.concatenate([expected, expected]))
    np.testing.assert_array_equal(out, expected)
    np.testing.assert_array_equal(laid[: expected.size], expected[0])
    assert not laid[expected.size :].any()


def test_decoded_codes_beyond_full_scale():
    env = ox.Rect(0.0, 0.01, 2.0)
    wc = ox.WaveCache(1e-3)
    with pytest.raises(ValueError, match=r"decode_many row 0: 10 samples lie beyond"):
        ox.decode_many([env], wc, [0.0], [0.02], dtype=np.int16, full_scale=1.0)
    _, codes = ox.decode_many([env], wc, [0.0], [0.02], dtype=np.int16, full_scale=1.0, clip="clip")
    assert codes[0].tolist() == [32767] * 10 + [0] * 10


# ---- arguments ------------------------------------------------------------------------------

G = ox.Gaussian(0.0, 0.01, 1.0)
X = np.zeros(4, np.float32)
CODES = {"dtype": np.int16, "full_scale": 1.0}


def chunks(*args, **kwargs):
    return list(ox.decode_chunks(*args, **kwargs))


def many(wc, **kwargs):
    return ox.decode_many([G], wc, [0.0], [1.0], **kwargs)


BAD_ARGUMENTS = {
    "chunk-0": (chunks, (G, 0), {}, ValueError, "chunk must be at least 1"),
    "chunk-negative": (chunks, (G, -5), {}, ValueError, "chunk must be at least 1"),
    "chunk-float": (chunks, (G, 2.5), {}, TypeError, "chunk must be a whole number"),
    "chunk-bool": (chunks, (G, True), {}, TypeError, "chunk must be a whole number"),
    "start-complex": (chunks, (G, 4, 1j), {}, TypeError, "start must be a real number"),
    "end-nan": (chunks, (G, 4, 0.0, np.nan), {}, ValueError, "end must be finite"),
    "out-length": (chunks, (G, 4), {"out": np.zeros(3, np.float32)}, ValueError, "out must be"),
    "out-dtype": (chunks, (G, 4), {"out": np.zeros(4, np.float64)}, ValueError, "out must be"),
    "no-full-scale": (chunks, (G, 4), {"dtype": np.int16}, TypeError, "full_scale must be a"),
    "no-dtype": (chunks, (G, 4), {"full_scale": 1.0}, ValueError, "only with dtype"),
    "dtype": (chunks, (G, 4), {**CODES, "dtype": np.float64}, ValueError, "dtype must be None"),
    "empty-sum": (chunks, (ox.align(G, []), 4), {}, ValueError, "both start and end"),
    "granularity-0": (ox.waveform_table, (G,), {"granularity": 0}, ValueError, "granularity must"),
    "granularity-float": (ox.waveform_table, (G, 16.0), {}, TypeError, "granularity must be a"),
    "min-samples-0": (ox.waveform_table, (G,), {"min_samples": 0}, ValueError, "min_samples"),
    "min-gap": (ox.waveform_table, (G,), {"min_gap": -1}, ValueError, "min_gap must be at least"),
    "full-scale-0": (ox.to_dac, (X, 0.0), {}, ValueError, "full_scale must be a finite number"),
    "full-scale-negative": (ox.to_dac, (X, -1.0), {}, ValueError, "full_scale must be a finite"),
    "full-scale-nan": (ox.to_dac, (X, np.nan), {}, ValueError, "full_scale must be a finite"),
    "full-scale-complex": (ox.to_dac, (X, 1j), {}, TypeError, "full_scale must be a real number"),
    "full-scale-none": (ox.to_dac, (X, None), {}, TypeError, "full_scale must be a number"),
    "bits-1": (ox.to_dac, (X, 1.0), {"bits": 1}, ValueError, "bits must be from 2 to 16"),
    "bits-17": (ox.to_dac, (X, 1.0), {"bits": 17}, ValueError, "bits must be from 2 to 16"),
    "clip": (ox.to_dac, (X, 1.0), {"clip": "wrap"}, ValueError, "clip must be 'raise', 'clip'"),
    "out-shape": (ox.to_dac, (X, 1.0), {"out": np.zeros(3, np.int16)}, ValueError, "out must be"),
    "out-int32": (ox.to_dac, (X, 1.0), {"out": np.zeros(4, np.int32)}, TypeError, "out must be"),
    "float64": (ox.to_dac, (X.astype(np.float64), 1.0), {}, TypeError, "samples must be a float32"),
    "list": (ox.to_dac, ([0.0], 1.0), {}, TypeError, "samples must be a float32 or complex64"),
    "many-full-scale": (many, (), {**CODES, "full_scale": 0.0}, ValueError, "full_scale must be"),
    "many-no-dtype": (many, (), {"full_scale": 1.0}, ValueError, "only with dtype"),
    "many-out": (many, (), {**CODES, "out": np.zeros((1, 5), np.int16)}, ValueError, "out must"),
    "full-scale-string": (ox.to_dac, (X, "1.0"), {}, TypeError, "full_scale must be a real num"),
    "full-scale-bytes": (ox.to_dac, (X, b"1"), {}, TypeError, "full_scale must be a real number"),
    "full-scale-array": (ox.to_dac, (X, np.ones(1)), {}, TypeError, "full_scale must be a real"),
    "full-scale-huge": (ox.to_dac, (X, 10**400), {}, ValueError, "full_scale must be a finite"),
    "clip-none": (ox.to_dac, (X, 1.0), {"clip": None}, TypeError, "clip must be 'raise', 'clip'"),
    "many-clip-none": (many, (), {**CODES, "clip": None}, TypeError, "clip must be 'raise'"),
    "chunks-clip-int": (chunks, (G, 4), {**CODES, "clip": 1}, TypeError, "clip must be 'raise'"),
    "chunks-list": (chunks, ([G, G], 4), {}, TypeError, "env must be an envelope, not list"),
    "chunks-wc": (lambda env, wc, *a: chunks(env, None, 4), (G,), {}, TypeError, "wc must be a"),
    "table-list": (ox.waveform_table, ([G, G],), {}, TypeError, "env must be an envelope"),
    "start-after-end": (chunks, (G, 16, 1.0, 0.0), {}, RuntimeError, "Input end < input start!"),
}


@pytest.mark.parametrize(
    "call, args, kwargs, error, text", BAD_ARGUMENTS.values(), ids=BAD_ARGUMENTS
)
def test_bad_arguments_are_named(call, args, kwargs, error, text):
    wc = ox.WaveCache(1e-3)
    with pytest.raises(error, match=text):
        if call is ox.to_dac:
            call(*args, **kwargs)
        elif call is many:
            call(wc, **kwargs)
        else:
            call(args[0], wc, *args[1:], **kwargs)


# ---- a failing call into out= ---------------------------------------------------------------

RES = 1e-3
N = 100_000  # samples a row: several pieces of a thread's work


def loud(at, amp=5.0):
    """Ten samples of `amp` at sample `at` of a row."""
    return ox.Rect(at * RES, 10 * RES, amp)


def overflowing(at):
    """Two pulses whose sum overflows single precision at sample `at`."""
    return loud(at, 3e38) + loud(at, 3e38)


BASE = ox.Rect(0.0, N * RES, 0.5)
# Two chunks of 50,000 samples that differ.
STEP = ox.Rect(0.0, 50_000 * RES, 0.5) + ox.Rect(50_000 * RES, 50_000 * RES, 0.25)
COMPLEX = ox.GaussianDRAG(N * RES / 2, 0.01, 0.5, 0.3, 0.0, 0.0)
FAILING = {
    "floats-overflow": ([BASE, BASE + overflowing(90_000)], {}, np.float32, RuntimeError),
    "floats-overflow-complex": (
        [BASE, COMPLEX + overflowing(90_000)],
        {},
        np.complex64,
        RuntimeError,
    ),
    "floats-overflow-overlap": (
        [BASE, ox.align(loud(0, 3e38), [0.0, 0.005, 0.08])],
        {},
        np.float32,
        RuntimeError,
    ),
    "codes-beyond": ([BASE, BASE + loud(90_000)], CODES, np.int16, ValueError),
    "codes-beyond-widened": ([BASE, COMPLEX, BASE + loud(90_000)], CODES, np.int16, ValueError),
    "codes-overflow": ([BASE, BASE + overflowing(10)], CODES, np.int16, RuntimeError),
    # Each pulse of the train within full scale, two of them together beyond it.
    "codes-beyond-overlap": (
        [BASE, ox.align(loud(0, 0.6), [0.0, 0.005, 0.08])],
        CODES,
        np.int16,
        ValueError,
    ),
}


@pytest.mark.parametrize("envs, options, kind, error", FAILING.values(), ids=FAILING)
def test_failing_decode_many_leaves_out_as_it_was(envs, options, kind, error):
    wc = ox.WaveCache(RES)
    starts, ends = [0.0] * len(envs), [N * RES] * len(envs)
    _, fresh = ox.decode_many(envs[:1], wc, starts[:1], ends[:1], **options)
    shape = (len(envs),) + fresh.shape[1:]
    if kind is np.complex64 or (kind is np.int16 and any(e.is_complex() for e in envs)):
        shape = shape if kind is np.complex64 else (len(envs), N, 2)
    out = np.random.default_rng(1).integers(-99, 99, shape).astype(kind)
    before = out.copy()
    with pytest.raises(error):
        ox.decode_many(envs, wc, starts, ends, out=out, **options)
    assert out.tobytes() == before.tobytes()


@pytest.mark.parametrize(
    "env, kind",
    [
        pytest.param(BASE + overflowing(90_000), np.float32, id="floats"),
        pytest.param(COMPLEX + overflowing(90_000), np.complex64, id="complex"),
    ],
)
def test_a_failing_decode_envelope_leaves_out_as_it_was(env, kind):
    out = np.random.default_rng(2).integers(-99, 99, N).astype(kind)
    before = out.copy()
    with pytest.raises(RuntimeError):
        ox.decode_envelope(env, ox.WaveCache(RES), 0.0, N * RES, out)
    assert out.tobytes() == before.tobytes()


@pytest.mark.parametrize(
    "env, options, kind, error",
    [
        pytest.param(STEP + overflowing(95_000), {}, np.float32, RuntimeError, id="floats"),
        pytest.param(STEP + loud(95_000), CODES, np.int16, ValueError, id="codes"),
    ],
)
@pytest.mark.parametrize("size", [50_000, 60_000], ids=["whole", "padded"])
def test_a_failing_chunk_leaves_out_as_the_chunk_before_left_it(env, options, kind, error, size):
    # 60,000: the failing chunk is the last, of 40,000 samples and zeros after them.
    out = np.zeros(size, kind)
    stream = ox.decode_chunks(env, ox.WaveCache(RES), out.size, 0.0, N * RES, out=out, **options)
    next(stream)
    before = out.copy()
    with pytest.raises(error):
        next(stream)
    assert out.tobytes() == before.tobytes()


def test_rows_that_no_bound_proves_sound_decode_as_the_others():
    """Overlapping pulses each near the largest float, and a train whose codes come near
    full scale: the rows are checked before they are written, and come out as a plain
    decode gives."""
    huge = ox.align(ox.Gaussian(0.0, 0.004, 3e38), [0.0, 0.008, 0.1])
    train_ = train(RES)
    wc = ox.WaveCache(RES)
    envs = [huge, train_]
    starts, ends = [-0.02] * 2, [0.1 + N * RES] * 2
    _, floats = ox.decode_many(envs, wc, starts, ends)
    out = np.empty_like(floats)
    ox.decode_many(envs, wc, starts, ends, out=out)
    assert out.tobytes() == floats.tobytes()
    fs = float(np.abs(floats[1]).max()) * 1.01
    codes = np.empty(floats[1:].shape, np.int16)
    ox.decode_many(envs[1:], wc, starts[1:], ends[1:], out=codes, dtype=np.int16, full_scale=fs)
    np.testing.assert_array_equal(codes, reference_codes(floats[1:], fs))
    _, saturated = ox.decode_many(
        envs[1:], wc, starts[1:], ends[1:], dtype=np.int16, full_scale=fs / 2, clip="clip"
    )
    scaled = np.rint(floats[1:].astype(np.float64) * (32767 / (fs / 2)))
    np.testing.assert_array_equal(saturated, np.clip(scaled, -32767, 32767))


EXTREMES = {
    "2**63": (2**63, ValueError),
    "2**64": (2**64, ValueError),
    "10**400": (10**400, ValueError),
    "-1": (-1, ValueError),
    "string": ("16", TypeError),
    "0-d-float": (np.array(5.5), TypeError),
    "nan": (np.nan, TypeError),
    "inf": (np.inf, TypeError),
    "bool": (True, TypeError),
}
INTEGER_ARGUMENTS = {
    "chunk": lambda v, wc: chunks(G, wc, v),
    "granularity": lambda v, wc: ox.waveform_table(G, wc, v),
    "min_samples": lambda v, wc: ox.waveform_table(G, wc, 16, v),
    "min_gap": lambda v, wc: ox.waveform_table(G, wc, 16, 32, v),
    "bits": lambda v, wc: ox.to_dac(X, 1.0, bits=v),
    "decode_many bits": lambda v, wc: many(wc, **CODES, bits=v),
    "decode_chunks bits": lambda v, wc: chunks(G, wc, 4, **CODES, bits=v),
}


@pytest.mark.parametrize("value, error", EXTREMES.values(), ids=EXTREMES)
@pytest.mark.parametrize("name", INTEGER_ARGUMENTS)
def test_integer_arguments_refuse_what_they_cannot_hold(name, value, error):
    call, arg = INTEGER_ARGUMENTS[name], name.split()[-1]
    wc = ox.WaveCache(1e-3)
    if name == "min_gap" and error is ValueError and value > 0:
        # No decode holds a longer silence: a longer gap cuts as the longest does.
        assert call(value, wc).index.tolist() == ox.waveform_table(G, wc, 16, 32).index.tolist()
        return
    with pytest.raises(error, match=f"^{arg} must be"):
        call(value, wc)


def test_integer_arguments_take_numpy_integers():
    wc = ox.WaveCache(1e-3)
    table = ox.waveform_table(G, wc, np.int64(16), np.array(32), np.uint8(40))
    assert table.index.tolist() == ox.waveform_table(G, wc, 16, 32, 40).index.tolist()
    np.testing.assert_array_equal(ox.to_dac(X, 1.0, bits=np.array(12)), 0)
    assert len(chunks(G, wc, np.int32(700))) == len(chunks(G, wc, 700))


@pytest.mark.parametrize(("max_samples", "refused"), [(None, False), (64, False), (63, True)])
def test_table_within_a_device_memory(max_samples, refused):
    # Two equal pulses and one other, each of 10 samples padded to 32: 64 stored samples.
    env = ox.Rect(0.0, 10.0, 1.0) + ox.Rect(1024.0, 10.0, 1.0) + ox.Rect(2048.0, 10.0, 0.5)
    wc = ox.WaveCache(1.0)
    if refused:
        with pytest.raises(ValueError, match="need 64 samples; max_samples allows 63"):
            ox.waveform_table(env, wc, 16, 32, max_samples=max_samples)
        return
    table = ox.waveform_table(env, wc, 16, 32, max_samples=max_samples)
    assert [w.size for w in table.waveforms] == [32, 32]


@pytest.mark.parametrize(("value", "error"), [(-1, ValueError), (1.5, TypeError), ("9", TypeError)])
def test_table_max_samples_is_a_count(value, error):
    with pytest.raises(error, match="max_samples"):
        ox.waveform_table(ox.Rect(0.0, 10.0, 1.0), ox.WaveCache(1.0), max_samples=value)


def random_sequences():
    """Trains of real and complex pulses with random delays and amplitudes, some overlapping."""
    rng = np.random.default_rng(11)
    delays = np.sort(rng.uniform(0.0, 2.0, 300))
    amps = rng.uniform(-1.0, 1.0, 300).astype(np.float32)
    drag = ox.GaussianDRAG(0.0, 0.01, 0.8, 0.4, 3.0, 0.2)
    return {
        "gaussians": ox.align(ox.Gaussian(0.0, 0.004, 1.0), delays, amps),
        "drags": ox.align(drag, delays, amps * (0.5 + 0.5j)),
        "regular": ox.align(ox.Flattop(0.0, 0.02, 0.003, 0.004, 0.9), np.arange(40) * 0.03),
    }


@pytest.mark.parametrize("name", ["gaussians", "drags", "regular"])
def test_codes_just_beyond_the_largest_sample_are_always_found(name):
    """A full scale just below the one the largest sample needs is refused into out=, however
    the samples were bounded on the way; just above it, the codes are NumPy's."""
    env = random_sequences()[name]
    wc = ox.WaveCache(RES)
    start, end = env.start() - 0.01, env.end() + 0.01
    _, floats = ox.decode_many([env], wc, [start], [end])
    parts = np.stack([floats.real, floats.imag], axis=-1) if env.is_complex() else floats
    peak = float(np.abs(parts.astype(np.float64)).max())
    shape = parts.shape
    out = np.zeros(shape, np.int16)
    for fs in (peak * 32767 / 32767.5 * (1 - 1e-9), peak * 1.5):
        if fs < peak:
            with pytest.raises(ValueError, match="lie beyond full scale"):
                ox.decode_many([env], wc, [start], [end], out=out, dtype=np.int16, full_scale=fs)
            assert not out.any()
        else:
            ox.decode_many([env], wc, [start], [end], out=out, dtype=np.int16, full_scale=fs)
            np.testing.assert_array_equal(out, reference_codes(floats, fs))
