"""align and split: tree shapes, amplitudes, array arguments and every error."""

import warnings

import numpy as np
import ondulix as ox
import pytest

RES = 1e-3
CONTIGUITY = "NDArray must be c contiguous. Warp the NDArray with np.ascontiguousarray"


@pytest.fixture
def wc():
    return ox.WaveCache(RES)


@pytest.fixture
def g():
    return ox.Gaussian(0.05, 0.01, 1.0)  # spans [0.02, 0.08]


def rect(t0, tlen, amp=1.0):
    return ox.Rect(t0, tlen, amp)


def decoded(env, wc):
    return ox.decode_envelope(env, wc)


def shifted_copies(g, wc, dts, amps):
    """Reference decode: the sum built one term at a time with the operators."""
    env = (g >> dts[0]) * amps[0]
    for d, a in zip(dts[1:], amps[1:], strict=True):
        env = env + (g >> d) * a
    return decoded(env, wc)


class TestAlignShape:
    @pytest.mark.parametrize(
        "build, dts, text, span",
        [
            (
                lambda g: g,
                [0.0, 10.0],
                "EnvSum(EnvShift(Gaussian), EnvShift(Gaussian))",
                (0.02, 10.08),
            ),
            (
                lambda g: g >> 5.0,
                [1.0, 2.0],
                "EnvSum(EnvShift(Gaussian), EnvShift(Gaussian))",
                (6.02, 7.08),
            ),
            (
                lambda g: g * 0.5,
                [1.0, 2.0],
                "EnvSum(EnvProd(EnvShift(Gaussian)), EnvProd(EnvShift(Gaussian)))",
                (1.02, 2.08),
            ),
            (
                lambda g: g + rect(0.0, 0.1),
                [1.0, 2.0],
                "EnvSum(EnvShift(Gaussian), EnvShift(Gaussian), EnvShift(Rect), EnvShift(Rect))",
                (1.0, 2.1),
            ),
            (lambda g: g, [], "EnvSum()", None),
        ],
        ids=["leaf", "shift_folds", "product_above_shift", "sum_child_major", "no_delays"],
    )
    def test_shape(self, g, build, dts, text, span):
        env = build(g)
        before = repr(env)
        out = ox.align(env, dts)
        assert type(out) is ox.EnvSum
        assert repr(out) == text
        assert repr(env) == before
        if span is not None:
            assert (out.start(), out.end()) == pytest.approx(span)

    def test_sum_children_keep_their_delays(self, g, wc):
        r = rect(0.2, 0.05, 0.5)
        dts = [0.0, 0.31, 0.7]
        t, s = decoded(ox.align(g + r, dts), wc)
        t_ref, s_ref = decoded(ox.align(g, dts) + ox.align(r, dts), wc)
        assert t == t_ref
        np.testing.assert_array_equal(s, s_ref)

    def test_product_folds_amplitudes(self, g, wc):
        out = ox.align(g * 2.0, [0.1, 0.2], np.array([0.5, -1.0], dtype=np.float32))
        assert repr(out) == "EnvSum(EnvProd(EnvShift(Gaussian)), EnvProd(EnvShift(Gaussian)))"
        t, s = decoded(out, wc)
        t_ref, s_ref = shifted_copies(g, wc, [0.1, 0.2], [1.0, -2.0])
        assert t == t_ref
        np.testing.assert_allclose(s, s_ref, rtol=1e-6, atol=1e-7)


AMPS_REAL = {
    "float32": np.array([0.5, -2.0, 3.0], dtype=np.float32),
    "float64": np.array([0.5, -2.0, 3.0]),
    "int": np.array([1, -2, 3]),
    "list": [0.5, -2.0, 3.0],
}
AMPS_COMPLEX = {
    "complex64": np.array([0.5j, 1 - 2j, 3.0], dtype=np.complex64),
    "complex128": np.array([0.5j, 1 - 2j, 3.0]),
    "list_with_complex": [0.5j, 1 - 2j, 3.0],
    "list_one_complex": [0.5, -2.0, 3 + 0j],
    "nested_list": [[0.5j], [1 - 2j], [3.0]],
}
DTS = [0.0, 0.25, 0.61]


