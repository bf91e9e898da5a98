"""Long pulses: a window samples only what it covers of a long leaf, bit for bit the slice
of the whole decode, on any cache and thread count, within the cache's bound."""

import numpy as np
import ondulix as ox
import pytest
from child import run_child
from shape_formulas import FWHM_PER_SIGMA
from test_sum_decode import assert_same_bits, window_of

# About 10^6 samples per leaf: far longer than a piece of a block, quick to decode whole.
N = 1_000_000
# A resolution of whole quanta and one of a fraction of quanta.
RESOLUTIONS = (0.5, 0.1234567)


def long_envelopes(res):
    """Each shape family, a carrier, products, shifts and sums, about N samples long."""
    d = N * res
    g = ox.Gaussian(0.0, d / 6, 0.7)
    train = ox.align(ox.Gaussian(0.0, 4 * res, 0.3), np.arange(200) * (d / 200) + 0.37 * res)
    data = np.sin(np.arange(5000) / 300.0).astype(np.float32)
    return {
        "Gaussian": g,
        "Rect": ox.Rect(0.1, d, 0.5),
        "Flattop": ox.Flattop(0.0, 0.8 * d, 0.03 * d, 0.03 * d, 0.9),
        "Triangle": ox.Triangle(0.0, d, 1.0, True),
        "RippleRect": ox.RippleRect(0.0, d / 8, 1.0, 20 * res, 0.1, 0.05, 0.02, 0.01),
        "PowerSineCosine": ox.PowerSineCosine(0.0, d, 1.0, 2, 1, 1.0, 0.1),
        "GaussianXPower": ox.GaussianXPower(0.0, d / 6, 1.0, 2),
        "GaussianDRAG": ox.GaussianDRAG(0.0, d / 6, 1.0, 0.3, 0.001, 0.2),
        "CosineDRAG": ox.CosineDRAG(0.0, d, 1.0, 0.3, 0.001, 0.2),
        "Custom": ox.Custom(0.0, d / data.size, data),
        # Silent for the middle half: a table scans it in pieces.
        "Custom-with-silence": ox.Custom(0.0, d / 400, np.repeat(np.float32([1, 0, 0, 1]), 100)),
        "carrier": ox.mix(ox.Flattop(0.0, 0.8 * d, 0.03 * d, 0.03 * d, 0.9), 0.02, 0.1, False),
        "product": (ox.Rect(0.0, d, 0.5) * (0.5 - 0.25j)) >> 3.3,
        "shifted-carrier": (ox.mix(g, 0.01, 0.3, True) >> 1.7) * 0.5,
        "sum": train + ox.Rect(0.0, d, 0.25),
        "sum-with-carriers": train
        + ox.mix(ox.Rect(0.0, d, 0.25), 0.03, 0.2, False)
        + ox.mix(train, 0.01, 0.0, False),
    }


NAMES = list(long_envelopes(0.5))


def random_windows(n, seed, count=10):
    """(first, length) in samples of a whole decode of n: random starts (some before or
    after it) and lengths, zero-length ones and the whole decode among them."""
    rng = np.random.default_rng(seed)
    lengths = rng.choice([0, 1, 333, 4096, 70_000, 300_000], count)
    starts = rng.integers(-2000, n + 2000, count)
    return [(0, n), *zip(starts.tolist(), lengths.tolist(), strict=True)]


def bounds(t, res, first, length):
    """Window bounds a quarter step past the grid points they name."""
    return t + (first + 0.25) * res, t + (first + length + 0.25) * res


@pytest.mark.parametrize("res", RESOLUTIONS, ids=lambda r: f"res{r:g}")
@pytest.mark.parametrize("name", NAMES)
def test_windows_of_long_leaves_are_slices_of_the_whole_decode(name, res):
    env = long_envelopes(res)[name]
    whole = ox.decode_envelope(env, ox.WaveCache(res))
    t, samples = whole
    wc = ox.WaveCache(res, max_bytes=3 << 20)
    for i, (first, length) in enumerate(random_windows(samples.size, hash(name) % 1000)):
        lo, hi = bounds(t, res, first, length)
        if i % 2:
            times, rows = ox.decode_many([env], wc, [lo], [hi])
            tw, got = times[0], rows[0]
        elif first + length <= 0 or first >= samples.size:
            continue  # decode_envelope refuses a window the envelope does not reach
        else:
            tw, got = ox.decode_envelope(env, wc, lo, hi)
        assert_same_bits(got, window_of(whole, res, tw, got.size))
        assert wc.nbytes <= 3 << 20


