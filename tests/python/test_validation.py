"""Meaningless numbers and arguments of the wrong kind are refused where they
are given, with a message naming the parameter; nothing decodes to NaN."""

import math
import re
import struct

import numpy as np
import ondulix as ox
import pytest

# Each constructor with valid arguments and, per parameter, its kind: "time"
# (any finite number), "length" (finite, not negative), "positive", "amp"
# (finite in single precision) or None (not a float).
SHAPES = {
    "Gaussian": (ox.Gaussian, (1.0, 0.5, 1.0), ("t0", "w", "amp"), ("time", "length", "amp")),
    "GaussianDRAG": (
        ox.GaussianDRAG,
        (1.0, 0.5, 1.0, 0.2, 0.3, 0.1),
        ("t0", "w", "amp", "coef", "df", "phase"),
        ("time", "length", "amp", "time", "time", "time"),
    ),
    "CosineDRAG": (
        ox.CosineDRAG,
        (1.0, 0.5, 1.0, 0.2, 0.3, 0.1),
        ("t0", "w", "amp", "coef", "df", "phase"),
        ("time", "length", "amp", "time", "time", "time"),
    ),
    "Triangle": (ox.Triangle, (1.0, 0.5, 1.0), ("t0", "tlen", "amp"), ("time", "length", "amp")),
    "Rect": (ox.Rect, (1.0, 0.5, 1.0), ("t0", "tlen", "amp"), ("time", "length", "amp")),
    "Flattop": (
        ox.Flattop,
        (1.0, 0.5, 0.1, 0.2, 1.0),
        ("t0", "tlen", "w_left", "w_right", "amp"),
        ("time", "length", "length", "length", "amp"),
    ),
    "RippleRect": (
        ox.RippleRect,
        (1.0, 0.5, 1.0, 0.1, 0.1, 0.1, 0.1, 0.1),
        ("t0", "tlen", "amp", "w", "ripple0", "ripple1", "ripple2", "ripple3"),
        ("time", "length", "amp", "length", "time", "time", "time", "time"),
    ),
    "PowerSineCosine": (
        ox.PowerSineCosine,
        (1.0, 0.5, 1.0, 2, 1, 1.0, 0.1),
        ("t0", "tlen", "amp", "m", "n", "k", "phase"),
        ("time", "positive", "amp", None, None, "time", "time"),
    ),
    "GaussianXPower": (
        ox.GaussianXPower,
        (1.0, 0.5, 1.0, 2),
        ("t0", "w", "amp", "m"),
        ("time", "length", "amp", None),
    ),
}
RULE = {
    "time": "must be a finite number",
    "length": "must be a finite number",
    "positive": "must be a finite number",
    "amp": "must be finite in single precision",
}
VALUES = {"nan": math.nan, "inf": math.inf, "-inf": -math.inf, "negative": -0.25, "huge": 1e39}


def build(name, index, value):
    cls, args, _, _ = SHAPES[name]
    if name == "Triangle":
        args = (*args, False)
    bad = list(args)
    bad[index] = value
    return cls(*bad)


def refusal(name, param, kind, label, value):
    """The message expected for `value`, or None where the value is valid."""
    if label == "negative":
        if kind == "length":
            return rf"^{name} {param} must not be negative \(got -0\.25\)\.$"
        if kind == "positive":
            return rf"^{name} {param} must be positive \(got -0\.25\)\.$"
        return None
    if label == "huge":
        if kind == "amp":
            return rf"^{name} amp must be finite in single precision \(got inf\)\.$"
        if param == "coef":  # 1e39 / w as the derivative's scale does not fit a float
            return rf"^{name} coef must keep its derivative term finite in single precision"
        # A carrier turning over times or at a rate of 1e39 has no phase left.
        if name.endswith("DRAG") and param in ("t0", "w", "df"):
            return rf"^{name} df must keep its phase precise over the envelope's times \(got "
        if name == "RippleRect" and param == "w":  # 1e39 widths over one of 0.5
            return r"^RippleRect tlen must be 0 or keep the ripples' phase precise over the pulse"
        if name == "RippleRect" and param.startswith("ripple"):
            return rf"^RippleRect {param} must keep the samples finite in single precision"
        if name == "GaussianXPower" and param == "w":  # x^2 reaches 1e78
            return r"^GaussianXPower m must keep the samples finite in single precision \(got m 2"
        return None
    return rf"^{name} {param} {RULE[kind]} \(got {re.escape(repr(value))}\)\.$"


CASES = [
    pytest.param(name, i, param, kind, label, value, id=f"{name}-{param}-{label}")
    for name, (_, _, params, kinds) in SHAPES.items()
    for i, (param, kind) in enumerate(zip(params, kinds, strict=True))
    if kind is not None
    for label, value in VALUES.items()
]


@pytest.mark.parametrize("name, index, param, kind, label, value", CASES)
def test_constructor_parameters(name, index, param, kind, label, value):
    message = refusal(name, param, kind, label, value)
    if message is None:
        build(name, index, value)  # valid: built
        return
    with pytest.raises(ValueError, match=message):
        build(name, index, value)


