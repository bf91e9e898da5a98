"""Custom envelopes: the content digest, resampling, and the NumPy factory's checks."""

import hashlib
import struct

import numpy as np
import ondulix
import pytest


def content_digest(dt, data):
    """SHA-256 of dt, the data kind, the count and the samples as stored."""
    is_complex = np.iscomplexobj(data)
    stored = np.asarray(data, dtype="<c8" if is_complex else "<f4")
    message = struct.pack("<dBQ", dt, int(is_complex), len(stored)) + stored.tobytes()
    return hashlib.sha256(message).hexdigest()


# ---- digest and name ------------------------------------------------------

DATA = [
    pytest.param(np.array([1.0, -2.5, 3.25], dtype=np.float32), id="float32"),
    pytest.param(np.array([0.1, 1e-3, -7.0]), id="float64-rounded"),
    pytest.param(np.array([1 + 2j, -0.5j, 3], dtype=np.complex64), id="complex64"),
    pytest.param(np.array([0.1 + 0.2j, -1e-3j]), id="complex128-rounded"),
    pytest.param(np.array([True, False, True]), id="bool"),
    pytest.param(np.array([-3, 0, 1 << 40], dtype=np.int64), id="int64"),
    pytest.param(np.array([7, 65535], dtype=np.uint16), id="uint16"),
    pytest.param(np.array([0.5, 2.0], dtype=np.float16), id="float16"),
    pytest.param(np.array([0.1, 2.0], dtype=">f8"), id="float64-big-endian"),
    pytest.param(np.array([0.1, 2.0], dtype=np.longdouble), id="longdouble"),
    pytest.param(np.array([0.1 + 1j, 2.0], dtype=">c16"), id="complex128-big-endian"),
    pytest.param(np.array([0.1 + 1j, 2.0], dtype=np.clongdouble), id="clongdouble"),
]


@pytest.mark.parametrize("data", DATA)
def test_digest_names_the_content(data):
    env = ondulix.Custom(1.5, 0.25, data)
    digest = content_digest(0.25, data)
    assert repr(env) == "Custom_" + digest
    assert len(repr(env)) == 71
    assert env.is_complex() == np.iscomplexobj(data)
    assert (env.start(), env.end()) == (1.5, len(data) * 0.25 + 1.5)


def test_digest_ignores_start_and_the_input_type():
    values = [1.0, 2.0, -0.5]
    as32 = ondulix.Custom(0.0, 0.5, np.array(values, dtype=np.float32))
    as64 = ondulix.Custom(9.0, 0.5, np.array(values, dtype=np.float64))
    as_complex = ondulix.Custom(0.0, 0.5, np.array(values, dtype=np.complex64))
    assert repr(as32) == repr(as64)
    assert repr(as_complex) != repr(as32) and as_complex.is_complex()
    # The digest also names the block: equal data at another start reuses it.
    wc = ondulix.WaveCache(0.5)
    ondulix.decode_envelope(as32, wc)
    ondulix.decode_envelope(as64, wc)
    assert repr(wc).count("      [") == 1
    assert repr(ondulix.Custom(0.0, 0.25, np.array(values))) != repr(as32)  # dt counts


def test_feature_is_the_digest_in_little_endian_words():
    env = ondulix.Custom(0.0, 1.0, np.array([4.0, 5.0]))
    words = struct.unpack("<4q", bytes.fromhex(repr(env)[len("Custom_") :]))
    wc = ondulix.WaveCache(1.0)
    ondulix.decode_envelope(env, wc)
    assert "[" + "".join(f"{w} " for w in words) + "]" in repr(wc)


def test_copy_keeps_the_digest():
    env = ondulix.Custom(2.0, 1.0, np.array([1.0, 2.0]))
    copy = env.copy()
    assert copy is not env and repr(copy) == repr(env)
    assert type(copy) is ondulix.Custom


# ---- resampling -----------------------------------------------------------


def test_linear_interpolation_example():
    env = ondulix.Custom(0.0, 1.0, np.array([1.0, 2.0, 3.0]))
    t, wave = ondulix.decode_envelope(env, ondulix.WaveCache(0.5))
    assert t == 0.0
    # At the last data sample its value, after it (up to end 3.0) 0.
    np.testing.assert_array_equal(wave, [1, 1.5, 2, 2.5, 3, 0, 0, 0])


RESAMPLE_CASES = [
    pytest.param(0.0, 0.3, 0.1, id="on-grid"),
    pytest.param(0.37, 0.3, 0.1, id="sub-sample-offset"),
    pytest.param(-2.04, 0.7, 0.25, id="negative-start"),
    pytest.param(1.0, 0.05, 0.2, id="coarser-grid"),
]


