"""Envelope algebra: normal form of the operators, folding, sums and their decodes."""

import math
import re
import warnings

import numpy as np
import ondulix as ox
import pytest
from conftest import bits, feature_text

RES = 1e-3
W = 0.01  # 6 * W spans 60 grid steps: blocks of 62 samples
T0 = 0.05  # start 0.02 lies on the grid


@pytest.fixture
def wc():
    return ox.WaveCache(RES)


def gauss_block(t0, w, shift=0.0, res=RES):
    """First-sample time and unit-amplitude samples of a sampled Gaussian,
    computed here from the grid rules and the pulse formula."""
    start = t0 - 3.0 * w + shift
    q = math.floor(abs(start) / 1e-5 + 0.5) * (1 if start >= 0 else -1)
    rq = round(res / 1e-5)
    k = int(q / rq)  # truncates toward zero
    grid_start = k * res
    offset = (q - k * rq) * 1e-5
    duration = (t0 + 3.0 * w) - (t0 - 3.0 * w)
    count = math.floor(duration / res + 0.5) + 2
    sigma = w / 2.3548200450309493
    x = np.arange(count) * res - (offset + 3.0 * w)
    return grid_start, np.exp(-x * x / ((sigma + sigma) * sigma)).astype(np.float32)


def overlap_add(parts, res=RES, dtype=np.float32):
    """NumPy overlap-add of (first-sample time, samples) pairs, in order."""
    t_first = min(t for t, _ in parts)
    t_last = max(len(s) * res + t for t, s in parts)
    out = np.zeros(round((t_last - t_first) / res), dtype=dtype)
    for t, s in parts:
        d = round((t - t_first) / res)
        out[d : d + len(s)] = out[d : d + len(s)] + s.astype(dtype)
    return t_first, out


def expected(terms):
    """Decode of a sum of c * Gaussian(t0, W) >> shift, for (t0, shift, c) terms."""
    cx = any(isinstance(c, complex) for _, _, c in terms)
    dtype = np.complex64 if cx else np.float32
    parts = []
    for t0, shift, c in terms:
        t, s = gauss_block(t0, W, shift)
        parts.append((t, s.astype(dtype) * dtype(c)))
    return overlap_add(parts, dtype=dtype)


def assert_decodes_to(env, wc, terms):
    t_exp, s_exp = expected(terms)
    t, s = ox.decode_envelope(env, wc)
    assert t == pytest.approx(t_exp, abs=1e-12)
    assert s.dtype == s_exp.dtype
    np.testing.assert_allclose(s, s_exp, rtol=2e-6, atol=1e-7)


# Receivers of the normal-form table and their own terms (t0, shift, factor).
G = (T0, 0.0, 1.0)
RECEIVERS = {
    "leaf": (lambda g: g, "Gaussian", [G]),
    "shift": (lambda g: g >> 0.004, "EnvShift(Gaussian)", [(T0, 0.004, 1.0)]),
    "real_prod": (lambda g: g * 2.0, "EnvProd(Gaussian)", [(T0, 0.0, 2.0)]),
    "complex_prod": (lambda g: g * (1 + 2j), "EnvProd(Gaussian)", [(T0, 0.0, 1 + 2j)]),
    "sum": (
        lambda g: g + ox.Gaussian(T0 + 0.03, W, 1.0),
        "EnvSum(Gaussian, Gaussian)",
        [G, (T0 + 0.03, 0.0, 1.0)],
    ),
}


def scaled(terms, c):
    return [(t0, shift, f * c) for t0, shift, f in terms]


def shifted(terms, dt):
    return [(t0, shift + dt, f) for t0, shift, f in terms]


def add_other(terms):
    return [*terms, (T0 + 0.01, 0.0, 1.0)]


