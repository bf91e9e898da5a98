"""Hostile input to every constructor and module function: each call returns or
raises a Python exception with a clear message; none crashes, hangs or
allocates without bound."""

import math
import pickle
import re

import numpy as np
import ondulix as ox
import pytest

RES = 1e-3

# What the module may say when it refuses an input: each names the problem.
CLEAR = re.compile(
    "|".join(
        [
            r"cannot be placed on the time grid",
            r"needs more than 2\^31 samples",
            r"is not a finite number of samples",
            r"has a duration that is not finite",
            r"has no children",
            r"NOT implemented\.",
            r"Input (start|end) [<>] (env|input)",
            r"Cannot add a non-zero constant",
            r"WaveCache resolution",
            r"Custom envelope",
            r"NDArray must be c contiguous",
            r"must have the same size",
            r"Block can not cover the envelope",
            r"There is env not in any block",
            r"Serialized envelope",
            r"Pickle deserialization failed",
            r"incompatible (function|constructor) arguments",
            r"expected an envelope, got None",
            # Refused when built: each names its owner and parameter.
            r"^\w+ \w+ must be a finite number \(got ",
            r"^\w+ \w+ must not be negative \(got ",
            r"^\w+ \w+ must be positive \(got ",
            r"^\w+ \w+ must be finite in single precision \(got ",
            r"^Custom data must hold samples finite in single precision \(got ",
            r"^split (starts|ends) must not be NaN \(got nan at index \d+\)",
            r"^split starts must be finite for a block that receives no pulse",
            r"^(align|split) \w+ must (hold real|be an array of numbers)",
            r"^\w+ \w+ must be a bool, not None",
            # Numbers that no argument can hold, and text where a number is due.
            r"^[\w ]+ must be (a real number|a number|an integer|None or an integer), not ",
            r"^\w+ \w+ is too large for a double \(got ",
            r"^\w+ \w+ must be a 32-bit integer \(got ",
            r"^\w+ coef must keep its derivative term finite in single precision",
            r"^Serialized envelope holds a value its node refuses: ",
            # Numbers that would make samples meaningless or infinite.
            r"^\w+ df must keep its phase precise over the envelope's times \(got ",
            r"^RippleRect tlen must be 0 or keep the ripples' phase precise over the pulse",
            r"^\w+ \w+ must keep the samples finite in single precision \(got ",
            r"^EnvProd factor must keep the amplitude finite in single precision \(got ",
            # Refused when decoded: a leaf sampled at a pole, a sum that overflows.
            r"^\w+ has a sample that is not finite in single precision at t = ",
            r"^The decoded sample at t = \S+ is not finite in single precision",
        ]
    )
)

BAD_FLOATS = {
    "nan": math.nan,
    "inf": math.inf,
    "-inf": -math.inf,
    "huge": 1e300,
    "-huge": -1e300,
    "beyond_int64_quanta": 1e18,
    "tiny": 1e-300,
    "denormal": 5e-324,
    "negative": -1e-3,
    "zero": 0.0,
}
BAD_INTS = {"min_int32": -(2**31), "max_int32": 2**31 - 1, "negative": -3}
TOO_BIG_INTS = {"int32_overflow": 2**31, "bignum": -(10**30)}

SHAPES = {
    "Gaussian": (ox.Gaussian, (0.0, 0.01, 1.0)),
    "GaussianDRAG": (ox.GaussianDRAG, (0.0, 0.01, 1.0, 0.5, 10.0, 0.3)),
    "CosineDRAG": (ox.CosineDRAG, (0.0, 0.01, 1.0, 0.5, 10.0, 0.3)),
    "Triangle": (ox.Triangle, (0.0, 0.01, 1.0, True)),
    "Rect": (ox.Rect, (0.0, 0.01, 1.0)),
    "Flattop": (ox.Flattop, (0.0, 0.01, 0.002, 0.003, 1.0)),
    "RippleRect": (ox.RippleRect, (0.0, 0.01, 1.0, 0.002, 0.1, 0.1, 0.1, 0.1)),
    "PowerSineCosine": (ox.PowerSineCosine, (0.0, 0.01, 1.0, 2, 1, 1.0, 0.1)),
    "GaussianXPower": (ox.GaussianXPower, (0.0, 0.01, 1.0, 2)),
}


