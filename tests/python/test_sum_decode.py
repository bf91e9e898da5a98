"""Decoded sums: the overlap-add of their children, their span, complex sums, and many
shifted pulses sharing their cached blocks."""

import re

import numpy as np
import ondulix as ox
import pytest
from conftest import bits, feature_text
from gaussian_sums import RES, T0, W, assert_decodes_to, gauss_block, overlap_add
from gaussian_sums import wc as cache_on_their_grid

# The cache these tests decode on, in place of the shared fixture of the same name.
wc = cache_on_their_grid


class TestSumDecode:
    @pytest.mark.parametrize(
        "layout",
        [
            [(T0, 0.0), (T0, 0.0)],
            [(T0, 0.0), (T0 + 0.013, 0.0)],
            [(T0, 0.0), (T0 + 0.2, 0.0)],
            [(T0 + 0.2, 0.0), (T0, 0.0)],
            [(T0, 0.0), (T0 + 0.1, -0.1), (T0, 0.5)],
        ],
        ids=["same_time", "overlapping", "disjoint", "disjoint_reversed", "three"],
    )
    def test_matches_overlap_add_of_children(self, wc, layout):
        children = [ox.Gaussian(t0, W, 0.5 + i) >> sh for i, (t0, sh) in enumerate(layout)]
        s = children[0] + children[1]
        for c in children[2:]:
            s += c
        parts = [ox.decode_envelope(c, wc) for c in children]
        t_exp, s_exp = overlap_add(parts)
        t, samples = ox.decode_envelope(s, wc)
        assert t == pytest.approx(t_exp, abs=1e-12)
        np.testing.assert_array_equal(samples, s_exp)

    def test_equal_leaves_give_twice_the_samples(self, wc):
        g = ox.Gaussian(T0, W, 0.75)
        t1, one = ox.decode_envelope(g, wc)
        t2, two = ox.decode_envelope(g + g, wc)
        assert t1 == t2
        np.testing.assert_array_equal(two, one + one)

    def test_gap_between_disjoint_children_is_zero(self, wc):
        s = ox.Gaussian(T0, W, 1.0) + ox.Gaussian(T0 + 0.5, W, 1.0)
        t, samples = ox.decode_envelope(s, wc)
        assert t == pytest.approx(0.02)
        assert len(samples) == round((0.5 + 0.06 + 0.002) / RES)
        assert np.all(samples[62:500] == 0.0)

    def test_span_from_earliest_start_to_latest_end(self, wc):
        # The wide pulse starts first and ends last; the narrow one neither.
        wide = ox.Gaussian(T0, 3 * W, 1.0)
        narrow = ox.Gaussian(T0, W, 1.0)
        s = narrow + wide
        assert s.start() == wide.start()
        assert s.end() == wide.end()
        t, samples = ox.decode_envelope(s, wc)
        t_w, s_w = ox.decode_envelope(wide, wc)
        assert t == t_w
        assert len(samples) == len(s_w)

    def test_start_and_end_whatever_the_order(self):
        a = ox.Gaussian(T0, W, 1.0)
        b = ox.Gaussian(T0 + 0.1, W, 1.0)
        c = ox.Gaussian(T0 - 0.1, W, 1.0)
        s = a + b + c
        assert s.start() == c.start()
        assert s.end() == b.end()

    def test_complex_sum_of_real_and_complex_children(self, wc):
        real = ox.Gaussian(T0, W, 1.0)
        cplx = ox.Gaussian(T0 + 0.01, W, 1.0) * (0.5 - 2j)
        s = real + cplx
        assert s.is_complex()
        t, samples = ox.decode_envelope(s, wc)
        assert samples.dtype == np.complex64
        t_r, s_r = ox.decode_envelope(real, wc)
        t_c, s_c = ox.decode_envelope(cplx, wc)
        t_exp, s_exp = overlap_add([(t_r, s_r), (t_c, s_c)], dtype=np.complex64)
        assert t == pytest.approx(t_exp, abs=1e-12)
        np.testing.assert_array_equal(samples, s_exp)
        # The real leaf adds nothing to the imaginary parts.
        d = round((t_c - t) / RES)
        assert np.all(samples.imag[:d] == 0.0)

    def test_root_product_of_sum_scales_the_sum(self, wc):
        s = ox.Gaussian(T0, W, 1.0) + ox.Gaussian(T0 + 0.01, W, 1.0)
        assert_decodes_to(s * 2.0, wc, [(T0, 0.0, 2.0), (T0 + 0.01, 0.0, 2.0)])

    def test_decoded_sum_outlives_later_decodes(self, wc):
        s = ox.Gaussian(T0, W, 1.0) + ox.Gaussian(T0 + 0.01, W, 1.0)
        _, first = ox.decode_envelope(s, wc)
        kept = first.copy()
        first[:] = 7.0
        _, second = ox.decode_envelope(s, wc)
        np.testing.assert_array_equal(second, kept)