@pytest.mark.parametrize("res", RESOLUTIONS, ids=lambda r: f"res{r:g}")
@pytest.mark.parametrize("name", ["Flattop", "carrier", "sum-with-carriers"])
def test_chunks_laid_end_to_end_are_the_whole_decode(name, res):
    env = long_envelopes(res)[name]
    _, samples = ox.decode_envelope(env, ox.WaveCache(res))
    wc = ox.WaveCache(res, max_bytes=2 << 20)
    chunks = [c.copy() for _, c in ox.decode_chunks(env, wc, 50_000)]
    assert_same_bits(np.concatenate(chunks)[: samples.size], samples)
    assert wc.nbytes <= 2 << 20


@pytest.mark.parametrize("name", ["Rect", "GaussianDRAG", "carrier", "sum-with-carriers"])
def test_cold_warm_and_evicted_caches_give_the_same_window(name):
    res = 0.5
    env = long_envelopes(res)[name]
    whole = ox.decode_envelope(env, ox.WaveCache(res))
    t = whole[0]
    lo, hi = bounds(t, res, 123_457, 200_000)
    cold = ox.decode_envelope(env, ox.WaveCache(res), lo, hi)
    expected = window_of(whole, res, cold[0], cold[1].size)
    unbounded = ox.WaveCache(res)
    bounded = ox.WaveCache(res, max_bytes=600_000)  # a few pieces
    whole_first = ox.WaveCache(res)
    ox.decode_envelope(env, whole_first)  # the whole block is kept
    for wc in (unbounded, unbounded, bounded, bounded, whole_first):
        assert_same_bits(ox.decode_envelope(env, wc, lo, hi)[1], expected)
        # Another window evicts the bounded cache's pieces before the next round.
        ox.decode_envelope(env, wc, *bounds(t, res, 700_000, 150_000))
    assert_same_bits(cold[1], expected)


@pytest.mark.parametrize("name", ["Flattop", "GaussianDRAG", "carrier", "product", "sum"])
def test_thread_counts_give_the_same_samples(name):
    res = 0.5
    env = long_envelopes(res)[name]
    before = ox.get_num_threads()
    got = []
    try:
        for n in (1, 3, 8):
            ox.set_num_threads(n)
            wc = ox.WaveCache(res)
            t, whole = ox.decode_envelope(env, wc)
            window = ox.decode_envelope(env, ox.WaveCache(res), *bounds(t, res, 77_777, 400_000))
            got.append((whole, window[1]))
    finally:
        ox.set_num_threads(before)
    for whole, window in got[1:]:
        assert_same_bits(whole, got[0][0])
        assert_same_bits(window, got[0][1])


def test_a_sum_adds_its_long_and_short_children_in_child_order():
    # Independently of the kernels: each child decoded alone, added into float32
    # buffers in child order as NumPy adds them.
    res = 0.5
    env = long_envelopes(res)["sum-with-carriers"]
    t, samples = ox.decode_envelope(env, ox.WaveCache(res))
    expected = np.zeros(samples.size, np.complex64)
    for child in env.envs:
        tc, c = ox.decode_envelope(child, ox.WaveCache(res))
        k = round((tc - t) / res)
        expected[k : k + c.size] = c + expected[k : k + c.size]
    assert_same_bits(samples, expected)


def test_windows_of_long_leaves_take_their_values_from_the_formulas():
    res = 0.5
    d = N * res
    wc = ox.WaveCache(res)
    lo, hi = 0.3 * d, 0.3 * d + 5000 * res
    t, g = ox.decode_envelope(ox.Gaussian(0.0, d / 6, 0.7), wc, lo, hi)
    x = t + np.arange(g.size) * res
    sigma = (d / 6) / FWHM_PER_SIGMA
    np.testing.assert_allclose(g, 0.7 * np.exp(-(x**2) / (2 * sigma**2)), rtol=2e-6, atol=1e-9)
    _, r = ox.decode_envelope(ox.Rect(0.1, d, 0.5), wc, lo, hi)
    np.testing.assert_array_equal(r, np.float32(0.5))
    _, f = ox.decode_envelope(ox.Flattop(0.0, 0.8 * d, 0.03 * d, 0.03 * d, 0.9), wc, lo, hi)
    np.testing.assert_array_equal(f, np.float32(0.9))
    df, phase = 0.02, 0.1
    t, m = ox.decode_envelope(ox.mix(ox.Rect(0.0, d, 0.5), df, phase, True), wc, lo, hi)
    x = t + np.arange(m.size) * res
    np.testing.assert_allclose(m, 0.5 * np.exp(1j * (-2 * np.pi * df * x + phase)), atol=2e-6)