def shape_cases():
    for name, (cls, args) in SHAPES.items():
        for i, arg in enumerate(args):
            if isinstance(arg, bool):
                continue
            table = BAD_FLOATS if isinstance(arg, float) else BAD_INTS
            for label, value in table.items():
                bad = list(args)
                bad[i] = value
                yield pytest.param(cls, tuple(bad), id=f"{name}-arg{i}-{label}")


def attempt(fn, *args):
    """Calls fn; a refusal must be a Python exception with a clear message."""
    try:
        return fn(*args)
    except (RuntimeError, ValueError, TypeError, MemoryError) as error:
        assert CLEAR.search(str(error)), f"unclear message: {error}"
        return error


def check_decoded(result, limit=10**7):
    if isinstance(result, Exception):
        return
    start, wave = result
    assert isinstance(start, float)
    assert wave.ndim == 1 and wave.size <= limit
    assert wave.dtype in (np.float32, np.complex64)


@pytest.fixture
def wc():
    return ox.WaveCache(RES)


@pytest.fixture
def g():
    return ox.Gaussian(0.0, 0.01, 1.0)


# Which constructor parameters are widths or lengths (refused when negative)
# and which must be positive; every other float must be finite, and `amp`
# finite in single precision.
LENGTHS = {"w", "tlen", "w_left", "w_right"}
POSITIVE = {("PowerSineCosine", "tlen")}


def expected_refusal(cls, args, i):
    """The message a constructor gives for argument i of args, or None."""
    name = cls.__name__
    params = re.search(r"\((?:self: \S+, )?(.*)\) ->", cls.__init__.__doc__).group(1)
    param = [p.split(":")[0] for p in params.split(", ")][i]
    value = args[i]
    if isinstance(value, bool) or isinstance(value, int):
        return None
    if param == "amp":
        return None if abs(value) < 3.5e38 else f"{name} amp must be finite in single precision"
    if not math.isfinite(value):
        return f"{name} {param} must be a finite number"
    if (name, param) in POSITIVE and value <= 0:
        return f"{name} {param} must be positive"
    if param in LENGTHS and value < 0:
        return f"{name} {param} must not be negative"
    return None


def drag_slope_refusal(cls, args):
    """Checked last: the derivative term coef * dP/dt of a narrow pulse must fit a float."""
    name = cls.__name__
    if not name.endswith("DRAG"):
        return None
    w, coef = args[1], args[3]
    slope = (2.3548200450309493 * 0.6065306597126334) if name == "GaussianDRAG" else math.pi
    if w > 0 and coef != 0 and abs(coef) * (slope / w) > 3.4028234663852886e38:
        return f"{name} coef must keep its derivative term finite in single precision"
    return None


FLOAT_MAX = 3.4028234663852886e38
PHASE_LIMIT = 2.0**53


def smallest_size(a, b, sine):
    """The smallest |sin| or |cos| over the angles [a, b]."""
    a, b = sorted((a, b))
    zero = 0.0 if sine else math.pi / 2
    if zero + math.ceil((a - zero) / math.pi) * math.pi <= b:
        return 0.0
    f = math.sin if sine else math.cos
    return min(abs(f(a)), abs(f(b)))


def sample_size_refusal(cls, args):
    """Checked after those above: a carrier phase without precision, or samples beyond
    single precision over the window, each named by the parameter that sets it."""
    name = cls.__name__
    if name.endswith("DRAG"):
        t0, w, df = args[0], args[1], args[4]
        reach = 3 * w if name == "GaussianDRAG" else 0.5 * w
        start, end = t0 - reach, t0 + reach
        if not abs(df) * 2 * math.pi * max(abs(start), abs(end), abs(end - start)) < PHASE_LIMIT:
            return f"{name} df must keep its phase precise over the envelope's times"
    if name == "RippleRect":
        tlen, w, ripples = args[1], args[3], args[4:]
        if tlen > 0 and not 2 * math.pi * (tlen / 2 + 3 * w) / tlen < PHASE_LIMIT:
            return "RippleRect tlen must be 0 or keep the ripples' phase precise over the pulse"
        size = abs(1 - ripples[1] - ripples[3]) + sum(abs(r) for r in ripples)
        if size > FLOAT_MAX:
            largest = max(range(4), key=lambda i: (abs(ripples[i]), -i))
            return f"RippleRect ripple{largest} must keep the samples finite in single precision"
    if name == "PowerSineCosine":
        m, n, k, phase = args[3:]
        for param, e, sine in (("n", n, False), ("m", m, True)):
            smallest = smallest_size(phase, phase + k * math.pi, sine)
            if e < 0 and smallest > 0 and e * math.log(smallest) > math.log(FLOAT_MAX):
                return f"{name} {param} must keep the samples finite in single precision"
    if name == "GaussianXPower":
        w, m = args[1], args[3]
        sigma = w / 2.3548200450309493
        if m > 0 and sigma > 0:
            x = min(math.sqrt(m) * sigma, 3 * w)
            if m * math.log(x) - (x / sigma) ** 2 / 2 > math.log(FLOAT_MAX):
                return f"{name} m must keep the samples finite in single precision"
    return None