def test_power_sine_cosine_needs_a_length():
    # k * pi * t / tlen has no limit at tlen 0; the formula beyond the window stays
    with pytest.raises(ValueError, match=r"^PowerSineCosine tlen must be positive \(got 0\)\.$"):
        ox.PowerSineCosine(0.0, 0.0, 1.0, 1, 0, 1.0, 0.0)
    _, wave = ox.decode_envelope(
        ox.PowerSineCosine(0.0, 1.0, 1.0, 1, 0, 1.0, 0.0), ox.WaveCache(0.25)
    )
    assert wave[-1] < 0  # beyond its end the half sine goes on


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: ox.Custom(math.nan, 0.1, np.ones(3)), r"^Custom start must be a finite number"),
        (lambda: ox.Custom(math.inf, 0.1, np.ones(3)), r"^Custom start must be a finite number"),
        (
            lambda: ox.Custom(0.0, 0.1, np.array([1.0, math.nan])),
            r"^Custom data must hold samples finite in single precision \(got nan at index 1\)",
        ),
        (
            lambda: ox.Custom(0.0, 0.1, np.array([1e39, 1.0])),
            r"^Custom data must hold samples finite in single precision \(got inf at index 0\)",
        ),
        (
            lambda: ox.Custom(0.0, 0.1, np.array([1.0, 1j * math.inf])),
            r"^Custom data must hold samples finite in single precision \(got inf at index 1\)",
        ),
        (lambda: ox.Rect(0, 1, 1) * 1e39, r"^EnvProd factor must be finite in single precision"),
        (lambda: ox.Rect(0, 1, 1) * math.nan, r"^EnvProd factor must be finite in single"),
        (lambda: ox.Rect(0, 1, 1) * complex(1, 1e39), r"^EnvProd factor must be finite"),
        (lambda: (ox.Rect(0, 1, 1) * 1e30) * 1e30, r"^EnvProd factor must be finite in single"),
        (lambda: ox.Rect(0, 1, 1) >> math.nan, r"^EnvShift dt must be a finite number \(got nan\)"),
        (lambda: (ox.Rect(0, 1, 1) >> 1e308) >> 1e308, r"^EnvShift dt must be a finite number"),
        (lambda: ox.mix(ox.Rect(0, 1, 1), math.nan, 0.0, True), r"^mix df must be a finite number"),
        (lambda: ox.mix(ox.Rect(0, 1, 1), 1.0, math.inf, True), r"^mix phase must be a finite"),
        (
            lambda: ox.align(ox.Rect(0, 1, 1), [0.0, math.nan]),
            r"^align dt must be a finite number \(got nan at index 1\)\.$",
        ),
        (
            lambda: ox.align(ox.Rect(0, 1, 1), [0.0, 1.0], [1.0, 1e300]),
            r"^align amp must be finite in single precision \(got inf at index 1\)\.$",
        ),
        (
            lambda: ox.align(ox.Rect(0, 1, 1), [0.0, 1.0], np.array([1.0, 1e300j])),
            r"^align amp must be finite in single precision \(got \(0, inf\) at index 1\)\.$",
        ),
    ],
    ids=[
        "custom_start_nan",
        "custom_start_inf",
        "custom_data_nan",
        "custom_data_beyond_float32",
        "custom_data_complex_inf",
        "factor_beyond_float32",
        "factor_nan",
        "complex_factor_beyond_float32",
        "folded_factor_overflows",
        "delay_nan",
        "folded_delay_overflows",
        "mix_df_nan",
        "mix_phase_inf",
        "align_dt_nan",
        "align_real_amp_beyond_float32",
        "align_complex_amp_beyond_float32",
    ],
)
def test_other_numbers_refused(call, message):
    with np.errstate(over="ignore"), pytest.raises(ValueError, match=message):
        call()


G = ox.Gaussian(0.0, 1.0, 1.0)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: ox.align(G, None), r"^align dt must be an array of numbers, not None\.$"),
        (
            lambda: ox.align(G, [0.0, 1j]),
            r"^align dt must hold real numbers, not an array of complex128",
        ),
        (lambda: ox.align(G, 1j), r"^align dt must hold real numbers, not an array of complex128"),
        (
            lambda: ox.align(G, np.zeros(2, "M8[s]")),
            r"^align dt must hold real numbers, not an array of datetime64\[s\]",
        ),
        (
            lambda: ox.align(G, np.zeros(2, "m8[s]")),
            r"^align dt must hold real numbers, not an array of timedelta64\[s\]",
        ),
        (
            lambda: ox.align(G, [0.0, None]),
            r"^align dt must hold real numbers, not an array of object",
        ),
        (
            lambda: ox.align(G, [0.0], [None]),
            r"^align amp must hold real or complex numbers, not an array of object",
        ),
        (
            lambda: ox.align(G, [0.0], np.zeros(1, "M8[s]")),
            r"^align amp must hold real or complex numbers, not an array of datetime64",
        ),
        (
            lambda: ox.split(G, [1j], [2.0]),
            r"^split starts must hold real numbers, not an array of complex",
        ),
        (
            lambda: ox.split(G, [0.0], [2j]),
            r"^split ends must hold real numbers, not an array of complex",
        ),
        (
            lambda: ox.split(G, None, [2.0]),
            r"^split starts must be an array of numbers, not None\.$",
        ),
        (lambda: ox.mix(G, 1.0, 0.0, None), r"^mix dynamical must be a bool, not None\.$"),
        (lambda: ox.Triangle(0.0, 1.0, 1.0, None), r"^Triangle fall must be a bool, not None\.$"),
    ],
    ids=[
        "align_none",
        "align_complex_list",
        "align_complex_scalar",
        "align_datetime",
        "align_timedelta",
        "align_object_none",
        "align_amp_object_none",
        "align_amp_datetime",
        "split_complex_starts",
        "split_complex_ends",
        "split_none",
        "mix_dynamical_none",
        "triangle_fall_none",
    ],
)
def test_arguments_of_the_wrong_kind(call, message):
    with pytest.raises(TypeError, match=message):
        call()


CONTIGUITY = r"^NDArray must be c contiguous\. Warp the NDArray with np\.ascontiguousarray$"


@pytest.mark.parametrize("dtype", [np.int64, np.float32, np.int8, np.complex128])
@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda a: ox.align(G, a.real), id="align_dt"),
        pytest.param(lambda a: ox.align(G, np.zeros(3), a), id="align_amp"),
        pytest.param(lambda a: ox.split(G, a.real, np.ones(3)), id="split_starts"),
        pytest.param(lambda a: ox.split(G, np.zeros(3), a.real), id="split_ends"),
    ],
)
def test_strided_arrays_of_any_type_are_refused(call, dtype):
    strided = np.arange(6).astype(dtype)[::2]
    with pytest.raises(RuntimeError, match=CONTIGUITY):
        call(strided)