def real_cache_entries(wc):
    """{name: {offset: [feature lines]}} of the real cache's text form."""
    text = repr(wc).split("real_cache:\n", 1)[1].split("\n\ncomplex_cache:", 1)[0]
    entries = {}
    name = offset = None
    for line in text.splitlines():
        if m := re.fullmatch(r"  (\S+):", line):
            name = m.group(1)
            entries[name] = {}
        elif m := re.fullmatch(r"    (-?\d+):", line):
            offset = int(m.group(1))
            entries[name][offset] = []
        elif line.startswith("      "):
            entries[name][offset].append(line.strip())
    return entries


def test_ten_thousand_shifted_pulses(wc):
    rng = np.random.default_rng(7)
    widths = (W, 2 * W)
    pulses = [ox.Gaussian(T0, w, 1.0) for w in widths]
    steps = rng.integers(0, 200_000, size=10_000)
    amps = rng.uniform(-1.0, 1.0, size=10_000).astype(np.float32)
    children = [
        (pulses[i % 2] >> float(k * RES)) * float(a)
        for i, (k, a) in enumerate(zip(steps, amps, strict=True))
    ]
    s = children[0] + children[1]
    for c in children[2:]:
        s += c
    t, samples = ox.decode_envelope(s, wc)

    ref = ox.WaveCache(RES)
    singles = [ox.decode_envelope(c, ref) for c in children]
    t_exp, s_exp = overlap_add(singles)
    assert t == pytest.approx(t_exp, abs=1e-9)
    np.testing.assert_array_equal(samples, s_exp)

    # Every start lies on the grid: one block per width, each listed once.
    entries = real_cache_entries(wc)
    assert list(entries) == ["Gaussian"]
    assert list(entries["Gaussian"]) == [0]
    features = entries["Gaussian"][0]
    assert sorted(features) == sorted(feature_text(round(w / 1e-5), bits(w)) for w in widths)


def assert_same_bits(got, expected):
    assert got.dtype == expected.dtype and got.shape == expected.shape
    np.testing.assert_array_equal(got.view(np.uint32), expected.view(np.uint32))


def window_of(whole, res, window_start, length):
    """The window of `length` samples starting at window_start, cut from the whole decode
    (t, samples) with zeros where it holds none."""
    t, samples = whole
    k = round((window_start - t) / res)
    out = np.zeros(length, samples.dtype)
    lo, hi = max(k, 0), min(k + length, samples.size)
    if lo < hi:
        out[lo - k : hi - k] = samples[lo:hi]
    return out


def windowed_trains():
    """Sums whose children are pulses (leaves under shifts and products), in time order
    and not, real and complex, and one with a mixed child that is sampled as before."""
    g = ox.Gaussian(0.0, 4.0, 0.8)
    d = ox.GaussianDRAG(0.3, 20.0, 1.0, 0.5, 0.01, 0.2)
    rng = np.random.default_rng(3)
    scattered = rng.uniform(-300.0, 300.0, 120)
    return {
        "drag-in-order": ox.align(d, np.arange(150) * 37.25 + 0.013),
        "drag-scattered": ox.align(d * (0.5 - 0.25j), scattered),
        "real-scattered": ox.align(g, scattered, rng.uniform(-1, 1, 120).astype(np.float32)),
        "with-mixed-child": ox.align(d, np.arange(40) * 37.25) + ox.mix(g, 0.01, 0.3, False),
    }


# Whole multiples of the time quantum, and resolutions of a fraction of quanta.
WINDOW_RESOLUTIONS = (0.5, 0.25, 0.1234567, 1.5e-5 * 20_001)