@pytest.mark.parametrize("cls, args", list(shape_cases()))
def test_shape_parameters(cls, args, wc, g):
    env = attempt(cls, *args)
    bad = [expected_refusal(cls, args, i) for i in range(len(args))]
    bad = [m for m in bad if m] or [
        m for m in [drag_slope_refusal(cls, args), sample_size_refusal(cls, args)] if m
    ]
    if isinstance(env, Exception):
        # Refused when built, with a ValueError that names the parameter.
        assert isinstance(env, ValueError) and bad and str(env).startswith(bad[0]), str(env)
        return
    assert not bad, f"{cls.__name__}{args} was accepted"
    check_decoded(attempt(ox.decode_envelope, env, wc))
    check_decoded(attempt(ox.decode_envelope, env, wc, -0.05, 0.05))
    assert isinstance(repr(env), str)
    env.start(), env.end()
    again = ox.deserialization(ox.serialization(env))
    assert ox.serialization(again) == ox.serialization(env)
    assert ox.serialization(env.copy()) == ox.serialization(env)
    # A refused decode leaves the cache usable.
    _, wave = ox.decode_envelope(g, wc)
    assert np.isfinite(wave).all()


@pytest.mark.parametrize(
    "cls, args",
    [
        pytest.param(ox.Gaussian, (0.0, None, 1.0), id="Gaussian-None"),
        pytest.param(ox.Triangle, (0.0, 0.01, 1.0, "yes"), id="Triangle-str-flag"),
        pytest.param(ox.Gaussian, (0.0, 0.01), id="Gaussian-missing"),
        pytest.param(ox.Gaussian, (0.0, 0.01, 1.0j), id="Gaussian-complex-amp"),
    ],
)
def test_shape_arguments_of_the_wrong_type(cls, args):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        cls(*args)


@pytest.mark.parametrize(
    "cls, args, error, message",
    [
        pytest.param(
            cls,
            (*args[:i], value, *args[i + 1 :]),
            ValueError,
            rf"^{name} \w+ must be a 32-bit integer \(got {value}\)\.$",
            id=f"{name}-arg{i}-{label}",
        )
        for name, (cls, args) in SHAPES.items()
        for i, arg in enumerate(args)
        if isinstance(arg, int) and not isinstance(arg, bool)
        for label, value in TOO_BIG_INTS.items()
    ]
    + [
        pytest.param(
            ox.Rect,
            ("0", 0.01, 1.0),
            TypeError,
            r"^Rect t0 must be a real number, not str\.$",
            id="Rect-str",
        ),
        pytest.param(
            ox.GaussianXPower,
            (0.0, 0.01, 1.0, 2.5),
            TypeError,
            r"^GaussianXPower m must be an integer, not float\.$",
            id="GaussianXPower-float-m",
        ),
    ],
)
def test_shape_numbers_they_cannot_take_are_refused_by_name(cls, args, error, message):
    with pytest.raises(error, match=message):
        cls(*args)


@pytest.mark.parametrize(
    "resolution, message",
    [
        (math.nan, "must be a finite number"),
        (math.inf, "must be a finite number"),
        (-math.inf, "must be positive"),
        (0.0, "must be positive"),
        (-1.0, "must be positive"),
        (1e-300, "is too small"),
        (5e-324, "is too small"),
    ],
    ids=["nan", "inf", "-inf", "zero", "negative", "tiny", "denormal"],
)
def test_cache_resolution_refused(resolution, message):
    with pytest.raises(ValueError, match=message):
        ox.WaveCache(resolution)


def test_a_start_whose_grid_remainder_has_no_quanta_count_is_refused(g):
    # Just below 0 on a grid of 1.2e250 the remainder is a whole step: 1.2e255 quanta.
    with pytest.raises(
        RuntimeError, match=r"^A start time \(-0\.03\) cannot be placed on the time"
    ):
        ox.decode_envelope(g, ox.WaveCache(1.2345678e250))