# (receiver, operation, result class, result repr, result terms)
NORMAL_FORM = [
    ("leaf", "+", "EnvSum", "EnvSum(Gaussian, Gaussian)", add_other),
    ("leaf", "*a", "RealEnvProd", "EnvProd(Gaussian)", lambda t: scaled(t, 3.0)),
    ("leaf", "*z", "COMPLEXEnvProd", "EnvProd(Gaussian)", lambda t: scaled(t, 0.5j)),
    ("leaf", ">>", "EnvShift", "EnvShift(Gaussian)", lambda t: shifted(t, 0.007)),
    ("shift", "+", "EnvSum", "EnvSum(EnvShift(Gaussian), Gaussian)", add_other),
    ("shift", "*a", "RealEnvProd", "EnvProd(EnvShift(Gaussian))", lambda t: scaled(t, 3.0)),
    ("shift", "*z", "COMPLEXEnvProd", "EnvProd(EnvShift(Gaussian))", lambda t: scaled(t, 0.5j)),
    ("shift", ">>", "EnvShift", "EnvShift(Gaussian)", lambda t: shifted(t, 0.007)),
    ("real_prod", "+", "EnvSum", "EnvSum(EnvProd(Gaussian), Gaussian)", add_other),
    ("real_prod", "*a", "RealEnvProd", "EnvProd(Gaussian)", lambda t: scaled(t, 3.0)),
    ("real_prod", "*z", "COMPLEXEnvProd", "EnvProd(Gaussian)", lambda t: scaled(t, 0.5j)),
    ("real_prod", ">>", "RealEnvProd", "EnvProd(EnvShift(Gaussian))", lambda t: shifted(t, 0.007)),
    ("complex_prod", "+", "EnvSum", "EnvSum(EnvProd(Gaussian), Gaussian)", add_other),
    ("complex_prod", "*a", "COMPLEXEnvProd", "EnvProd(Gaussian)", lambda t: scaled(t, 3.0)),
    ("complex_prod", "*z", "COMPLEXEnvProd", "EnvProd(Gaussian)", lambda t: scaled(t, 0.5j)),
    (
        "complex_prod",
        ">>",
        "COMPLEXEnvProd",
        "EnvProd(EnvShift(Gaussian))",
        lambda t: shifted(t, 0.007),
    ),
    ("sum", "+", "EnvSum", "EnvSum(Gaussian, Gaussian, Gaussian)", add_other),
    (
        "sum",
        "*a",
        "EnvSum",
        "EnvSum(EnvProd(Gaussian), EnvProd(Gaussian))",
        lambda t: scaled(t, 3.0),
    ),
    (
        "sum",
        "*z",
        "EnvSum",
        "EnvSum(EnvProd(Gaussian), EnvProd(Gaussian))",
        lambda t: scaled(t, 0.5j),
    ),
    (
        "sum",
        ">>",
        "EnvSum",
        "EnvSum(EnvShift(Gaussian), EnvShift(Gaussian))",
        lambda t: shifted(t, 0.007),
    ),
]

OPERATIONS = {
    "+": lambda e: e + ox.Gaussian(T0 + 0.01, W, 1.0),
    "*a": lambda e: e * 3.0,
    "*z": lambda e: e * 0.5j,
    ">>": lambda e: e >> 0.007,
}


@pytest.mark.parametrize(
    ("receiver", "op", "cls", "text", "terms"),
    NORMAL_FORM,
    ids=[f"{r}{o}" for r, o, *_ in NORMAL_FORM],
)
def test_normal_form(wc, receiver, op, cls, text, terms):
    make, receiver_text, receiver_terms = RECEIVERS[receiver]
    env = make(ox.Gaussian(T0, W, 1.0))
    before = repr(env)
    assert before == receiver_text
    result = OPERATIONS[op](env)
    assert type(result).__name__ == cls
    assert repr(result) == text
    assert repr(env) == before  # the operand is unchanged
    assert_decodes_to(result, wc, terms(receiver_terms))


