"""Negation, subtraction and division: built from the product and the sum, so they keep the
normal form, decode to what NumPy makes of the operands' own samples, and refuse what a
product or a constant refuses."""

import math
import operator

import numpy as np
import ondulix as ox
import pytest

RES = 1e-3
WINDOW = (-0.05, 0.25)  # on the grid, around every operand below


def operands():
    g = ox.Gaussian(0.05, 0.01, 1.0)
    h = ox.Gaussian(0.063, 0.01, 0.7)
    d = ox.GaussianDRAG(0.07, 0.01, 0.5, 0.3, 5.0, 0.4)
    return {
        "g": g,
        "h": h,
        "d": d,
        "s": g + (h >> 0.01),
        "p": g * 2.0,
        "m": ox.mix(h, 3.0, 0.2, True),
    }


def samples(env):
    """The envelope's samples over the common window, from the module's own decode."""
    return ox.decode_envelope(env, ox.WaveCache(RES), *WINDOW)[1]


def c64(x):
    return x.astype(np.complex64)


f32 = np.float32
INV_1_7 = f32(1 / 1.7)  # 1/k in double, rounded once: not f32(1) / f32(1.7)

# (id, expression over the operands, expected samples from the operands' samples)
IDENTITIES = [
    ("neg_leaf", lambda o: -o["g"], lambda s: -s["g"]),
    ("neg_product", lambda o: -o["p"], lambda s: -s["p"]),
    ("neg_sum", lambda o: -o["s"], lambda s: -s["s"]),
    ("neg_complex", lambda o: -o["d"], lambda s: -s["d"]),
    ("neg_mix", lambda o: -o["m"], lambda s: -s["m"]),
    ("neg_neg", lambda o: operator.neg(-o["g"]), lambda s: s["g"]),
    ("sub_leaves", lambda o: o["g"] - o["h"], lambda s: s["g"] - s["h"]),
    ("sub_from_sum", lambda o: o["s"] - o["h"], lambda s: s["s"] - s["h"]),
    ("sub_sum", lambda o: o["h"] - o["s"], lambda s: s["h"] - s["s"]),
    ("sub_sums", lambda o: o["s"] - (o["g"] + o["d"]), lambda s: c64(s["s"] - s["g"]) - s["d"]),
    ("sub_self", lambda o: o["s"] - o["s"], lambda s: 0 * s["s"]),
    ("sub_complex", lambda o: o["g"] - o["d"], lambda s: c64(s["g"]) - s["d"]),
    ("sub_shifted", lambda o: o["g"] - (o["g"] >> 0.004), lambda s: s["g"] - np.roll(s["g"], 4)),
    ("zero_sub", lambda o: 0 - o["g"], lambda s: -s["g"]),
    ("div_real", lambda o: o["g"] / 4.0, lambda s: s["g"] * f32(0.25)),
    ("div_int", lambda o: o["s"] / -8, lambda s: s["s"] * f32(-0.125)),
    ("div_inverse_in_double", lambda o: o["g"] / 1.7, lambda s: s["g"] * INV_1_7),
    (
        "div_float32",
        lambda o: o["g"] / np.float32(1.7),
        lambda s: s["g"] * f32(1 / float(f32(1.7))),
    ),
    ("div_product_folds", lambda o: o["p"] / 1.7, lambda s: s["g"] * (f32(2.0) * INV_1_7)),
    (
        "div_complex",
        lambda o: o["g"] / (1 + 2j),
        lambda s: c64(s["g"]) * np.complex64(1 / (1 + 2j)),
    ),
    ("div_imaginary", lambda o: o["d"] / 2j, lambda s: s["d"] * np.complex64(-0.5j)),
    (
        "div_complex128",
        lambda o: o["m"] / np.complex128(0.5 - 1j),
        lambda s: s["m"] * np.complex64(1 / (0.5 - 1j)),
    ),
]


@pytest.mark.parametrize(
    ("build", "combine"), [i[1:] for i in IDENTITIES], ids=[i[0] for i in IDENTITIES]
)
def test_identity_against_the_operands_samples(build, combine):
    o = operands()
    before = {k: repr(v) for k, v in o.items()}
    got = samples(build(o))
    want = combine({k: samples(v) for k, v in o.items()})
    assert got.dtype == want.dtype
    np.testing.assert_allclose(got, want, rtol=1e-6, atol=1e-7)
    assert {k: repr(v) for k, v in o.items()} == before  # the operands are unchanged


# (id, expression, the node it builds: class and repr)
SHAPES = [
    ("neg_folds_into_product", lambda o: -o["p"], "RealEnvProd", "EnvProd(Gaussian)"),
    (
        "neg_stays_above_shift",
        lambda o: -(o["g"] >> 1.0),
        "RealEnvProd",
        "EnvProd(EnvShift(Gaussian))",
    ),
    (
        "neg_distributes",
        lambda o: -o["s"],
        "EnvSum",
        "EnvSum(EnvProd(Gaussian), EnvProd(EnvShift(Gaussian)))",
    ),
    ("sub_is_flat", lambda o: o["g"] - o["h"], "EnvSum", "EnvSum(Gaussian, EnvProd(Gaussian))"),
    (
        "sub_of_sums_is_flat",
        lambda o: o["s"] - o["s"],
        "EnvSum",
        "EnvSum(Gaussian, EnvShift(Gaussian), EnvProd(Gaussian), EnvProd(EnvShift(Gaussian)))",
    ),
    ("div_folds_into_product", lambda o: o["p"] / 4, "RealEnvProd", "EnvProd(Gaussian)"),
    ("div_complex_product", lambda o: o["g"] / 1j, "COMPLEXEnvProd", "EnvProd(Gaussian)"),
    (
        "div_distributes",
        lambda o: o["s"] / 2,
        "EnvSum",
        "EnvSum(EnvProd(Gaussian), EnvProd(EnvShift(Gaussian)))",
    ),
]