@pytest.mark.parametrize("resolution", [1e300, 1e18, 1e5], ids=["huge", "1e18", "1e5"])
def test_coarse_cache_gives_a_short_wave(resolution, g):
    check_decoded(attempt(ox.decode_envelope, g + (g >> 5.0), ox.WaveCache(resolution)))
    check_decoded(attempt(ox.decode_envelope, g, ox.WaveCache(resolution), -1.0, 1.0))


@pytest.mark.parametrize("label, value", BAD_FLOATS.items(), ids=list(BAD_FLOATS))
@pytest.mark.parametrize(
    "build",
    [
        pytest.param(lambda g, v: g >> v, id="shift"),
        pytest.param(lambda g, v: g * v, id="real_product"),
        pytest.param(lambda g, v: g * complex(v, v), id="complex_product"),
        pytest.param(lambda g, v: g + (g >> v), id="sum_with_shifted"),
        pytest.param(lambda g, v: ox.mix(g, v, 0.0, True), id="mix_df"),
        pytest.param(lambda g, v: ox.mix(g + (g >> 0.1), 1.0, v, False), id="mix_phase"),
        pytest.param(lambda g, v: ox.mix(g >> 0.5, v, v, False), id="mix_shifted"),
        pytest.param(lambda g, v: ox.align(g, [0.0, v]), id="align_dt"),
        pytest.param(lambda g, v: ox.align(g, [0.0, 0.1], [1.0, v]), id="align_real_amp"),
        pytest.param(
            lambda g, v: ox.align(g, [0.0, 0.1], np.array([1, v * 1j], np.complex64)),
            id="align_complex_amp",
        ),
        pytest.param(lambda g, v: ox.Custom(v, 0.01, np.ones(5)), id="custom_start"),
        pytest.param(lambda g, v: ox.Custom(0.0, v, np.ones(5)), id="custom_dt"),
        pytest.param(lambda g, v: ox.Custom(0.0, 0.01, np.array([1.0, v])), id="custom_sample"),
        pytest.param(lambda g, v: ox.Custom(0.0, 0.01, np.array([1.0, v * 1j])), id="custom_imag"),
    ],
)
def test_numbers_through_every_builder(build, label, value, g, wc):
    with np.errstate(over="ignore"):  # NumPy's own cast of 1e300 to float32
        env = attempt(build, g, value)
    if isinstance(env, Exception):
        return
    check_decoded(attempt(ox.decode_envelope, env, wc))
    state = pickle.dumps(env)
    assert ox.serialization(pickle.loads(state)) == ox.serialization(env)


@pytest.mark.parametrize("label, value", BAD_FLOATS.items(), ids=list(BAD_FLOATS))
@pytest.mark.parametrize("side", ["start", "end"])
def test_decode_window_bounds(side, label, value, g, wc):
    start, end = (value, 0.05) if side == "start" else (-0.05, value)
    check_decoded(attempt(ox.decode_envelope, g, wc, start, end))


@pytest.mark.parametrize("label, value", BAD_FLOATS.items(), ids=list(BAD_FLOATS))
@pytest.mark.parametrize("where", ["first_start", "first_end", "only_start", "only_end"])
def test_split_block_edges(where, label, value, g):
    env = g + ox.Rect(0.05, 0.01, 1.0)
    starts, ends = ([-0.1, 0.04], [0.04, 0.1]) if where.startswith("first") else ([-1.0], [1.0])
    if where.endswith("start"):
        starts[0] = value
    else:
        ends[0] = value
    blocks = attempt(ox.split, env, starts, ends)
    if not isinstance(blocks, Exception):
        assert len(blocks) == len(starts)