class TestAlignAmplitudes:
    @pytest.mark.parametrize("amp", AMPS_REAL.values(), ids=AMPS_REAL.keys())
    def test_real_amplitudes_build_real_products(self, g, wc, amp):
        out = ox.align(g, np.array(DTS), amp)
        assert not out.is_complex()
        t, s = decoded(out, wc)
        t_ref, s_ref = shifted_copies(g, wc, DTS, [float(a) for a in np.ravel(amp)])
        assert s.dtype == np.float32
        assert t == t_ref
        np.testing.assert_allclose(s, s_ref, rtol=1e-6, atol=1e-7)

    @pytest.mark.parametrize("amp", AMPS_COMPLEX.values(), ids=AMPS_COMPLEX.keys())
    def test_complex_amplitudes_keep_imaginary_parts(self, g, wc, amp):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            out = ox.align(g, DTS, amp)
        assert caught == []
        assert out.is_complex()
        t, s = decoded(out, wc)
        t_ref, s_ref = shifted_copies(g, wc, DTS, [complex(a) for a in np.ravel(amp)])
        assert s.dtype == np.complex64
        assert t == t_ref
        np.testing.assert_allclose(s, s_ref, rtol=1e-6, atol=1e-7)
        if np.iscomplexobj(np.asarray(amp)) and np.asarray(amp).imag.any():
            assert np.abs(s.imag).max() > 0.4

    def test_complex_scalar_amplitude(self, g, wc):
        t, s = decoded(ox.align(g, np.float64(0.25), np.complex128(2j)), wc)
        t_ref, s_ref = shifted_copies(g, wc, [0.25], [2j])
        assert t == t_ref
        np.testing.assert_allclose(s, s_ref, rtol=1e-6)

    def test_arrays_are_taken_flat_in_row_order(self, g, wc):
        dts = np.array([[0.0, 0.2], [0.4, 0.6]])
        amps = np.array([[1.0, 2.0], [3.0, 4.0]], dtype=np.float32)
        t, s = decoded(ox.align(g, dts, amps), wc)
        t_ref, s_ref = shifted_copies(g, wc, [0.0, 0.2, 0.4, 0.6], [1.0, 2.0, 3.0, 4.0])
        assert t == t_ref
        np.testing.assert_allclose(s, s_ref, rtol=1e-6, atol=1e-7)

    def test_zero_dimensional_arrays_are_one_element(self, g, wc):
        out = ox.align(g, np.array(0.3), np.array(0.5, dtype=np.float32))
        assert repr(out) == "EnvSum(EnvProd(EnvShift(Gaussian)))"
        assert ox.align(g, np.array(0.3)).start() == pytest.approx(g.start() + 0.3)

    def test_delay_and_scale_decode(self, g, wc):
        t, s = decoded(ox.align(g, [1.0], [0.5]), wc)
        t_ref, s_ref = decoded(g >> 1.0, wc)
        assert t == t_ref
        np.testing.assert_allclose(s, s_ref * np.float32(0.5), rtol=1e-7)


class TestAlignErrors:
    @pytest.mark.parametrize(
        "amp",
        [np.ones(2, dtype=np.float32), np.ones(2, dtype=np.complex64), [1.0, 2.0, 3.0, 4.0]],
        ids=["real_short", "complex_short", "real_long"],
    )
    def test_size_mismatch(self, g, amp):
        with pytest.raises(RuntimeError, match=r"^dt and amp must have the same size\.$"):
            ox.align(g, [1.0, 2.0, 3.0], amp)

    def test_size_mismatch_on_a_sum(self, g):
        with pytest.raises(RuntimeError, match=r"^dt and amp must have the same size\.$"):
            ox.align(g + rect(0.0, 1.0), [1.0], [1.0, 2.0])

    @pytest.mark.parametrize(
        "args",
        [
            lambda f: (f,),
            lambda f: (f, np.ones(6, dtype=np.float32)),
            lambda f: (f, np.ones(6, dtype=np.complex64)),
            lambda f: (np.zeros(6), np.ones((2, 3), dtype=np.float32, order="F")),
            lambda f: (np.zeros(6), np.ones((2, 3), dtype=np.complex64, order="F")),
            lambda f: (np.zeros(12)[::2],),
        ],
        ids=["dt", "dt_real", "dt_complex", "amp_real", "amp_complex", "strided_dt"],
    )
    def test_not_contiguous(self, g, args):
        fortran = np.zeros((2, 3)).T
        assert not fortran.flags.c_contiguous
        with pytest.raises(RuntimeError, match=f"^{CONTIGUITY}$"):
            ox.align(g, *args(fortran))

    def test_contiguous_copy_of_transposed_works(self, g):
        dts = np.arange(6.0).reshape(2, 3).T  # rows [0, 3], [1, 4], [2, 5]
        out = ox.align(g, np.ascontiguousarray(dts), np.ones(6, dtype=np.float32))
        assert len(repr(out).split("EnvProd")) == 7
        # the last row ends the sum: delays in row order end with 5.0
        assert out.end() == pytest.approx(g.end() + 5.0)

    @pytest.mark.parametrize(
        "args",
        [(None, [1.0]), (None, [1.0], [1.0]), ("g", ["a"]), ("g", [1.0], ["a"])],
        ids=["none_env", "none_env_amp", "bad_dt", "bad_amp"],
    )
    def test_type_errors(self, g, args):
        args = tuple(g if a == "g" else a for a in args)
        with pytest.raises(TypeError):
            ox.align(*args)

    def test_docstrings(self):
        doc = ox.align.__doc__
        for line in (
            "FAST aligning the envelope to the given time shifts.",
            "FAST aligning the envelope to the given time shifts and real amplitudes.",
            "FAST aligning the envelope to the given time shifts and complex amplitudes.",
        ):
            assert line in doc
        assert doc.index("real amplitudes") < doc.index("complex amplitudes")