@pytest.mark.parametrize("res", WINDOW_RESOLUTIONS, ids=lambda r: f"res{r:g}")
@pytest.mark.parametrize("name", list(windowed_trains()))
def test_windows_over_sums_are_slices_of_the_whole_decode(name, res):
    env = windowed_trains()[name]
    whole = ox.decode_envelope(env, ox.WaveCache(res))
    t, samples = whole
    n = samples.size
    spans = [(0, n), (-17, 40), (n // 3, n // 3 + 1), (n // 2, n + 25), (-30, -5 + n // 4)]
    step = max(n // 7, 1)
    spans += [(a, a + step) for a in range(0, n, step)]  # consecutive windows
    for a, b in spans:
        if b <= 0:
            continue  # ends before the first sample: the window error
        wc = ox.WaveCache(res)
        # Bounds half a step inside the grid point they name, so they align to it.
        tw, got = ox.decode_envelope(env, wc, t + (a + 0.25) * res, t + (b + 0.25) * res)
        assert_same_bits(got, window_of(whole, res, tw, got.size))


def test_a_window_samples_only_the_pulses_it_covers():
    g = ox.Gaussian(0.0, 4.0, 1.0)
    # Each pulse at its own sub-sample offset, so each needs a block of its own.
    env = ox.align(g, np.arange(50) * 40.0 + np.arange(50) * 0.01)
    whole_cache = ox.WaveCache(0.5)
    whole = ox.decode_envelope(env, whole_cache)
    wc = ox.WaveCache(0.5)
    tw, got = ox.decode_envelope(env, wc, 395.0, 485.0)
    assert 0 < len(wc) <= 4 < len(whole_cache) == 50
    assert_same_bits(got, window_of(whole, 0.5, tw, got.size))
    # The same window again, and then the whole train, on the cache it left.
    assert_same_bits(ox.decode_envelope(env, wc, 395.0, 485.0)[1], got)
    assert_same_bits(ox.decode_envelope(env, wc)[1], whole[1])


def test_window_errors_compare_with_the_whole_waves_sample_times():
    env = ox.align(ox.Gaussian(0.0, 4.0, 1.0), np.arange(20) * 40.0)
    t, samples = ox.decode_envelope(env, ox.WaveCache(0.5))
    last = t + (samples.size - 1) * 0.5
    assert ox.decode_envelope(env, ox.WaveCache(0.5), last, last + 1.0)[1].size == 2
    with pytest.raises(RuntimeError, match=re.escape("Input start > env.end()!")):
        ox.decode_envelope(env, ox.WaveCache(0.5), last + 0.5, last + 3.0)
    with pytest.raises(RuntimeError, match=re.escape("Input end < env.start()!")):
        ox.decode_envelope(env, ox.WaveCache(0.5), t - 3.0, t)


def test_a_sum_decoded_again_after_appends_and_on_other_grids():
    d = ox.GaussianDRAG(0.3, 20.0, 1.0, 0.5, 0.01, 0.2)
    s = ox.align(d, np.arange(30) * 37.25)
    first = {res: ox.decode_envelope(s, ox.WaveCache(res)) for res in (0.5, 0.25)}
    s += ox.align(d * 0.5, np.arange(30) * -11.5)
    fresh = ox.align(d, np.arange(30) * 37.25) + ox.align(d * 0.5, np.arange(30) * -11.5)
    for res in (0.25, 0.5, 0.25):
        t, got = ox.decode_envelope(s, ox.WaveCache(res))
        t_exp, expected = ox.decode_envelope(fresh, ox.WaveCache(res))
        assert t == t_exp
        assert_same_bits(got, expected)
        assert got.size > first[res][1].size


def loud_and_quiet_terms(kind, overflow):
    """(t0, shift, amplitude) of unit Gaussians: 3000 quiet pulses over 90,000 samples, a
    lone pulse near the largest float (its samples finite, but too loud to be proven so
    before they are added), and with `overflow` two such pulses overlapping, whose sum is not
    finite."""
    rng = np.random.default_rng(7)
    amps = rng.uniform(-1.0, 1.0, 3000).astype(np.float32)
    if kind == "complex":
        amps = (amps + 1j * rng.uniform(-1.0, 1.0, 3000)).astype(np.complex64)
    loud = amps.dtype.type(3e38)
    terms = [(T0, 0.03 * i, a) for i, a in enumerate(amps)] + [(T0, 150.0, loud)]
    if overflow:
        terms += [(T0, 200.0, loud), (T0, 200.005, loud)]
    terms += [(T0, 250.0 + 0.03 * i, a) for i, a in enumerate(amps[:100])]
    return amps.dtype, terms


def numpy_train(terms, dtype):
    # As gaussian_sums.expected, with the amplitudes' own type.
    parts = []
    for t0, shift, c in terms:
        t, s = gauss_block(t0, W, shift)
        with np.errstate(over="ignore", invalid="ignore"):
            parts.append((t, s.astype(dtype) * dtype.type(c)))
    with np.errstate(over="ignore", invalid="ignore"):
        return overlap_add(parts, dtype=dtype)


def sum_of(terms):
    g = ox.Gaussian(T0, W, 1.0)
    delays = np.array([shift for _, shift, _ in terms])
    return ox.align(g, delays, np.array([c for _, _, c in terms]))


@pytest.mark.parametrize("kind", ["real", "complex"])
@pytest.mark.parametrize("threads", [1, 4])
def test_loud_pulses_beside_quiet_ones_decode_as_numpy_adds_them(kind, threads):
    dtype, terms = loud_and_quiet_terms(kind, overflow=False)
    t_exp, expected = numpy_train(terms, dtype)
    assert np.isfinite(expected).all() and np.abs(expected).max() > 2e38
    env = sum_of(terms)
    before = ox.get_num_threads()
    ox.set_num_threads(threads)
    try:
        t, whole = ox.decode_envelope(env, ox.WaveCache(RES))
        assert t == pytest.approx(t_exp, abs=1e-12)
        np.testing.assert_allclose(whole, expected, rtol=2e-6, atol=1e-7)
        end = t + whole.size * RES
        # The same bits through every path: a window, out=, chunks.
        a, b = t + 140_000 * RES, t + 160_000.5 * RES
        tw, window = ox.decode_envelope(env, ox.WaveCache(RES), a, b)
        assert_same_bits(window, whole[140_000:160_000])
        out = np.empty_like(whole)
        ox.decode_envelope(env, ox.WaveCache(RES), t, end, out)
        assert_same_bits(out, whole)
        chunks = [c.copy() for _, c in ox.decode_chunks(env, ox.WaveCache(RES), 30_000)]
        assert_same_bits(np.concatenate(chunks)[: whole.size], whole)
    finally:
        ox.set_num_threads(before)


@pytest.mark.parametrize("kind", ["real", "complex"])
@pytest.mark.parametrize("threads", [1, 4])
def test_overlapping_loud_pulses_are_refused_beside_quiet_ones(kind, threads):
    dtype, terms = loud_and_quiet_terms(kind, overflow=True)
    t_exp, expected = numpy_train(terms, dtype)
    first_bad = np.flatnonzero(~np.isfinite(expected))[0]
    message = re.escape(f"The decoded sample at t = {t_exp + first_bad * RES:g} is not finite")
    env = sum_of(terms)
    before = ox.get_num_threads()
    ox.set_num_threads(threads)
    try:
        with pytest.raises(RuntimeError, match=message):
            ox.decode_envelope(env, ox.WaveCache(RES))
        out = np.full(expected.size, 7.0, dtype)
        with pytest.raises(RuntimeError, match=message):
            ox.decode_envelope(env, ox.WaveCache(RES), t_exp, t_exp + out.size * RES, out)
        assert (out == 7.0).all()  # a failing decode leaves out as it was
        with pytest.raises(RuntimeError, match=message):
            list(ox.decode_chunks(env, ox.WaveCache(RES), 30_000))
        # Windows that the overflow does not reach are decoded: quiet pulses, the lone
        # loud one, the quiet ones after the overflow.
        for a, b in [(0, 90_000), (140_000, 160_000), (240_000, expected.size)]:
            _, got = ox.decode_envelope(
                env, ox.WaveCache(RES), t_exp + a * RES, t_exp + (b + 0.5) * RES
            )
            np.testing.assert_allclose(got, expected[a:b], rtol=2e-6, atol=1e-7)
    finally:
        ox.set_num_threads(before)