@pytest.mark.parametrize("label, value", BAD_FLOATS.items(), ids=list(BAD_FLOATS))
def test_constant_added_to_an_envelope(label, value, g):
    if value == 0.0:
        assert g + value is g
    else:
        with pytest.raises(ValueError, match="Cannot add a non-zero constant"):
            g + value


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda g: g + None, id="add_none"),
        pytest.param(lambda g: None + g, id="radd_none"),
        pytest.param(lambda g: g * None, id="mul_none"),
        pytest.param(lambda g: g * g, id="mul_envelope"),
        pytest.param(lambda g: g >> None, id="shift_none"),
        pytest.param(lambda g: g >> 1j, id="shift_complex"),
        pytest.param(lambda g: g + "x", id="add_str"),
        pytest.param(lambda g: ox.decode_envelope(None, ox.WaveCache(RES)), id="decode_none"),
        pytest.param(lambda g: ox.decode_envelope(g, None), id="decode_no_cache"),
        pytest.param(lambda g: ox.decode_envelope(g, ox.WaveCache(RES), None, 1.0), id="decode_w"),
        pytest.param(lambda g: ox.mix(None, 1.0, 0.0, True), id="mix_none"),
        pytest.param(lambda g: ox.mix(g, "1", 0.0, True), id="mix_str"),
        pytest.param(lambda g: ox.align(None, [0.0]), id="align_none"),
        pytest.param(lambda g: ox.align(g, "abc"), id="align_str"),
        pytest.param(lambda g: ox.align(g, [[0.0], [1.0, 2.0]]), id="align_ragged"),
        pytest.param(lambda g: ox.align(g, np.array(["a"])), id="align_str_array"),
        pytest.param(lambda g: ox.split(None, [0.0], [1.0]), id="split_none"),
        pytest.param(lambda g: ox.split(g, np.array([b"a"]), [1.0]), id="split_bytes_array"),
        pytest.param(lambda g: ox.serialization(None), id="serialization_none"),
        pytest.param(lambda g: ox.deserialization(None), id="deserialization_none"),
        pytest.param(lambda g: ox.deserialization("text"), id="deserialization_str"),
        pytest.param(lambda g: ox.Custom(0.0, 0.01, None), id="custom_none"),
        pytest.param(lambda g: ox.Custom(0.0, 0.01, [1.0, 2.0]), id="custom_list"),
        pytest.param(lambda g: ox.Custom(None, 0.01, np.ones(3)), id="custom_start_none"),
    ],
)
def test_wrong_types_raise_type_error(call, g):
    with pytest.raises(TypeError) as error:
        call(g)
    assert CLEAR.search(str(error.value)) or "unsupported operand" in str(error.value)


