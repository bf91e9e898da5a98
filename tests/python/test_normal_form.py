"""Normal form of the envelope operators: which node each operation builds, how shifts
and factors fold, and how sums flatten."""

import operator
from functools import reduce

import numpy as np
import ondulix as ox
import pytest
from gaussian_sums import T0, W, assert_decodes_to
from gaussian_sums import wc as cache_on_their_grid

# The cache these tests decode on, in place of the shared fixture of the same name.
wc = cache_on_their_grid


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


# ---- align of a sum, and empty sums ------------------------------------------


def test_align_of_a_sum_orders_its_pulses_child_by_child(wc):
    a, b = ox.Gaussian(T0, W, 1.0), ox.Rect(T0, 0.01, 0.5)
    s, dt = a + b, [0.0, 0.02, 0.05]
    aligned = ox.align(s, dt)
    by_child = reduce(operator.add, [c >> d for c in (a, b) for d in dt])
    interleaved = reduce(operator.add, [s >> d for d in dt])
    assert aligned.equals(by_child)
    assert not aligned.equals(interleaved)
    np.testing.assert_array_equal(
        ox.decode_envelope(aligned, wc)[1], ox.decode_envelope(by_child, wc)[1]
    )


EMPTY_KEEPS = {
    "shift": lambda e: e >> 3.0,
    "real factor": lambda e: e * 2.0,
    "complex factor": lambda e: e * 1j,
    "mix": lambda e: ox.mix(e, 0.1, 0.3, False),
    "sum of empties": lambda e: e + ox.align(ox.Rect(0.0, 1.0, 1.0), []),
}


@pytest.mark.parametrize("op", EMPTY_KEEPS.values(), ids=EMPTY_KEEPS.keys())
def test_an_empty_sum_stays_empty_and_real(wc, op):
    e = op(ox.align(ox.Gaussian(T0, W, 1.0), []))
    assert type(e) is ox.EnvSum and len(e) == 0 and not e.is_complex()
    with pytest.raises(RuntimeError, match=r"^EnvSum\(\) has no children and so no start\.$"):
        e.start()
    with pytest.raises(RuntimeError, match=r"^EnvSum\(\) has no children and so no end\.$"):
        e.end()
    with pytest.raises(RuntimeError, match=r"^EnvSum\(\) has no children and cannot be sampled\.$"):
        ox.decode_envelope(e, wc)


def test_an_empty_sum_decodes_to_zeros_in_any_window(wc):
    e = ox.align(ox.Gaussian(T0, W, 1.0), [])
    res = wc.resolution()
    start, end = 7.3 * res, 12.0 * res  # the window's start aligns to grid point 7
    t, w = ox.decode_envelope(e, wc, start, end)
    assert t == 7 * res
    np.testing.assert_array_equal(w, np.zeros(5, np.float32))
    times, rows = ox.decode_many([e, e], wc, [start, start], [end, end])
    np.testing.assert_array_equal(times, [7 * res, 7 * res])
    np.testing.assert_array_equal(rows, np.zeros((2, 5), np.float32))
    chunks = list(ox.decode_chunks(e, wc, 4, start, end))
    np.testing.assert_array_equal(np.concatenate([c for _, c in chunks]), np.zeros(8, np.float32))
    blocks = ox.split(e, [0.0, 1.0], [1.0, 2.0])
    assert [b.describe() for b in blocks] == [
        "EnvSum(Rect(t0=0.0, tlen=0.0, amp=0.0))",
        "EnvSum(Rect(t0=1.0, tlen=0.0, amp=0.0))",
    ]
    g = ox.Gaussian(T0, W, 1.0)
    assert (e + g).envs == (g,)
