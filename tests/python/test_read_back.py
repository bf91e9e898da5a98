"""Reading parameters back: every constructor argument under its name with its stored
type, the children of composites as the same Python objects, Custom's samples as a
read-only view, and describe() beside the unchanged repr."""

import hashlib
import struct
import subprocess
import sys

import numpy as np
import ondulix as ox
import pytest

from examples import LEAF_ARGUMENTS


def f32(x):
    """What a single-precision member holds, as Python reads it back."""
    return float(np.float32(x))


# (id, constructor, arguments by name): each argument must read back under its name.
LEAVES = [
    (f"{name}-{i}", getattr(ox, name), kwargs)
    for name, examples in LEAF_ARGUMENTS.items()
    for i, kwargs in enumerate(examples)
]


@pytest.mark.parametrize(("cls", "args"), [c[1:] for c in LEAVES], ids=[c[0] for c in LEAVES])
def test_every_leaf_reads_back_its_constructor_arguments(cls, args):
    env = cls(**args)
    for name, given in args.items():
        got = getattr(env, name)
        expected = f32(given) if name == "amp" else given
        assert type(got) is type(expected), name
        assert got == expected, name


@pytest.mark.parametrize("cls", [c[1] for c in LEAVES], ids=[c[0] for c in LEAVES])
def test_parameters_are_read_only(cls):
    env = cls(**dict(next(c[2] for c in LEAVES if c[1] is cls)))
    with pytest.raises(AttributeError):
        env.t0 = 1.0
    assert repr(env) == cls.__name__


@pytest.mark.parametrize(
    ("data", "dtype"),
    [
        (np.array([0.0, 0.5, 1.0, 0.25]), np.float32),
        (np.array([1, 2, 3], dtype=np.int16), np.float32),
        (np.array([1 + 1j, -2j, 0.5], dtype=np.complex128), np.complex64),
    ],
    ids=["float64", "int16", "complex128"],
)
def test_custom_reads_back_start_dt_and_its_stored_samples(data, dtype):
    env = ox.Custom(start=0.25, dt=1e-3, data=data)
    assert (env.t_start, env.dt) == (0.25, 1e-3)
    assert env.t_start == env.start()
    samples = env.data
    assert samples.dtype == dtype
    np.testing.assert_array_equal(samples, data.astype(dtype))
    assert not samples.flags.writeable
    with pytest.raises(ValueError):
        samples[0] = 7
    with pytest.raises(ValueError):
        samples.setflags(write=True)
    # The view is of the envelope's own samples, and outlives the envelope.
    assert np.shares_memory(samples, env.data)
    del env
    np.testing.assert_array_equal(samples, data.astype(dtype))


def test_composites_hand_out_their_children_as_the_same_objects():
    g = ox.Gaussian(0.02, 0.005, 0.5)
    shift = g >> 0.0125
    assert isinstance(shift, ox.EnvShift)
    assert shift.env is g and shift.dt == 0.0125
    real = (g * 0.3) >> 0.01
    assert isinstance(real, ox.RealEnvProd)
    assert real.amp == f32(0.3) and type(real.amp) is float
    assert isinstance(real.env, ox.EnvShift) and real.env.env is g
    turned = g * (0.5 - 0.1j)
    assert isinstance(turned, ox.COMPLEXEnvProd)
    assert turned.amp == complex(f32(0.5), f32(-0.1)) and type(turned.amp) is complex
    assert turned.env is g


@pytest.mark.parametrize("dynamical", [True, False])
def test_mix_reads_back_its_envelope_and_carrier(dynamical):
    g = ox.Gaussian(0.02, 0.005, 0.5)
    mixed = ox.mix(g >> 0.003, 40.0, 0.3, dynamical)
    assert isinstance(mixed, ox.EnvMix)
    assert isinstance(mixed.env, ox.EnvShift) and mixed.env.env is g
    carrier = mixed.carrier
    assert type(carrier) is ox.MixExp
    assert (carrier.df, carrier.phase, carrier.dynamical) == (40.0, 0.3, dynamical)
    assert (carrier.start(), carrier.end()) == (mixed.start(), mixed.end())


def test_a_sum_is_a_tuple_of_its_children_in_order():
    g = ox.Gaussian(0.02, 0.005, 0.5)
    r = ox.Rect(0.0, 0.01, 1.0)
    s = g + r + g
    assert type(s.envs) is tuple
    assert len(s) == 3
    assert s.envs[0] is g and s.envs[1] is r and s.envs[2] is g
    s += r >> 1.0
    assert len(s) == 4 and s.envs[3].env is r