def spans(entries):
    return [(e.start(), e.end()) for e in entries]


class TestSplit:
    def test_one_block_returns_the_envelope_itself(self):
        env = rect(2.0, 6.0) + rect(10.0, 5.0)
        out = ox.split(env, [2.0], [15.0])
        assert type(out) is list
        assert out[0] is env

    @pytest.mark.parametrize(
        "starts, ends",
        [([2.5], [15.0]), ([2.0], [14.5])],
        ids=["late_start", "early_end"],
    )
    def test_one_block_must_cover(self, starts, ends):
        with pytest.raises(RuntimeError, match=r"^Block can not cover the envelope!$"):
            ox.split(rect(2.0, 6.0) + rect(10.0, 5.0), starts, ends)

    @pytest.mark.parametrize(
        "starts, ends, message",
        [
            ([np.nan], [15.0], r"split starts must not be NaN \(got nan at index 0\)"),
            ([2.0], [np.nan], r"split ends must not be NaN \(got nan at index 0\)"),
            ([0.0, np.nan], [1.0, 20.0], r"split starts must not be NaN \(got nan at index 1\)"),
        ],
        ids=["nan_start", "nan_end", "nan_second_start"],
    )
    def test_nan_edges_are_refused(self, starts, ends, message):
        with pytest.raises(ValueError, match=message):
            ox.split(rect(2.0, 6.0) + rect(10.0, 5.0), starts, ends)

    def test_an_empty_block_needs_a_finite_start(self):
        # Infinite edges still bound blocks; only the filler needs a place.
        assert len(ox.split(rect(2.0, 6.0), [-np.inf], [np.inf])) == 1
        with pytest.raises(ValueError, match=r"block 0 starts at -inf"):
            ox.split(rect(2.0, 6.0) + rect(10.0, 5.0), [-np.inf, 0.0], [-1.0, np.inf])

    def test_pulses_touching_an_edge(self):
        out = ox.split(rect(2.0, 6.0) + rect(10.0, 5.0), [0.0, 10.0], [10.0, 20.0])
        assert spans(out) == [(2.0, 8.0), (10.0, 15.0)]
        assert [repr(e) for e in out] == ["EnvSum(Rect)", "EnvSum(Rect)"]

    def test_pulses_keep_their_order_in_a_block(self):
        env = rect(5.0, 1.0) + rect(1.0, 1.0) + rect(22.0, 1.0) + ox.Gaussian(3.0, 0.1, 1.0)
        out = ox.split(env, [0.0, 20.0], [10.0, 30.0])
        assert [repr(e) for e in out] == ["EnvSum(Rect, Rect, Gaussian)", "EnvSum(Rect)"]

    def test_unsorted_blocks(self):
        out = ox.split(rect(2.0, 6.0) + rect(22.0, 5.0), [20.0, 0.0], [30.0, 10.0])
        assert spans(out) == [(22.0, 27.0), (2.0, 8.0)]

    def test_overlapping_blocks_both_receive(self):
        out = ox.split(rect(2.0, 6.0), [0.0, 0.0], [10.0, 20.0])
        assert spans(out) == [(2.0, 8.0), (2.0, 8.0)]

    def test_non_sum_envelope_is_one_pulse(self):
        out = ox.split(rect(2.0, 6.0) * 2.0, [0.0, 20.0], [10.0, 30.0])
        assert repr(out[0]) == "EnvSum(EnvProd(Rect))"

    def test_empty_block_holds_a_zero_rect_at_its_start(self, wc):
        out = ox.split(rect(2.0, 6.0), [0.0, 20.0], [10.0, 30.0])
        filler = out[1]
        assert repr(filler) == "EnvSum(Rect)"
        assert (filler.start(), filler.end()) == (20.0, 20.0)
        _, s = decoded(filler, wc)
        assert s.dtype == np.float32
        np.testing.assert_array_equal(s, 0.0)

    def test_complex_lift_of_real_blocks(self, wc):
        real_pulse = rect(12.0, 1.0, 0.5)
        env = rect(2.0, 1.0) * 1j + real_pulse
        out = ox.split(env, [0.0, 10.0, 20.0], [10.0, 20.0, 30.0])
        assert [repr(e) for e in out] == [
            "EnvSum(EnvProd(Rect))",
            "EnvSum(EnvProd(Rect))",
            "EnvSum(EnvProd(Rect))",
        ]
        assert all(e.is_complex() for e in out)
        t, s = decoded(out[1], wc)
        t_ref, s_ref = decoded(real_pulse, wc)
        assert t == t_ref
        assert s.dtype == np.complex64
        np.testing.assert_array_equal(s, s_ref.astype(np.complex64))
        assert (out[2].start(), out[2].end()) == (20.0, 20.0)

    def test_complex_blocks_are_not_lifted(self):
        env = rect(2.0, 1.0) * 1j + rect(12.0, 1.0) * 2j
        out = ox.split(env, [0.0, 10.0], [10.0, 20.0])
        assert [type(e) for e in out] == [ox.EnvSum, ox.EnvSum]
        assert [repr(e) for e in out] == ["EnvSum(EnvProd(Rect))", "EnvSum(EnvProd(Rect))"]

    def test_a_mixed_envelope_splits_into_complex_blocks(self, wc):
        env = ox.mix(ox.align(ox.Gaussian(0.0, 0.01, 1.0), [1.0, 3.0]), 2.0, 0.0, True)
        out = ox.split(env, [0.0, 2.0], [2.0, 4.0])
        assert [repr(e) for e in out] == ["EnvSum(EnvMix(EnvShift(Gaussian)))"] * 2
        assert all(e.is_complex() for e in out)

    def test_empty_blocks_of_an_empty_sum(self, g):
        assert ox.split(ox.align(g, []), [], []) == []

    @pytest.mark.parametrize(
        "env", [rect(2.0, 6.0), rect(2.0, 6.0) + rect(10.0, 1.0)], ids=["leaf", "sum"]
    )
    def test_no_blocks(self, env):
        with pytest.raises(RuntimeError, match=r"^There is env not in any block!$"):
            ox.split(env, [], [])

    @pytest.mark.parametrize(
        "env, starts, ends, message",
        [
            (rect(5.0, 10.0), [0.0, 20.0], [10.0, 30.0], "edge"),
            (rect(-5.0, 10.0), [0.0, 20.0], [10.0, 30.0], "edge"),
            (rect(12.0, 6.0), [0.0, 20.0], [10.0, 30.0], "none"),
            (rect(2.0, 6.0), [0.0, 5.0], [10.0, 30.0], "edge"),
            (rect(2.0, 6.0) + rect(25.0, 10.0), [0.0, 20.0], [10.0, 30.0], "edge"),
            (rect(2.0, 6.0), [0.0, 0.0], [10.0], "size"),
            (rect(2.0, 6.0), [0.0], [], "size"),
        ],
        ids=[
            "block_end_in_pulse",
            "block_start_in_pulse",
            "between_blocks",
            "covered_then_cut",
            "later_pulse_cut",
            "lengths_differ",
            "lengths_differ_one_block",
        ],
    )
    def test_errors(self, env, starts, ends, message):
        text = {
            "edge": r"^Block can not cover the envelope! Block edge falls in env duration\.$",
            "none": r"^There is env not in any block!$",
            "size": r"^starts and ends must have the same size\.$",
        }[message]
        before = repr(env)
        with pytest.raises(RuntimeError, match=text):
            ox.split(env, starts, ends)
        assert repr(env) == before

    @pytest.mark.parametrize("which", ["starts", "ends"])
    def test_not_contiguous(self, which):
        arrays = {"starts": np.array([0.0, 20.0]), "ends": np.array([10.0, 30.0])}
        arrays[which] = np.repeat(arrays[which], 2)[::2]
        with pytest.raises(RuntimeError, match=f"^{CONTIGUITY}$"):
            ox.split(rect(2.0, 6.0), arrays["starts"], arrays["ends"])

    def test_arrays_taken_flat(self):
        out = ox.split(rect(2.0, 6.0), np.array([[0.0], [20.0]]), np.array([[10.0], [30.0]]))
        assert spans(out) == [(2.0, 8.0), (20.0, 20.0)]

    def test_none_envelope(self):
        with pytest.raises(TypeError):
            ox.split(None, [0.0], [1.0])

    def test_docstring(self):
        assert (
            "Split env according to starts and ends.\nThe provided starts and ends must be "
            "pre-sorted and have the same length." in ox.split.__doc__
        )