@pytest.mark.parametrize("complex_data", [False, True], ids=["real", "complex"])
@pytest.mark.parametrize(("start", "dt", "res"), RESAMPLE_CASES)
def test_resampling_matches_linear_interpolation(sample_leaf, start, dt, res, complex_data):
    rng = np.random.default_rng(7)
    data = rng.normal(size=23)
    if complex_data:
        data = data + 1j * rng.normal(size=23)
    env = ondulix.Custom(start, dt, data)
    x, wave = sample_leaf(env, res)
    stored = data.astype(np.complex64 if complex_data else np.float32)
    u = x / dt  # position in data intervals
    grid = np.arange(len(stored))
    # A grid time within rounding of the last data sample's time is on it.
    u[np.isclose(u, grid[-1], rtol=0, atol=1e-9)] = grid[-1]
    expected = np.interp(u, grid, stored.real, left=0, right=0)
    if complex_data:
        expected = expected + 1j * np.interp(u, grid, stored.imag, left=0, right=0)
    np.testing.assert_allclose(wave, expected, rtol=0, atol=1e-6)


def test_single_sample_holds_only_at_its_time(sample_leaf):
    _, wave = sample_leaf(ondulix.Custom(2.0, 1.0, np.array([4.0])), 0.5)
    np.testing.assert_array_equal(wave, [4, 0, 0, 0])


# ---- factory errors -------------------------------------------------------

NOT_CONTIGUOUS = "NDArray must be c contiguous. Warp the NDArray with np.ascontiguousarray"

FACTORY_ERRORS = [
    pytest.param(np.ones((2, 3)), 1.0, "Custom envelope data must be a 1-D array.", id="2-d"),
    pytest.param(np.array(1.0), 1.0, "Custom envelope data must be a 1-D array.", id="0-d"),
    pytest.param(np.ones((0, 3)), 0.0, "Custom envelope data must be a 1-D array.", id="2-d-first"),
    pytest.param(np.array([]), 1.0, "Custom envelope data must not be empty.", id="empty"),
    pytest.param(np.array([]), -1.0, "Custom envelope data must not be empty.", id="empty-first"),
    pytest.param(np.ones(3), 0.0, "Custom envelope dt must be positive.", id="dt-zero"),
    pytest.param(np.ones(3), -1.0, "Custom envelope dt must be positive.", id="dt-negative"),
    pytest.param(np.ones(3), float("nan"), "Custom envelope dt must be positive.", id="dt-nan"),
    pytest.param(np.ones(3), float("inf"), "Custom envelope dt must be positive.", id="dt-inf"),
    pytest.param(np.ones(3), -float("inf"), "Custom envelope dt must be positive.", id="dt-ninf"),
    pytest.param(
        np.array(["a", "b"]), 0.0, "Custom envelope dt must be positive.", id="dt-before-type"
    ),
    pytest.param(
        np.array(["a", "b"]), 1.0, "Custom envelope data must be a numeric 1-D array.", id="str"
    ),
    pytest.param(
        np.array([1.0, None], dtype=object),
        1.0,
        "Custom envelope data must be a numeric 1-D array.",
        id="object",
    ),
    pytest.param(
        np.array(["2024-01-01"], dtype="datetime64[D]"),
        1.0,
        "Custom envelope data must be a numeric 1-D array.",
        id="datetime",
    ),
    pytest.param(np.arange(8.0)[::2], 1.0, NOT_CONTIGUOUS, id="strided-float64"),
    pytest.param(np.arange(8, dtype=np.float32)[::2], 1.0, NOT_CONTIGUOUS, id="strided-float32"),
    pytest.param(np.ones(8, np.complex64)[::2], 1.0, NOT_CONTIGUOUS, id="strided-complex64"),
    pytest.param(np.ones(8, np.complex128)[::-1], 1.0, NOT_CONTIGUOUS, id="reversed-complex128"),
]


@pytest.mark.parametrize(("data", "dt", "message"), FACTORY_ERRORS)
def test_factory_errors(data, dt, message):
    with pytest.raises(RuntimeError) as err:
        ondulix.Custom(0.0, dt, data)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "data",
    [
        pytest.param(np.arange(8, dtype=np.int32)[::2], id="int32"),
        pytest.param(np.arange(8, dtype=">f4")[::2], id="float32-big-endian"),
    ],
)
def test_strided_views_that_need_a_cast_are_accepted(data):
    env = ondulix.Custom(0.0, 1.0, data)
    assert repr(env) == "Custom_" + content_digest(1.0, np.ascontiguousarray(data))


@pytest.mark.parametrize(
    "data", [[1.0, 2.0], (1.0,), None, 3.0], ids=["list", "tuple", "None", "float"]
)
def test_factory_takes_only_numpy_arrays(data):
    with pytest.raises(TypeError):
        ondulix.Custom(0.0, 1.0, data)


def test_custom_binding():
    assert ondulix.Custom.__doc__ == "Custom envelope from arbitrary waveform data."
    assert (
        "Custom envelope from arbitrary waveform.\nParameters:\nstart is the start time, dt is "
        "the sample interval of the input data, and data is a 1-D numeric array "
        "(float32/float64/complex64/complex128 and other integer or boolean dtypes are accepted "
        "via promotion)." in ondulix.Custom.__init__.__doc__
    )
    assert issubclass(ondulix.Custom, ondulix.Envelope)
    env = ondulix.Custom(start=1.0, dt=0.5, data=np.ones(2))
    assert env.start() == 1.0