G = "Gaussian(t0=0.02, w=0.005, amp=0.5)"
# The digest that names nine complex zeros 1e-3 apart: dt, the complex flag, the count.
ZEROS = "Custom_" + hashlib.sha256(struct.pack("<dBQ", 1e-3, 1, 9) + bytes(72)).hexdigest()
# (id, builder, the line describe() returns, the repr it keeps)
DESCRIBED = [
    ("Gaussian", lambda: ox.Gaussian(0.02, 0.005, 0.5), G, "Gaussian"),
    ("amp-as-single", lambda: ox.Rect(0.0, 1.0, 0.1), "Rect(t0=0.0, tlen=1.0, amp=0.1)", "Rect"),
    (
        "GaussianDRAG",
        lambda: ox.GaussianDRAG(0.5, 0.125, 1.0, 0.7, 20.0, -0.3),
        "GaussianDRAG(t0=0.5, w=0.125, amp=1.0, coef=0.7, df=20.0, phase=-0.3)",
        "GaussianDRAG",
    ),
    (
        "Triangle",
        lambda: ox.Triangle(0.0, 0.2, 0.5, False),
        "Triangle(t0=0.0, tlen=0.2, amp=0.5, fall=False)",
        "Triangle",
    ),
    (
        "PowerSineCosine",
        lambda: ox.PowerSineCosine(0.0, 1e-5, 1.0, 2, 3, 1.0, 0.1),
        "PowerSineCosine(t0=0.0, tlen=1e-05, amp=1.0, m=2, n=3, k=1.0, phase=0.1)",
        "PowerSineCosine",
    ),
    (
        "Custom",
        lambda: ox.Custom(0.25, 1e-3, np.zeros(9, dtype=np.complex64)),
        "Custom(t_start=0.25, dt=0.001, data=complex64[9])",
        ZEROS,
    ),
    (
        "EnvShift",
        lambda: ox.Gaussian(0.02, 0.005, 0.5) >> 0.01,
        f"EnvShift(env={G}, dt=0.01)",
        "EnvShift(Gaussian)",
    ),
    (
        "RealEnvProd",
        lambda: (ox.Gaussian(0.02, 0.005, 0.5) >> 0.01) * 2,
        f"RealEnvProd(env=EnvShift(env={G}, dt=0.01), amp=2.0)",
        "EnvProd(EnvShift(Gaussian))",
    ),
    (
        "COMPLEXEnvProd",
        lambda: ox.Gaussian(0.02, 0.005, 0.5) * (0.5 - 0.25j),
        f"COMPLEXEnvProd(env={G}, amp=(0.5-0.25j))",
        "EnvProd(Gaussian)",
    ),
    (
        "EnvMix",
        lambda: ox.mix(ox.Gaussian(0.02, 0.005, 0.5), 40.0, 0.3, True),
        f"EnvMix(env={G}, carrier=MixExp(df=40.0, phase=0.3, dynamical=True))",
        "EnvMix(Gaussian)",
    ),
    (
        "EnvSum",
        lambda: ox.Gaussian(0.02, 0.005, 0.5) + ox.Rect(0.0, 0.01, 1.0),
        f"EnvSum({G}, Rect(t0=0.0, tlen=0.01, amp=1.0))",
        "EnvSum(Gaussian, Rect)",
    ),
]


@pytest.mark.parametrize(
    ("build", "line", "text"), [c[1:] for c in DESCRIBED], ids=[c[0] for c in DESCRIBED]
)
def test_describe_gives_one_line_with_the_parameters_and_repr_stays(build, line, text):
    env = build()
    assert env.describe() == line
    assert repr(env) == text


def test_an_instance_without_a_node_is_refused_not_read():
    # Made by __new__ alone, it holds no node; reading one must raise, not crash.
    script = """
import ondulix as ox
for cls, name in [(ox.Gaussian, "t0"), (ox.Custom, "data"), (ox.EnvSum, "envs"),
                  (ox.EnvMix, "carrier"), (ox.RealEnvProd, "amp"), (ox.Rect, "describe")]:
    try:
        value = getattr(cls.__new__(cls), name)
        value() if callable(value) else None
    except TypeError as error:
        assert f"ondulix.{cls.__name__} object is not initialised" in str(error), error
    else:
        raise SystemExit(f"{cls.__name__}.{name} read an instance that holds nothing")
try:
    len(ox.EnvSum.__new__(ox.EnvSum))
except TypeError:
    pass
else:
    raise SystemExit("len() read a sum that holds nothing")
print("refused")
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "refused"