def test_accepted_kinds_still_convert():
    env = ox.align(G, [0, 1], np.array([True, False]))
    assert type(env) is ox.EnvSum
    assert type(ox.align(G, [0, 1], np.array([1, 2j]))) is ox.EnvSum
    assert type(ox.mix(G, 1.0, 0.0, np.bool_(True))) is ox.EnvMix
    assert type(ox.mix(G, 1.0, 0.0, 1)) is ox.EnvMix


# ---- degenerate widths: the zero-width limit, never NaN -------------------


@pytest.mark.parametrize(
    "env, expected",
    [
        (ox.Gaussian(0.0, 0.0, 1.0), [1, 0]),
        (ox.GaussianDRAG(0.0, 0.0, 1.0, 0.5, 0.0, 0.0), [1, 0]),
        (ox.CosineDRAG(0.0, 0.0, 1.0, 0.5, 0.0, 0.0), [1, 0]),
        (ox.GaussianXPower(0.0, 0.0, 1.0, 0), [1, 0]),
        (ox.GaussianXPower(0.0, 0.0, 1.0, 2), [0, 0]),
        (ox.GaussianXPower(0.0, 0.0, 1.0, -1), [0, 0]),
    ],
    ids=["Gaussian", "GaussianDRAG", "CosineDRAG", "GaussianXPower-m0", "GaussianXPower-m2", "m-1"],
)
def test_zero_width_is_a_unit_spike(env, expected):
    _, wave = ox.decode_envelope(env, ox.WaveCache(0.1))
    np.testing.assert_array_equal(wave, expected)


@pytest.mark.parametrize("df", [0.0, 0.3])
def test_zero_width_drag_spike_carries_the_carrier(df):
    # The spike off the grid start: its carrier phase at its own time.
    env = ox.GaussianDRAG(0.25, 0.0, 2.0, 0.5, df, 0.4) + ox.CosineDRAG(
        0.25, 0.0, 2.0, 0.5, df, 0.4
    )
    t, wave = ox.decode_envelope(env, ox.WaveCache(0.05), 0.0, 0.5)
    assert np.isfinite(wave).all()
    expected = 4 * np.exp(1j * (-2 * np.pi * df * 0.25 + 0.4))
    np.testing.assert_allclose(wave[5], expected, rtol=1e-6)
    assert np.count_nonzero(wave) == 1


@pytest.mark.parametrize(
    "cls, w, coef",
    [(ox.GaussianDRAG, 1e-160, 0.5), (ox.CosineDRAG, 1e-300, 0.5), (ox.GaussianDRAG, 0.01, 1e300)],
    ids=["gaussian_narrow", "cosine_narrow", "huge_coef"],
)
def test_drag_derivative_beyond_single_precision_is_refused(cls, w, coef):
    name = cls.__name__
    with pytest.raises(
        ValueError, match=rf"^{name} coef must keep its derivative term finite in single precision"
    ):
        cls(0.0, w, 1.0, coef, 0.3, 0.0)


@pytest.mark.parametrize(
    "env",
    [
        pytest.param(ox.GaussianDRAG(0.0, 1e-170, 1.0, 0.0, 0.3, 0.0), id="drag_width_underflows"),
        pytest.param(ox.GaussianDRAG(0.0, 1e-60, 1.0, 1e-25, 0.3, 0.0), id="drag_slope_overflows"),
        pytest.param(
            ox.CosineDRAG(0.0, 1e-300, 1.0, 0.0, 0.3, 0.0), id="cosine_argument_overflows"
        ),
        pytest.param(ox.GaussianXPower(0.0, 1.0, 1.0, 90), id="large_power_stays_finite"),
        pytest.param(ox.PowerSineCosine(0.0, 1e-300, 1.0, 1, 1, 1.0, 0.0), id="angle_overflows"),
    ],
)
def test_tiny_widths_and_huge_powers_give_no_nan(env):
    _, wave = ox.decode_envelope(env + ox.Rect(-5.0, 10.0, 1.0) * 0.5, ox.WaveCache(0.5))
    assert not np.isnan(wave).any()


def test_a_power_that_overflows_where_the_gaussian_vanishes_gives_the_gaussians_limit():
    # On a grid of 1300 the block's second sample lies 1300 from the center:
    # 1300^100 overflows a double while the Gaussian there is 0; the limit is 0.
    _, wave = ox.decode_envelope(ox.GaussianXPower(0.0, 1.0, 1.0, 100), ox.WaveCache(1300.0))
    x = np.array([0.0, 1300.0])
    sigma = 1.0 / 2.3548200450309493
    with np.errstate(over="ignore", invalid="ignore"):
        formula = x**100 * np.exp(-(x**2) / (2 * sigma**2))
    assert np.isnan(formula[1])  # inf * 0 in the formula as written
    np.testing.assert_array_equal(wave, [0.0, 0.0])


# ---- bytes the constructors refuse -----------------------------------------


def with_double(state, index, value):
    """The state with the double at byte `index` replaced."""
    return state[:index] + struct.pack("<d", value) + state[index + 8 :]


@pytest.mark.parametrize(
    "env, index, message",
    [
        (ox.Gaussian(0.0, 1.0, 1.0), 8 + 1 + 8, r"Gaussian w must be a finite number \(got nan\)"),
        (ox.Rect(0.0, 1.0, 1.0), 8 + 1, r"Rect t0 must be a finite number \(got nan\)"),
        (ox.GaussianDRAG(0, 1, 1, 0, 0, 0), 8 + 1 + 8 + 8 + 4 + 8, r"GaussianDRAG df must be"),
        (ox.Custom(0.0, 1.0, np.ones(2)), 8 + 1, r"Custom start must be a finite number"),
        (ox.Rect(0.0, 1.0, 1.0) >> 2.0, 8 + 1, r"EnvShift dt must be a finite number"),
        (ox.mix(ox.Rect(0.0, 1.0, 1.0), 1.0, 0.0, True), 8 + 1 + 21 + 1 + 16, r"MixExp df must be"),
    ],
    ids=["Gaussian_w", "Rect_t0", "GaussianDRAG_df", "Custom_start", "EnvShift_dt", "MixExp_df"],
)
def test_reader_refuses_what_the_constructors_refuse(env, index, message):
    state = with_double(ox.serialization(env), index, math.nan)
    with pytest.raises(
        RuntimeError, match="^Serialized envelope holds a value its node refuses: " + message
    ):
        ox.deserialization(state)