# Views of 2^40 elements that own a single one: a copy of them could never be
# made, so any attempt to take them whole must be refused up front.
ENORMOUS = np.broadcast_to(np.float64(0.0), (2**40,))
ENORMOUS32 = np.broadcast_to(np.float32(0.0), (2**40,))
ENORMOUS_C = np.broadcast_to(np.complex128(0.0), (2**40,))


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda g: ox.Custom(0.0, 0.01, np.zeros(0)), "must not be empty"),
        (lambda g: ox.Custom(0.0, 0.01, np.zeros((2, 2))), "must be a 1-D array"),
        (lambda g: ox.Custom(0.0, 0.01, np.array(1.0)), "must be a 1-D array"),
        (lambda g: ox.Custom(0.0, 0.01, np.zeros((0, 3))), "must be a 1-D array"),
        (lambda g: ox.Custom(0.0, 0.01, np.array(["a", "b"])), "must be a numeric 1-D array"),
        (lambda g: ox.Custom(0.0, 0.01, np.array([b"a"])), "must be a numeric 1-D array"),
        (lambda g: ox.Custom(0.0, 0.01, np.array([None, 1])), "must be a numeric 1-D array"),
        (lambda g: ox.Custom(0.0, 0.01, np.zeros(3, "M8[s]")), "must be a numeric 1-D array"),
        (lambda g: ox.Custom(0.0, 0.01, np.arange(10.0)[::2]), "c contiguous"),
        (lambda g: ox.Custom(0.0, 0.01, ENORMOUS), "c contiguous"),
        (lambda g: ox.Custom(0.0, 0.01, ENORMOUS32), "c contiguous"),
        (lambda g: ox.Custom(0.0, 0.01, ENORMOUS_C), "c contiguous"),
        (
            lambda g: (
                ox.Custom(0.0, 1e300, np.ones(3)).copy()
                and ox.decode_envelope(ox.Custom(0.0, 1e300, np.ones(3)), ox.WaveCache(RES))
            ),
            "needs more than 2\\^31 samples",
        ),
        (lambda g: ox.align(g, ENORMOUS), "c contiguous"),
        (lambda g: ox.align(g, [0.0], ENORMOUS32), "c contiguous"),
        (lambda g: ox.align(g, np.zeros((2, 3), order="F")), "c contiguous"),
        (lambda g: ox.align(g, [0.0, 1.0], [1.0]), "must have the same size"),
        (lambda g: ox.align(g, [0.0], np.zeros(0, np.complex64)), "must have the same size"),
        (lambda g: ox.decode_envelope(ox.align(g, []), ox.WaveCache(RES)), "has no children"),
        (lambda g: ox.align(g, []).start(), "has no children"),
        (lambda g: ox.decode_envelope(ox.align(g, []) * 2.0, ox.WaveCache(RES)), "no children"),
        (lambda g: ox.split(g, ENORMOUS, ENORMOUS), "c contiguous"),
        (lambda g: ox.split(g, [0.0], [1.0, 2.0]), "must have the same size"),
        (lambda g: ox.split(g, [], []), "not in any block"),
        (lambda g: ox.split(ox.align(g, []), [0.0], [1.0]), "has no children"),
        (lambda g: ox.split(g + g, np.zeros((2, 2), order="F"), np.ones(4)), "c contiguous"),
        (
            lambda g: ox.decode_envelope(g, ox.WaveCache(1e-5), -1e6, 1e6),
            "needs more than 2\\^31 samples",
        ),
        (
            lambda g: ox.decode_envelope(g + (g >> 1e6), ox.WaveCache(1e-5)),
            "needs more than 2\\^31 samples",
        ),
        (
            lambda g: ox.decode_envelope(ox.Gaussian(0.0, 1e4, 1.0), ox.WaveCache(1e-5)),
            "needs more than 2\\^31 samples",
        ),
        (
            lambda g: ox.decode_envelope(
                ox.mix(ox.Rect(0, 1e5, 1.0), 1.0, 0.0, True), ox.WaveCache(1e-5)
            ),
            "needs more than 2\\^31 samples",
        ),
        (lambda g: ox.decode_envelope(g, ox.WaveCache(RES), 0.01, -0.01), "Input end < input"),
        (lambda g: ox.deserialization(b""), "Serialized envelope is truncated"),
        (lambda g: ox.deserialization(b"\xff" * 100), "Serialized envelope claims"),
        (lambda g: ox.deserialization(ox.serialization(g)[:-1]), "Serialized envelope"),
        (lambda g: ox.Gaussian.__new__(ox.Gaussian).__setstate__(b"\x00"), "Serialized envelope"),
    ],
    ids=[
        "custom_empty",
        "custom_2d",
        "custom_0d",
        "custom_empty_2d",
        "custom_str",
        "custom_bytes",
        "custom_object",
        "custom_datetime",
        "custom_strided",
        "custom_enormous",
        "custom_enormous32",
        "custom_enormous_complex",
        "custom_huge_dt",
        "align_enormous",
        "align_enormous_amp",
        "align_fortran",
        "align_size_mismatch",
        "align_empty_amp",
        "align_empty_decode",
        "align_empty_start",
        "align_empty_scaled",
        "split_enormous",
        "split_size_mismatch",
        "split_no_blocks",
        "split_empty_sum_one_block",
        "split_fortran",
        "decode_enormous_window",
        "decode_far_apart_sum",
        "decode_enormous_leaf",
        "decode_enormous_carrier",
        "decode_reversed_window",
        "deserialize_empty",
        "deserialize_junk",
        "deserialize_truncated",
        "setstate_junk",
    ],
)
def test_refused_with_a_clear_message(call, message, g):
    with pytest.raises((RuntimeError, ValueError, TypeError)) as error:
        call(g)
    assert re.search(message, str(error.value))
    assert CLEAR.search(str(error.value)), str(error.value)


@pytest.mark.parametrize(
    "dtype",
    [np.float16, np.int8, np.uint64, np.bool_, np.longdouble, np.complex64, np.clongdouble],
)
def test_custom_numeric_dtypes_decode(dtype, wc):
    _, wave = ox.decode_envelope(ox.Custom(0.0, 0.01, np.ones(4, dtype=dtype)), wc)
    assert wave.dtype == (np.complex64 if np.dtype(dtype).kind == "c" else np.float32)
    np.testing.assert_array_equal(wave[:21], 1)


def test_none_as_an_array_is_refused(g):
    # NumPy would turn None into one NaN: a delay that no grid holds.
    with pytest.raises(TypeError, match=r"^align dt must be an array of numbers, not None\.$"):
        ox.align(g, None)