class TestFolding:
    def test_shifts_fold_into_one(self):
        g = ox.Gaussian(T0, W, 1.0)
        s = (g >> 1.0) >> 2.0
        assert repr(s) == "EnvShift(Gaussian)"
        assert s.start() == g.start() + 3.0
        assert s.end() == g.end() + 3.0

    def test_factors_fold_into_one(self, wc):
        g = ox.Gaussian(T0, W, 1.0)
        assert_decodes_to((g * 2.0) * 3.0, wc, [(T0, 0.0, 6.0)])
        p = (g * 2.0) * (1 - 1j)
        assert type(p) is ox.COMPLEXEnvProd
        assert_decodes_to(p, wc, [(T0, 0.0, 2 - 2j)])

    @pytest.mark.parametrize(
        "build",
        [lambda g: (g * 0.5) >> 0.004, lambda g: (g >> 0.004) * 0.5],
        ids=["scale_then_shift", "shift_then_scale"],
    )
    def test_products_stay_above_shifts(self, wc, build):
        g = ox.Gaussian(T0, W, 1.0)
        p = build(g)
        assert type(p) is ox.RealEnvProd
        assert repr(p) == "EnvProd(EnvShift(Gaussian))"
        assert p.start() == g.start() + 0.004
        assert_decodes_to(p, wc, [(T0, 0.004, 0.5)])

    def test_long_chains_stay_one_node_deep(self):
        e = ox.Gaussian(T0, W, 1.0)
        for _ in range(200):
            e = (e * 1.0) >> 0.0
        assert repr(e) == "EnvProd(EnvShift(Gaussian))"

    def test_identity_scalars_still_build_nodes(self, wc):
        g = ox.Gaussian(T0, W, 1.0)
        assert type(g * 1.0) is ox.RealEnvProd
        assert type(g >> 0.0) is ox.EnvShift
        assert_decodes_to(g * 0.0, wc, [(T0, 0.0, 0.0)])

    @pytest.mark.parametrize(
        ("env", "cx"),
        [
            (lambda g: g * 1j, True),
            (lambda g: (g * 1j) * 2.0, True),
            (lambda g: g * 2.0, False),
            (lambda g: g >> 1.0, False),
            (lambda g: g + g * 1j, True),
            (lambda g: g + g, False),
        ],
        ids=["complex_prod", "complex_prod_scaled", "real_prod", "shift", "mixed_sum", "real_sum"],
    )
    def test_complexity(self, env, cx):
        assert env(ox.Gaussian(T0, W, 1.0)).is_complex() is cx


class TestScalarOperands:
    @pytest.mark.parametrize(
        "z",
        [1j, np.complex64(1j), np.complex128(1j)],
        ids=["python", "complex64", "complex128"],
    )
    @pytest.mark.parametrize("side", ["left", "right"])
    def test_complex_scalar_builds_complex_product(self, wc, z, side):
        # Under warnings-as-errors a ComplexWarning would hide a dropped
        # imaginary part, so warnings are recorded here instead.
        g = ox.Gaussian(T0, W, 1.0)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            p = g * z if side == "right" else z * g
        assert caught == []
        assert type(p) is ox.COMPLEXEnvProd
        assert_decodes_to(p, wc, [(T0, 0.0, 1j)])

    @pytest.mark.parametrize(
        "a",
        [2, 2.0, np.float32(2.0), np.float64(2.0), np.int64(2)],
        ids=["int", "float", "float32", "float64", "int64"],
    )
    def test_real_scalar_builds_real_product(self, wc, a):
        g = ox.Gaussian(T0, W, 1.0)
        for p in (g * a, a * g):
            assert type(p) is ox.RealEnvProd
            assert_decodes_to(p, wc, [(T0, 0.0, 2.0)])

    @pytest.mark.parametrize(
        "k",
        [0.0, -0.0, 0, np.float64(0.0)],
        ids=["zero", "negative_zero", "int_zero", "float64_zero"],
    )
    def test_adding_zero_returns_the_envelope(self, k):
        g = ox.Gaussian(T0, W, 1.0)
        assert g + k is g
        assert k + g is g

    @pytest.mark.parametrize(
        "k", [1.0, 1e-300, -2, math.nan, math.inf], ids=["one", "tiny", "int", "nan", "inf"]
    )
    def test_adding_non_zero_constant_raises(self, k):
        g = ox.Gaussian(T0, W, 1.0)
        with pytest.raises(ValueError, match="^Cannot add a non-zero constant to an envelope$"):
            g + k
        with pytest.raises(ValueError, match="^Cannot add a non-zero constant to an envelope$"):
            k + g

    @pytest.mark.parametrize(
        "k", [0j, np.complex64(0), np.complex64(1j)], ids=["complex_zero", "c64_zero", "c64_j"]
    )
    def test_adding_complex_constant_raises_type_error(self, k):
        # Its imaginary part is never dropped on the way to a real zero.
        g = ox.Gaussian(T0, W, 1.0)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            with pytest.raises(TypeError):
                g + k
        assert caught == []