def test_reader_refuses_a_factor_beyond_float32():
    state = ox.serialization(ox.Rect(0.0, 1.0, 1.0) * 2.0)
    patched = state[: 8 + 2] + struct.pack("<f", math.inf) + state[8 + 6 :]
    with pytest.raises(RuntimeError, match=r"EnvProd factor must be finite in single precision"):
        ox.deserialization(patched)


# ---- short TypeErrors ------------------------------------------------------


@pytest.fixture(scope="module")
def big():
    """A cache and a sum whose text forms run to tens of kilobytes."""
    wc = ox.WaveCache(0.01)
    times = np.random.default_rng(5).integers(0, 10**7, 3000) * 1e-5
    pulses = ox.align(ox.Gaussian(0.0, 0.05, 1.0), times)
    ox.decode_envelope(pulses, wc)
    assert len(repr(wc)) > 10_000 and len(repr(pulses)) > 50_000
    return wc, pulses


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda wc, s: ox.decode_envelope(wc, s), "ondulix.WaveCache, ondulix.EnvSum"),
        (lambda wc, s: ox.decode_envelope(env=wc, wc=s), "kwargs: env=ondulix.WaveCache"),
        (lambda wc, s: s * {"a": 1}, "ondulix.EnvSum, dict"),
        (lambda wc, s: s + [1.0] * 100_000, "ondulix.EnvSum, list"),
        (lambda wc, s: ox.mix(s, [0.0] * 100_000, 0.0, True), "ondulix.EnvSum, list, float, bool"),
        (lambda wc, s: ox.split(s, [0.0], [1.0], wc), "ondulix.WaveCache"),
        (lambda wc, s: ox.Gaussian([0.0] * 100_000, 1.0, 1.0), "list, float, float"),
        (lambda wc, s: ox.WaveCache(wc), "ondulix.WaveCache"),
        (lambda wc, s: s.start(wc), "ondulix.EnvSum, ondulix.WaveCache"),
        (lambda wc, s: ox.serialization(wc), "ondulix.WaveCache"),
        (lambda wc, s: ox.decode_envelope(*([wc] * 1000)), ", ..."),
    ],
    ids=[
        "decode_swapped",
        "decode_swapped_keywords",
        "sum_times_dict",
        "sum_plus_list",
        "mix_list_df",
        "split_extra_argument",
        "constructor_list",
        "cache_of_a_cache",
        "method_extra_argument",
        "serialization_of_a_cache",
        "a_thousand_arguments",
    ],
)
def test_type_errors_stay_short(big, call, expected):
    with pytest.raises(TypeError) as error:
        call(*big)
    text = str(error.value)
    assert len(text.encode()) < 1024, text[:2000]
    assert re.search(r"incompatible (function|constructor) arguments", text)
    assert "The following argument types are supported:\n    1. " in text
    assert expected in text


def test_type_error_lists_the_expected_types():
    with pytest.raises(TypeError) as error:
        ox.decode_envelope(ox.WaveCache(0.1), G)
    text = str(error.value)
    assert text.startswith("decode_envelope(): incompatible function arguments.")
    assert "1. (env: ondulix.AbstractEnvelope, wc: ondulix.WaveCache) -> tuple\n" in text
    assert "2. (env: ondulix.AbstractEnvelope, wc: ondulix.WaveCache, start: " in text


def test_docstrings_list_only_the_real_overloads():
    # The whole block, a window, and a window written into a caller's buffer.
    assert ox.decode_envelope.__doc__.count("decode_envelope(env:") == 3
    assert "4. " not in ox.decode_envelope.__doc__
    assert ox.split.__doc__.startswith("split(env: ondulix.AbstractEnvelope, starts:")
    assert ox.Gaussian.__init__.__doc__.startswith("__init__(self: ondulix.Gaussian, t0:")
    assert "Overloaded" not in ox.AbstractEnvelope.start.__doc__


# ---- constructors run once ---------------------------------------------------


def live_objects():
    """(id, a live object, valid constructor arguments of its class, or None where
    Python does not construct the class)."""
    g = ox.Gaussian(0.0, 1.0, 1.0)
    for name, (cls, args, _, _) in SHAPES.items():
        full = (*args, False) if name == "Triangle" else args
        yield name, cls(*full), full
    yield "Custom", ox.Custom(0.0, 0.1, np.ones(3)), (1.0, 0.2, np.ones(2))
    yield "WaveCache", ox.WaveCache(1e-3), (0.5,)
    mixed = ox.mix(g, 1.0, 0.0, True)
    yield "EnvMix", mixed, None
    yield "MixExp", mixed.carrier, None
    yield "EnvSum", g + g, None
    yield "EnvShift", g >> 1.0, None
    yield "RealEnvProd", g * 2.0, None
    yield "COMPLEXEnvProd", g * 2j, None


LIVE = list(live_objects())


def state_of(obj):
    return repr(obj) if isinstance(obj, ox.WaveCache) else ox.serialization(obj)


@pytest.mark.parametrize("obj, args", [c[1:] for c in LIVE], ids=[c[0] for c in LIVE])
def test_init_on_a_live_object_is_refused_and_changes_nothing(obj, args):
    before = state_of(obj)
    name = type(obj).__name__
    message = (
        rf"^ondulix\.{name} object is already initialised: its constructor cannot run again\.$"
        if args is not None
        else rf"^ondulix\.{name}: No constructor defined!$"
    )
    for given in ([args] if args else []) + [(math.nan, -1.0, 1e39), ()]:
        with pytest.raises(TypeError, match=message):
            obj.__init__(*given)
    assert state_of(obj) == before