def reference_split(pulses, starts, ends):
    """Every pulse compared with every block, in block order."""
    entries = [[] for _ in starts]
    for p in pulses:
        a, b, placed = p.start(), p.end(), False
        for j, (s, e) in enumerate(zip(starts, ends, strict=True)):
            if s <= a and b <= e:
                entries[j].append(p)
                placed = True
            elif (s > a and b > s) or (e > a and b > e):
                return "Block can not cover the envelope! Block edge falls in env duration."
        if not placed:
            return "There is env not in any block!"
    return entries


@pytest.mark.parametrize("seed", range(60), ids=lambda s: f"seed{s}")
def test_sorted_blocks_split_like_the_full_scan(seed):
    """Sorted, touching blocks with pulses on the same coarse grid (zero lengths
    included; negative ones are refused when the pulse is built): the block
    search gives what comparing every block gives."""
    rng = np.random.default_rng(seed)
    edges = np.cumsum(rng.integers(0, 4, size=2 * rng.integers(2, 8))).astype(float)
    starts, ends = np.ascontiguousarray(edges[0::2]), np.ascontiguousarray(edges[1::2])
    pulses = []
    for k in range(rng.integers(1, 6)):
        if rng.random() < 0.8:  # mostly inside a block, edges and zero lengths included
            j = rng.integers(len(starts))
            t0 = float(rng.integers(starts[j], ends[j] + 1))
            tlen = float(rng.integers(0, ends[j] - t0 + 1))
        else:
            t0, tlen = float(rng.integers(-1, edges[-1] + 2)), float(rng.integers(0, 4))
        pulses.append(rect(t0, tlen, 1.0 + k))
    env = pulses[0]
    for p in pulses[1:]:
        env = env + p
    expected = reference_split(pulses if len(pulses) > 1 else [env], starts, ends)
    if isinstance(expected, str):
        with pytest.raises(RuntimeError, match=f"^{expected}$"):
            ox.split(env, starts, ends)
        return
    out = ox.split(env, starts, ends)
    wc = ox.WaveCache(0.5)
    for entry, members, s in zip(out, expected, starts, strict=True):
        ref = members[0] if members else ox.Rect(s, 0.0, 0.0)
        for p in members[1:]:
            ref = ref + p
        t_ref, w_ref = ox.decode_envelope(ref, wc)
        t_out, w_out = ox.decode_envelope(entry, wc)
        assert repr(entry) == ("EnvSum(" + ", ".join(["Rect"] * max(1, len(members))) + ")")
        assert t_out == t_ref
        np.testing.assert_array_equal(w_out, w_ref)


def test_split_of_many_sorted_blocks():
    delays = np.arange(10_000) * 100.0
    env = ox.align(ox.Gaussian(0.0, 10.0, 1.0), delays)
    out = ox.split(env, delays - 50.0, delays + 50.0)
    assert [(e.start(), e.end()) for e in out[:3]] == [(-30.0, 30.0), (70.0, 130.0), (170.0, 230.0)]
    assert out[-1].start() == delays[-1] - 30.0