class TestInPlaceAdd:
    def test_on_sum_extends_in_place(self):
        g = ox.Gaussian(T0, W, 1.0)
        s = g + g
        t = s
        s += g >> 0.01
        assert s is t
        assert repr(t) == "EnvSum(Gaussian, Gaussian, EnvShift(Gaussian))"

    def test_on_sum_opens_another_sum(self):
        g = ox.Gaussian(T0, W, 1.0)
        s = g + g
        other = (g >> 0.01) + (g * 2.0)
        s += other
        assert repr(s) == "EnvSum(Gaussian, Gaussian, EnvShift(Gaussian), EnvProd(Gaussian))"
        assert repr(other) == "EnvSum(EnvShift(Gaussian), EnvProd(Gaussian))"

    def test_sum_added_to_itself_doubles_its_list(self):
        g = ox.Gaussian(T0, W, 1.0)
        s = g + (g >> 0.01)
        s += s
        assert repr(s) == "EnvSum(Gaussian, EnvShift(Gaussian), Gaussian, EnvShift(Gaussian))"

    def test_on_leaf_rebinds_to_new_sum(self):
        a = ox.Gaussian(T0, W, 1.0)
        old = a
        a += ox.Gaussian(T0 + 0.01, W, 1.0)
        assert a is not old
        assert type(a) is ox.EnvSum
        assert repr(old) == "Gaussian"

    def test_binary_add_leaves_operands_unchanged(self):
        g = ox.Gaussian(T0, W, 1.0)
        s = g + g
        t = s + (g + g)
        u = g + s
        assert repr(s) == "EnvSum(Gaussian, Gaussian)"
        assert repr(t) == "EnvSum(Gaussian, Gaussian, Gaussian, Gaussian)"
        assert repr(u) == "EnvSum(Gaussian, Gaussian, Gaussian)"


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


class TestErrors:
    @pytest.mark.parametrize(
        "op",
        [
            lambda g: g * g,
            lambda g: g + "a",
            lambda g: "a" + g,
            lambda g: g >> "a",
            lambda g: g >> g,
            lambda g: g >> 1j,
            lambda g: g * "2",
        ],
        ids=[
            "env_times_env",
            "add_string",
            "radd_string",
            "shift_string",
            "shift_env",
            "shift_cx",
            "mul_str",
        ],
    )
    def test_wrong_operand_types(self, op):
        with pytest.raises(TypeError):
            op(ox.Gaussian(T0, W, 1.0))

    def test_in_place_add_of_a_number(self):
        g = ox.Gaussian(T0, W, 1.0)
        with pytest.raises(TypeError):
            g += 1.0
        s = g + g
        with pytest.raises(TypeError):
            s += 0.0
        assert repr(s) == "EnvSum(Gaussian, Gaussian)"

    @pytest.mark.parametrize(
        "op",
        [
            lambda g: g + None,
            lambda g: None + g,
            lambda g: g * None,
            lambda g: g >> None,
            lambda g: g.__iadd__(None),
            lambda g: (g + g).__iadd__(None),
            lambda g: (g + g) + None,
        ],
        ids=["add", "radd", "mul", "shift", "iadd_leaf", "iadd_sum", "add_to_sum"],
    )
    def test_none_operand(self, op):
        with pytest.raises(TypeError):
            op(ox.Gaussian(T0, W, 1.0))

    @pytest.mark.parametrize("name", ["EnvShift", "RealEnvProd", "COMPLEXEnvProd", "EnvSum"])
    def test_composites_have_no_constructor(self, name):
        with pytest.raises(TypeError, match=f"^ondulix.{name}: No constructor defined!$"):
            getattr(ox, name)()

    @pytest.mark.parametrize("name", ["EnvShift", "RealEnvProd", "COMPLEXEnvProd", "EnvSum"])
    def test_composite_classes(self, name):
        cls = getattr(ox, name)
        assert issubclass(cls, ox.AbstractEnvelope)
        assert not issubclass(cls, ox.Envelope)