def test_init_still_builds_an_instance_made_by_new():
    fresh = ox.Gaussian.__new__(ox.Gaussian)
    fresh.__init__(0.5, 1.0, 2.0)
    assert (fresh.t0, fresh.w, fresh.amp) == (0.5, 1.0, 2.0)

    class Wider(ox.Gaussian):
        def __init__(self, t0):
            super().__init__(t0, 2.0, 1.0)

    assert Wider(0.25).w == 2.0


# ---- NumPy complex values where real numbers are wanted ------------------------

REAL_PARAMS = [
    pytest.param(name, i, param, id=f"{name}-{param}")
    for name, (_, _, params, kinds) in SHAPES.items()
    for i, (param, kind) in enumerate(zip(params, kinds, strict=True))
    if kind is not None
]


@pytest.mark.parametrize("scalar", [np.complex128(1 + 2j), np.complex64(1), np.array(1j)])
@pytest.mark.parametrize("name, index, param", REAL_PARAMS)
def test_a_numpy_complex_parameter_is_refused(name, index, param, scalar):
    # A Python complex is refused by the overload; a NumPy one converts to a
    # real number by dropping its imaginary part, which is refused instead.
    dtype = scalar.dtype.name
    with pytest.raises(TypeError, match=rf"^{name} {param} must be a real number, not {dtype}\.$"):
        build(name, index, scalar)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: ox.Custom(np.complex128(1), 0.1, np.ones(2)), r"Custom start must be a real"),
        (lambda: ox.Custom(0.0, np.complex128(0.1), np.ones(2)), r"Custom dt must be a real"),
        (lambda: ox.WaveCache(np.complex128(0.1)), r"WaveCache resolution must be a real number"),
        (lambda: G >> np.complex128(1.0), r"EnvShift dt must be a real number, not complex128"),
        (lambda: ox.mix(G, np.complex64(1.0), 0.0, True), r"mix df must be a real number"),
        (lambda: ox.mix(G, 1.0, np.complex128(0.0), True), r"mix phase must be a real number"),
    ],
    ids=["custom_start", "custom_dt", "cache_resolution", "shift", "mix_df", "mix_phase"],
)
def test_other_numpy_complex_numbers_are_refused(call, message):
    with pytest.raises(TypeError, match="^" + message):
        call()


@pytest.mark.parametrize("which", ["starts", "ends"])
@pytest.mark.parametrize(
    "times",
    [np.array([0.0, 1.0], np.complex128), [0.0, np.complex64(1.0)], [0.0, 1j]],
    ids=["array", "numpy_scalars", "python_complex"],
)
def test_decode_many_refuses_complex_times(which, times):
    envs = [G, G]
    starts, ends = np.array([0.0, 1.0]), np.array([1.0, 2.0])
    window = {"starts": starts, "ends": ends}
    window[which] = times if which == "starts" else [t + 1 for t in times]
    dtype = np.asarray(window[which]).dtype.name
    with pytest.raises(
        TypeError, match=rf"^decode_many {which} must hold real numbers, not an array of {dtype}\.$"
    ):
        ox.decode_many(envs, ox.WaveCache(0.1), window["starts"], window["ends"])


def test_numpy_real_numbers_still_convert():
    env = ox.Gaussian(np.float32(0.5), np.int64(1), np.float64(2.0))
    assert (env.t0, env.w, env.amp) == (0.5, 1.0, 2.0)
    times, samples = ox.decode_many([G], ox.WaveCache(0.5), np.array([0], np.int32), [1.0])
    assert times.dtype == np.float64 and samples.shape == (1, 2)


# ---- the cache's bound -----------------------------------------------------------


@pytest.mark.parametrize(
    "max_bytes, error, message",
    [
        pytest.param(np.float32(3.7), TypeError, r"an integer, not numpy\.float32", id="float32"),
        pytest.param(3.0, TypeError, r"an integer, not float", id="float"),
        pytest.param(True, TypeError, r"an integer, not bool", id="bool"),
        pytest.param("16", TypeError, r"an integer, not str", id="str"),
        pytest.param(-1, ValueError, r"at least 0, not -1", id="negative"),
        pytest.param(np.int8(-3), ValueError, r"at least 0, not -3", id="numpy_negative"),
        pytest.param(-(2**70), ValueError, rf"at least 0, not {-(2**70)}", id="-2**70"),
        pytest.param(2**63, ValueError, rf"at most {2**63 - 1}, not {2**63}", id="2**63"),
        pytest.param(
            np.uint64(2**64 - 1), ValueError, rf"at most {2**63 - 1}, not {2**64 - 1}", id="uint64"
        ),
    ],
)
def test_max_bytes_takes_only_integers_in_range(max_bytes, error, message):
    with pytest.raises(error, match=r"^max_bytes must be None or " + message + r"\.$"):
        ox.WaveCache(0.1, max_bytes=max_bytes)


@pytest.mark.parametrize("max_bytes", [0, np.uint8(200), np.int64(2**63 - 1), 2**63 - 1, None])
def test_max_bytes_in_range_is_taken(max_bytes):
    wc = ox.WaveCache(0.1, max_bytes=max_bytes)
    ox.decode_envelope(ox.Gaussian(0.0, 1.0, 1.0), wc)
    bound = math.inf if max_bytes is None else int(max_bytes)
    assert wc.nbytes <= bound
    assert (len(wc) == 1) == (bound >= 62 * 4)


# ---- numbers no argument can hold, and text where a number is due ----------------

WC = ox.WaveCache(1e-3)
BIG = "100000\\.\\.\\.000000 \\(401 digits\\)"  # 10**400 as messages cut it