@pytest.mark.parametrize(
    ("build", "cls", "text"), [s[1:] for s in SHAPES], ids=[s[0] for s in SHAPES]
)
def test_normal_form(build, cls, text):
    env = build(operands())
    assert type(env).__name__ == cls
    assert repr(env) == text


@pytest.mark.parametrize(
    ("build", "amp"),
    [
        (lambda g: -g, -1.0),
        (lambda g: -(g * 3.0), -3.0),
        (lambda g: g / 1.7, float(INV_1_7)),
        (lambda g: (g * 2.0) / 4.0, 0.5),
        (lambda g: g / 2j, -0.5j),
    ],
    ids=["neg", "neg_product", "div", "div_product", "div_imaginary"],
)
def test_stored_factor(build, amp):
    assert build(ox.Gaussian(0.05, 0.01, 1.0)).amp == amp


def test_subtracting_zero_returns_the_envelope():
    g = ox.Gaussian(0.05, 0.01, 1.0)
    assert g - 0.0 is g
    assert g - (-0.0) is g
    assert g - np.float64(0.0) is g


def test_in_place_subtraction_extends_a_sum():
    o = operands()
    s, leaf = o["s"], o["g"]
    alias = s
    s -= o["h"]
    assert s is alias
    assert repr(s) == "EnvSum(Gaussian, EnvShift(Gaussian), EnvProd(Gaussian))"
    leaf -= o["h"]  # a leaf is left as it was, and the name rebound to a new sum
    assert repr(o["g"]) == "Gaussian"
    assert repr(leaf) == "EnvSum(Gaussian, EnvProd(Gaussian))"


NOT_FINITE_OR_ZERO = "^EnvProd divisor must be finite and not zero \\(got {}\\)\\.$"
REFUSALS = [
    ("div_zero", lambda g: g / 0.0, NOT_FINITE_OR_ZERO.format("0")),
    ("div_negative_zero", lambda g: g / -0.0, NOT_FINITE_OR_ZERO.format("-0")),
    ("div_int_zero", lambda g: g / 0, NOT_FINITE_OR_ZERO.format("0")),
    ("div_nan", lambda g: g / math.nan, NOT_FINITE_OR_ZERO.format("nan")),
    ("div_inf", lambda g: g / math.inf, NOT_FINITE_OR_ZERO.format("inf")),
    ("div_minus_inf", lambda g: g / -math.inf, NOT_FINITE_OR_ZERO.format("-inf")),
    ("div_complex_zero", lambda g: g / 0j, NOT_FINITE_OR_ZERO.format("\\(0, 0\\)")),
    (
        "div_complex_nan",
        lambda g: g / complex(math.nan, 1),
        NOT_FINITE_OR_ZERO.format("\\(nan, 1\\)"),
    ),
    (
        "div_complex_inf",
        lambda g: g / complex(1, math.inf),
        NOT_FINITE_OR_ZERO.format("\\(1, inf\\)"),
    ),
    (
        "div_inverse_beyond_float32",
        lambda g: g / 1e-39,
        "^EnvProd factor must be finite in single precision \\(got inf\\)\\.$",
    ),
    ("sub_constant", lambda g: g - 1.0, "^Cannot subtract a non-zero constant from an envelope$"),
    ("sub_nan", lambda g: g - math.nan, "^Cannot subtract a non-zero constant from an envelope$"),
    ("constant_sub", lambda g: 2 - g, "^Cannot subtract an envelope from a non-zero constant$"),
    ("nan_sub", lambda g: math.nan - g, "^Cannot subtract an envelope from a non-zero constant$"),
    ("constant_div", lambda g: 2.0 / g, "^Cannot divide a constant by an envelope$"),
    ("zero_div", lambda g: 0 / g, "^Cannot divide a constant by an envelope$"),
    ("complex_div", lambda g: 1j / g, "^Cannot divide a constant by an envelope$"),
]


@pytest.mark.parametrize(("op", "message"), [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
@pytest.mark.parametrize("receiver", ["leaf", "sum"])
def test_refused_as_products_and_constants_are(op, message, receiver):
    g = ox.Gaussian(0.05, 0.01, 1.0)
    env = g if receiver == "leaf" else g + g
    with pytest.raises(ValueError, match=message):
        op(env)
    assert repr(env) == ("Gaussian" if receiver == "leaf" else "EnvSum(Gaussian, Gaussian)")


@pytest.mark.parametrize(
    "op",
    [
        lambda g: g / g,
        lambda g: g - "a",
        lambda g: "a" - g,
        lambda g: "a" / g,
        lambda g: g / None,
        lambda g: g - None,
        lambda g: g - 1j,  # as g + 1j: no complex constant is ever zero enough
        lambda g: 1j - g,
        lambda g: g.__isub__(1.0),
    ],
    ids=[
        "env_over_env",
        "sub_str",
        "rsub_str",
        "rdiv_str",
        "div_none",
        "sub_none",
        "sub_cx",
        "rsub_cx",
        "isub_number",
    ],
)
def test_wrong_operand_types(op):
    with pytest.raises(TypeError):
        op(ox.Gaussian(0.05, 0.01, 1.0))
