"""Decoded sums: the overlap-add of their children, their span, complex sums, and many
shifted pulses sharing their cached blocks."""

import re

import numpy as np
import ondulix as ox
import pytest
from conftest import bits, feature_text
from gaussian_sums import RES, T0, W, assert_decodes_to, overlap_add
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