@pytest.mark.parametrize(
    "call, error, message",
    [
        (
            lambda: G.describe(limit=10**30),
            ValueError,
            r"^describe limit must be None or at most 9223372036854775807, not 1" + "0" * 30,
        ),
        (
            lambda: G.describe(limit=-(10**5000)),
            ValueError,
            r"^describe limit must be None or at least 1, not -100000\.\.\.000000 "
            r"\(5001 digits\)\.$",
        ),
        (lambda: G.describe(limit=2.0), TypeError, r"^describe limit must be None or an integer"),
        (lambda: G.describe(limit="3"), TypeError, r"^describe limit .* not str\.$"),
        (
            lambda: ox.set_num_threads(2**63),
            ValueError,
            r"^The number of threads must be at most 1024, not 9223372036854775808\.$",
        ),
        (
            lambda: ox.set_num_threads(-(10**50)),
            ValueError,
            r"^The number of threads must be at least 1, not -100000\.\.\.000000 \(51 digits\)",
        ),
        (lambda: ox.set_num_threads(4.0), TypeError, r"^set_num_threads n must be an integer, not"),
        (lambda: ox.set_num_threads(np.array(4.0)), TypeError, r"^set_num_threads n .* float64"),
        (lambda: G / 10**400, ValueError, r"^EnvProd divisor is too large for a double"),
        (
            lambda: G * 10**400,
            ValueError,
            r"^EnvProd factor is too large for a double \(got " + BIG,
        ),
        (lambda: -(10**400) * G, ValueError, r"^EnvProd factor is too large .*\(got -100000\.\.\."),
        (lambda: G + 10**400, ValueError, r"^Cannot add a non-zero constant to an envelope$"),
        (lambda: 10**400 - G, ValueError, r"^Cannot subtract an envelope from a non-zero"),
        (lambda: G * "2", TypeError, r"^EnvProd factor must be a number, not str\.$"),
        (lambda: G / b"2", TypeError, r"^EnvProd divisor must be a number, not bytes\.$"),
        (lambda: G - "0", TypeError, r"^The constant must be a number, not str\.$"),
        (lambda: G >> 10**400, ValueError, r"^EnvShift dt is too large for a double \(got " + BIG),
        (lambda: ox.Gaussian(-(10**400), 1, 1), ValueError, r"^Gaussian t0 is too large .*got -1"),
        (lambda: ox.Rect("0", 1, 1), TypeError, r"^Rect t0 must be a real number, not str\.$"),
        (
            lambda: ox.Rect(0, np.array("1"), 1),
            TypeError,
            r"^Rect tlen must be a real number, not numpy\.ndarray of <U1\.$",
        ),
        (
            lambda: ox.Custom(0, np.array(10**400, dtype=object), [1.0]),
            ValueError,
            r"^Custom dt is too large for a double \(got " + BIG + r"\)\.$",
        ),
        (
            lambda: ox.GaussianXPower(0, 1, 1, np.float32(2.5)),
            TypeError,
            r"^GaussianXPower m must be an integer, not numpy\.float32\.$",
        ),
        (
            lambda: ox.GaussianXPower(0, 1, 1, np.array(2.0)),
            TypeError,
            r"^GaussianXPower m must be an integer, not numpy\.ndarray of float64\.$",
        ),
        (lambda: ox.GaussianXPower(0, 1, 1, math.nan), TypeError, r"^GaussianXPower m .* float"),
        (
            lambda: ox.PowerSineCosine(0, 1, 1, 1, -(2**31) - 1, 1, 0),
            ValueError,
            r"^PowerSineCosine n must be a 32-bit integer \(got -2147483649\)\.$",
        ),
        (
            lambda: ox.WaveCache(10**400),
            ValueError,
            r"^WaveCache resolution is too large for a double \(got " + BIG,
        ),
        (
            lambda: ox.WaveCache(0.1, 10**5000),
            ValueError,
            r"^max_bytes must be None or at most \d+, not 100000\.\.\.000000 \(5001 digits\)\.$",
        ),
        (
            lambda: ox.WaveCache(0.1, np.array(2.5)),
            TypeError,
            r"^max_bytes must be None or an integer, not numpy\.ndarray of float64\.$",
        ),
        (
            lambda: G.__reduce_ex__(2**64),
            ValueError,
            r"^__reduce_ex__ protocol must be a 32-bit integer \(got 18446744073709551616\)\.$",
        ),
        (lambda: ox.mix(G, 10**400, 0.0, True), ValueError, r"^mix df is too large for a double"),
        (lambda: ox.mix(G, 1.0, "0", True), TypeError, r"^mix phase must be a real number, not"),
        (
            lambda: ox.decode_envelope(G, WC, "0", 1.0),
            TypeError,
            r"^decode_envelope start must be a real number, not str\.$",
        ),
        (
            lambda: ox.decode_envelope(G, WC, 0.0, end=-(10**400)),
            ValueError,
            r"^decode_envelope end is too large for a double \(got -" + BIG + r"\)\.$",
        ),
        (
            lambda: ox.decode_envelope(G, WC, 0.0, 10**400, np.zeros(3, np.float32)),
            ValueError,
            r"^decode_envelope end is too large for a double",
        ),
    ],
    ids=[
        "describe_limit_10**30",
        "describe_limit_too_long_to_print",
        "describe_limit_float",
        "describe_limit_str",
        "threads_2**63",
        "threads_-10**50",
        "threads_float",
        "threads_0d_float",
        "divisor_10**400",
        "factor_10**400",
        "factor_-10**400",
        "constant_10**400",
        "minuend_10**400",
        "factor_str",
        "divisor_bytes",
        "constant_str",
        "delay_10**400",
        "leaf_time_-10**400",
        "leaf_time_str",
        "leaf_length_0d_text",
        "custom_dt_0d_object",
        "power_float32",
        "power_0d_float",
        "power_nan",
        "power_beyond_32_bits",
        "resolution_10**400",
        "max_bytes_too_long_to_print",
        "max_bytes_0d_float",
        "protocol_2**64",
        "mix_df_10**400",
        "mix_phase_str",
        "window_start_str",
        "window_end_-10**400",
        "window_end_10**400_with_out",
    ],
)
def test_numbers_out_of_range_and_text_are_refused_by_name(call, error, message):
    with pytest.raises(error, match=message) as caught:
        call()
    assert "incompatible" not in str(caught.value)