@pytest.mark.parametrize("res", RESOLUTIONS, ids=lambda r: f"res{r:g}")
def test_the_cache_keeps_its_bound_over_windows_of_longer_leaves(res):
    bound = 1 << 20  # a quarter of one leaf's block
    wc = ox.WaveCache(res, max_bytes=bound)
    envs = long_envelopes(res)
    for name in ("Rect", "GaussianDRAG", "carrier", "sum"):
        env = envs[name]
        t = ox.decode_envelope(env, wc)[0]
        assert wc.nbytes <= bound
        for first, length in random_windows(N, 7, 6):
            ox.decode_many([env], wc, *zip(bounds(t, res, first, length), strict=True))
            assert wc.nbytes <= bound
        for _ in ox.decode_chunks(env, wc, 100_000):
            assert wc.nbytes <= bound
    # A block larger than the bound is used, and the blocks kept stay.
    small = ox.Gaussian(0.0, 1.0, 1.0)
    ox.decode_envelope(small, wc)
    held = len(wc)
    ox.decode_envelope(envs["Rect"], wc)
    assert len(wc) == held > 0


# Leaves of 2e8 samples at 0.5 (800 MB as float32, 1.6 GB as complex64).
HUGE = {
    "Rect": "ox.Rect(0.0, 1e8, 1.0)",
    "Flattop": "ox.Flattop(0.0, 1e8, 5.0, 5.0, 0.2)",
    "GaussianDRAG": "ox.GaussianDRAG(0.0, 1e8 / 6, 1.0, 0.3, 1e-9, 0.2)",
    "carrier": "ox.mix(ox.Rect(0.0, 1e8, 1.0), 0.02, 0.1, False)",
    "sum": "ox.align(ox.Gaussian(0.0, 2.0, 0.3), np.arange(1000) * 50.0) + ox.Rect(0.0, 1e8, 1.0)",
    "sum-with-carrier": "ox.align(ox.Gaussian(0.0, 2.0, 0.3), np.arange(1000) * 50.0)"
    " + ox.mix(ox.Rect(0.0, 1e8, 1.0), 0.02, 0.1, False)",
    "shifted-product": "(ox.Flattop(0.0, 1e8, 5.0, 5.0, 0.2) * (0.5 + 0.5j)) >> 7.25",
}


@pytest.mark.parametrize("name", HUGE)
def test_windows_of_huge_leaves_fit_in_a_few_hundred_megabytes(name):
    out = run_child(
        f"""
        import os, resource
        import numpy as np
        import ondulix as ox

        env = {HUGE[name]}
        wc = ox.WaveCache(0.5, max_bytes=64 << 20)
        # On the calling thread: what is measured is the samples' memory, not the
        # stacks and heaps of threads started under the limit.
        ox.set_num_threads(1)
        if not os.environ.get("ONDULIX_SANITIZED"):  # its shadow memory reserves terabytes
            with open("/proc/self/status") as f:
                vm = int(f.read().split("VmSize:")[1].split()[0]) * 1024
            resource.setrlimit(resource.RLIMIT_AS, (vm + (384 << 20), vm + (384 << 20)))
        t, w = ox.decode_envelope(env, wc, 4e7, 4e7 + 1024)
        times, rows = ox.decode_many([env, env], wc, [3e7, 4e7], [3e7, 4e7])
        _, codes = ox.decode_many([env], wc, [2e7], [2e7 + 1000], dtype=np.int16, full_scale=2.0)
        first = next(ox.decode_chunks(env, wc, 4096))[1]
        late_start = 0.1 * env.start() + 0.9 * env.end()
        late = next(ox.decode_chunks(env, wc, 65536, late_start, dtype=np.int16, full_scale=2.0))
        print(w.size, rows.shape, codes.shape[:2], first.size, late[1].shape[0],
              wc.nbytes <= 64 << 20)
        """
    )
    assert out.split()[:2] == ["2048", "(2,"]
    assert out.split()[-1] == "True"


@pytest.mark.parametrize(
    "name", ["Rect", "Custom-with-silence", "carrier", "shifted-carrier", "sum-with-carriers"]
)
def test_waveform_tables_of_long_leaves_play_back_the_whole_decode(name):
    res = 0.5
    env = long_envelopes(res)[name]
    whole = ox.decode_envelope(env, ox.WaveCache(res))
    for bound in (None, 1 << 20):
        wc = ox.WaveCache(res, max_bytes=bound)
        table = ox.waveform_table(env, wc, min_gap=64)
        t, played = table.playback()
        assert_same_bits(played, window_of(whole, res, t, played.size))
        assert bound is None or wc.nbytes <= bound