def test_numbers_in_range_still_convert():
    assert (G * 2**64).amp == np.float32(2.0**64)
    assert (G / 2**63).amp == np.float32(2.0**-63)
    assert (G >> 2**63).dt == 2.0**63
    assert ox.Gaussian(np.array(0.5), 1, 1).t0 == 0.5
    assert ox.GaussianXPower(0, 1, 1, np.int16(-3)).m == -3
    assert ox.GaussianXPower(0, 1, 1, np.array(7)).m == 7
    assert ox.PowerSineCosine(0, 1, 1, 2**31 - 1, -(2**31), 1, 0).n == -(2**31)
    assert G.describe(limit=2**63 - 1) == G.describe()
    wc = ox.WaveCache(0.1, np.array(7))
    ox.decode_envelope(G, wc)
    assert wc.nbytes <= 7
    before = ox.get_num_threads()
    try:
        ox.set_num_threads(np.array(3))
        assert ox.get_num_threads() == 3
    finally:
        ox.set_num_threads(before)


# ---- finite numbers never decode to NaN or infinity ----------------------------

GAUSS = ox.Gaussian(0.0, 1.0, 1.0)
LOUD = ox.Gaussian(0.0, 1.0, 3e38)


def nested_product_bytes(outer, inner, leaf):
    """The bytes of EnvProd(outer, EnvProd(inner, leaf)), which the operators would fold
    into one product: three records (tag 13, real kind, the float factor), then the child
    positions of the two products."""
    leaf_record = ox.serialization(leaf)[8:]
    product = b"\x0d\x00" + struct.pack("<f", outer) + b"\x0d\x00" + struct.pack("<f", inner)
    return struct.pack("<Q", 3) + product + leaf_record + struct.pack("<II", 1, 2)


def test_nested_product_bytes_read_as_the_folded_product():
    env = ox.deserialization(nested_product_bytes(2.0, 3.0, GAUSS))
    _, got = ox.decode_envelope(env, ox.WaveCache(0.25))
    _, alone = ox.decode_envelope(GAUSS, ox.WaveCache(0.25))
    np.testing.assert_array_equal(got, alone * np.float32(6.0))


@pytest.mark.parametrize(
    "call, message",
    [
        pytest.param(
            lambda: ox.RippleRect(0, 1e-310, 1, 0.05, 0.1, 0.2, 0.3, 0.4),
            r"RippleRect tlen must be 0 or keep the ripples' phase precise over the pulse "
            r"\(got tlen 1e-310, w 0\.05\)",
            id="ripple_rect_tiny_length",
        ),
        pytest.param(
            lambda: ox.RippleRect(0, 1, 1, 0.05, 1e300, 0.2, 0.3, 0.4),
            r"RippleRect ripple0 must keep the samples finite in single precision \(got 1e\+300\)",
            id="ripple_rect_huge_ripple",
        ),
        pytest.param(
            lambda: ox.GaussianDRAG(0, 0.01, 1, 0.5, 1.3e308, 0.1),
            r"GaussianDRAG df must keep its phase precise over the envelope's times "
            r"\(got 1\.3e\+308 up to t = 0\.06\)",
            id="gaussian_drag_df",
        ),
        pytest.param(
            lambda: ox.CosineDRAG(0, 0.01, 1, 0.5, 1.3e308, 0.1),
            r"CosineDRAG df must keep its phase precise over the envelope's times "
            r"\(got 1\.3e\+308 up to t = 0\.01\)",
            id="cosine_drag_df",
        ),
        pytest.param(
            lambda: ox.mix(GAUSS, 1e308, 0, False),
            r"mix df must keep its phase precise over the envelope's times "
            r"\(got 1e\+308 up to t = 6\)",
            id="mix_df",
        ),
        pytest.param(
            # cos(theta) stays within 1e-14 of 0 over the window: its cube overflows.
            lambda: ox.PowerSineCosine(0.0, 1.0, 1.0, 0, -3, 1e-16, math.pi / 2 - 1e-14),
            r"PowerSineCosine n must keep the samples finite in single precision \(got -3\)",
            id="power_sine_cosine_n",
        ),
        pytest.param(
            lambda: ox.PowerSineCosine(0.0, 1.0, 1.0, -(2**31), 0, 0.5, 0.1),
            r"PowerSineCosine m must keep the samples finite in single precision "
            r"\(got -2147483648\)",
            id="power_sine_cosine_m",
        ),
        pytest.param(
            lambda: ox.GaussianXPower(0, 1, 1, 1000),
            r"GaussianXPower m must keep the samples finite in single precision "
            r"\(got m 1000, w 1\)",
            id="gaussian_x_power_m",
        ),
        pytest.param(
            # (3 w)^400 exp(-4.5 (3 w / sigma)^2 / 9) is about 1e180 at the window's edge.
            lambda: ox.GaussianXPower(0, 1, 1, 400),
            r"GaussianXPower m must keep the samples finite in single precision",
            id="gaussian_x_power_m400",
        ),
        pytest.param(
            lambda: LOUD * 3e38,
            r"EnvProd factor must keep the amplitude finite in single precision "
            r"\(got 3e\+38 over an amplitude of 3e\+38\)",
            id="product_of_a_loud_leaf",
        ),
        pytest.param(
            lambda: 3e38j * LOUD,
            r"EnvProd factor must keep the amplitude finite in single precision",
            id="complex_product_of_a_loud_leaf",
        ),
        pytest.param(
            lambda: (LOUD >> 1.0) * 3e38,
            r"EnvProd factor must keep the amplitude finite in single precision",
            id="product_of_a_shifted_loud_leaf",
        ),
        pytest.param(
            # Refused as the product of the pulse would be.
            lambda: ox.align(LOUD, [0.0], [3e38]),
            r"EnvProd factor must keep the amplitude finite in single precision "
            r"\(got 3e\+38 over an amplitude of 3e\+38\)",
            id="align_real_amp",
        ),
        pytest.param(
            lambda: ox.align(LOUD + GAUSS, [0.0, 1.0], np.array([1.0, 3e38j])),
            r"EnvProd factor must keep the amplitude finite in single precision "
            r"\(got 3e\+38 over an amplitude of 3e\+38\)",
            id="align_complex_amp_over_a_sum",
        ),
    ],
)
def test_numbers_that_make_every_sample_meaningless_are_refused(call, message):
    with pytest.raises(ValueError, match="^" + message):
        call()


def test_the_reader_folds_a_products_amplitude_as_the_operators_do():
    with pytest.raises(
        RuntimeError,
        match=r"^Serialized envelope holds a value its node refuses: EnvProd factor must keep "
        r"the amplitude finite in single precision \(got 3e\+38 over an amplitude of 3e\+38\)",
    ):
        ox.deserialization(nested_product_bytes(3e38, 3e38, GAUSS))
    with pytest.raises(RuntimeError, match=r"over an amplitude of 3e\+38"):
        ox.deserialization(nested_product_bytes(3e38, 1.0, LOUD))


def test_the_same_numbers_just_within_range_decode_finite():
    cases = [
        ox.RippleRect(0, 1e-12, 1, 0.05, 0.1, 0.2, 0.3, 0.4),
        ox.RippleRect(0, 1, 1, 0.05, 1e37, 0.2, 0.3, 0.4),
        ox.GaussianDRAG(0, 0.01, 1, 0.5, 1e15, 0.1),
        ox.mix(GAUSS, 1e14, 0, False),
        ox.GaussianXPower(0, 1, 1, 80),
        LOUD * 1.1,
        ox.align(LOUD, [0.0], [1.1]),
        ox.deserialization(nested_product_bytes(1e19, 1e19, GAUSS)),
    ]
    for env in cases:
        _, wave = ox.decode_envelope(env, ox.WaveCache(0.05))
        assert np.isfinite(wave).all(), repr(env)


@pytest.mark.parametrize("t0", [0.3, 0.7, 1.1, 2.3, -0.9], ids=lambda t: f"t0={t}")
@pytest.mark.parametrize("m", [-1, -5, -9])
def test_a_negative_power_on_the_grid_takes_its_poles_value(m, t0):
    res = 0.1
    env = ox.GaussianXPower(t0, 0.5, 1.0, m)
    start, wave = ox.decode_envelope(env, ox.WaveCache(res))
    x = np.round((start + np.arange(wave.size) * res - t0) / res) * res  # on the grid
    sigma = 0.5 / 2.3548200450309493
    with np.errstate(divide="ignore"):
        expected = np.where(x == 0, 0.0, x**m * np.exp(-(x**2) / (2 * sigma**2)))
    assert np.isfinite(wave).all()
    assert wave[np.argmin(abs(x))] == 0
    np.testing.assert_allclose(wave, expected.astype(np.float32), rtol=1e-4, atol=1e-6)


def test_a_cosine_power_pole_on_the_grid_takes_its_poles_value():
    # cos(pi / 2) is 6e-17: within the rounding of the angle, the pole itself.
    _, wave = ox.decode_envelope(
        ox.PowerSineCosine(0.0, 1.0, 1.0, 0, -3, 1.0, 0.0), ox.WaveCache(0.25)
    )
    theta = np.pi * np.arange(wave.size) * 0.25
    with np.errstate(divide="ignore"):
        expected = np.where(np.abs(np.cos(theta)) < 1e-12, 0.0, np.cos(theta) ** -3.0)
    np.testing.assert_allclose(wave, expected.astype(np.float32), rtol=1e-5)


@pytest.mark.parametrize(
    "env, name",
    [
        # A grid point 1e-5 from the center: (1e-5)^-9 is 1e45.
        pytest.param(ox.GaussianXPower(1e-5, 1.0, 1.0, -9), "GaussianXPower", id="near_pole"),
        # sin(theta)^(-2^31) over a window that holds a zero of the sine.
        pytest.param(ox.PowerSineCosine(0, 1, 1, -(2**31), 0, 1.0, 0.1), "PowerSineCosine", id="m"),
    ],
)
def test_a_leaf_that_overflows_on_the_grid_is_refused_when_decoded(env, name):
    wc = ox.WaveCache(1e-3)
    with pytest.raises(
        RuntimeError, match=rf"^{name} has a sample that is not finite in single precision at t = "
    ):
        ox.decode_envelope(env, wc)
    assert len(wc) == 0  # nothing cached
    _, wave = ox.decode_envelope(GAUSS, wc)
    assert np.isfinite(wave).all()


def test_overlapping_loud_pulses_are_refused_when_decoded():
    env = ox.align(LOUD, [0.0, 0.5])
    message = r"^The decoded sample at t = \S+ is not finite in single precision"
    for call in (
        lambda wc: ox.decode_envelope(env, wc),
        lambda wc: ox.decode_envelope(env, wc, -1.0, 1.0),
        lambda wc: ox.decode_many([env, GAUSS], wc, [-1.0, -1.0], [1.0, 1.0]),
        # Samples of 3e8 at unit amplitude, scaled by 1e31.
        lambda wc: ox.decode_envelope(ox.GaussianXPower(0.0, 1.0, 1e31, 40), wc),
    ):
        wc = ox.WaveCache(0.05)
        with pytest.raises(RuntimeError, match=message):
            call(wc)
    _, alone = ox.decode_envelope(ox.align(LOUD, [0.0, 7.0]), ox.WaveCache(0.05))
    assert np.isfinite(alone).all()
