"""Pickling every envelope class: the state is the serialized tree, the class
is checked on loading, and nodes shared inside one state stay shared."""

import json
import pickle
import struct
from pathlib import Path

import numpy as np
import ondulix as ox
import pytest

from examples import ENVELOPES, FIRST_FREE_TAG, leaf

RES = 1e-3

# One instance of every concrete class (examples.py; its completeness is tested there).
BUILDERS = [b for _, b in ENVELOPES]
IDS = [name for name, _ in ENVELOPES]


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize("build", BUILDERS, ids=IDS)
def test_round_trip_keeps_class_text_span_and_samples(build, protocol):
    env = build()
    back = pickle.loads(pickle.dumps(env, protocol=protocol))
    assert back is not env
    assert type(back) is type(env)
    assert type(back).__name__ == IDS[BUILDERS.index(build)]
    assert repr(back) == repr(env)
    assert (back.start(), back.end(), back.is_complex()) == (
        env.start(),
        env.end(),
        env.is_complex(),
    )
    t0, w0 = ox.decode_envelope(env, ox.WaveCache(RES))
    t1, w1 = ox.decode_envelope(back, ox.WaveCache(RES))
    assert t1 == t0
    assert w1.dtype == w0.dtype
    np.testing.assert_array_equal(w1, w0)


# Written by data/make_pickles.py before protocols 0 and 1 were supported, for the classes
# there were then; a class added since has no stored bytes.
STORED = json.loads((Path(__file__).parent / "data" / "pickles.json").read_text(encoding="utf-8"))


def test_every_stored_class_has_its_example():
    assert set(STORED) <= set(IDS)
    assert len(STORED) == 16


@pytest.mark.parametrize("protocol", range(2, 6))
@pytest.mark.parametrize("name", [n for n in IDS if n in STORED])
def test_pickles_from_protocol_2_on_are_the_stored_bytes(name, protocol):
    build = BUILDERS[IDS.index(name)]
    stored = bytes.fromhex(STORED[name][str(protocol)])
    assert pickle.dumps(build(), protocol=protocol) == stored
    assert ox.serialization(pickle.loads(stored)) == ox.serialization(build())


@pytest.mark.parametrize("build", BUILDERS, ids=IDS)
def test_state_is_the_serialization(build):
    env = build()
    state = env.__getstate__()
    assert type(state) is bytes
    assert state == ox.serialization(env)


def test_shared_node_stays_shared_within_one_state():
    g = leaf()
    s = g + g
    back = pickle.loads(pickle.dumps(s))
    # One leaf record referred to twice, as before pickling.
    assert ox.serialization(back) == ox.serialization(s)
    assert struct.unpack_from("<Q", ox.serialization(back))[0] == 2


def test_separate_states_share_nothing():
    g = leaf()
    first, second = pickle.loads(pickle.dumps([g + g, g >> 0.01]))
    # Together they name three distinct nodes below the new sum if they share
    # their leaf, four if not.
    assert struct.unpack_from("<Q", ox.serialization(first + second))[0] == 4
    assert struct.unpack_from("<Q", ox.serialization((g + g) + (g >> 0.01)))[0] == 3


def test_deserialization_returns_a_new_tree_of_the_same_class():
    env = (leaf() * 2.0) >> 0.01
    back = ox.deserialization(ox.serialization(env))
    assert type(back) is ox.RealEnvProd
    assert back is not env
    assert repr(back) == repr(env)


def test_custom_samples_keep_every_bit():
    # -0, the smallest normal, a denormal, -FLT_MAX, 1 and FLT_MAX (NaN and
    # infinity are refused when the envelope is built)
    bits = np.array([0x80000000, 0x00800000, 0x00000001, 0xFF7FFFFF, 0x3F800000, 0x7F7FFFFF])
    samples = bits.astype(np.uint32).view(np.float32).view(np.complex64)
    env = ox.Custom(0.0, 1e-3, samples)
    state = pickle.loads(pickle.dumps(env)).__getstate__()
    n = len(samples)
    assert struct.unpack_from("<BddBQ", state, 8) == (9, 0.0, 1e-3, 1, n)
    assert np.frombuffer(state, dtype="<u4", count=2 * n, offset=8 + 26).tolist() == bits.tolist()


def pickled_as(env, class_name):
    """A pickle of `env` whose class reference names `class_name` instead."""
    data = pickle.dumps(env, protocol=2)
    # Protocol 2 names classes in newline-terminated text, without lengths.
    source = b"ondulix\n" + type(env).__name__.encode() + b"\n"
    assert data.count(source) == 1
    return data.replace(source, b"ondulix\n" + class_name.encode() + b"\n")


# (target class, an envelope of another class, expected-class text)
WRONG_CLASS = [
    ("RealEnvProd", lambda: leaf() * 1j, "EnvProd<REAL>"),
    ("COMPLEXEnvProd", lambda: leaf() * 2.0, "EnvProd<COMPLEX>"),
    ("Gaussian", lambda: ox.Rect(0.0, 1.0, 1.0), "Gaussian"),
    ("GaussianDRAG", lambda: ox.CosineDRAG(0.0, 1.0, 1.0, 0.0, 0.0, 0.0), "GaussianDRAG"),
    ("Custom", leaf, "Custom"),
    ("EnvShift", lambda: leaf() + leaf(), "EnvShift"),
    ("EnvSum", lambda: leaf() >> 1.0, "EnvSum"),
    ("EnvMix", lambda: leaf() * 1j, "EnvMix"),
]


@pytest.mark.parametrize(("target", "build", "text"), WRONG_CLASS, ids=[c[0] for c in WRONG_CLASS])
def test_state_of_another_class_is_refused(target, build, text):
    data = pickled_as(build(), target)
    with pytest.raises(RuntimeError) as info:
        pickle.loads(data)
    assert str(info.value) == "Pickle deserialization failed: expected " + text


def test_malformed_state_is_refused():
    fresh = ox.Gaussian.__new__(ox.Gaussian)
    with pytest.raises(RuntimeError, match="^Unknown envelope type\\.$"):
        fresh.__setstate__(b"\x01" + bytes(7) + bytes([FIRST_FREE_TAG]) + bytes(20))


def test_state_must_be_bytes():
    fresh = ox.Gaussian.__new__(ox.Gaussian)
    with pytest.raises(TypeError):
        fresh.__setstate__(ox.serialization(leaf()).decode("latin-1"))


def refusal(call):
    with pytest.raises(Exception) as info:
        call()
    return type(info.value), str(info.value)


def another_class_state(env):
    other = ox.Gaussian(0.0, 0.01, 1.0) if isinstance(env, ox.Rect) else ox.Rect(0.0, 0.01, 1.0)
    return ox.serialization(other)


BAD_STATES = {
    "garbage": lambda env: b"garbage",
    "empty": lambda env: b"",
    "str": lambda env: "text",
    "None": lambda env: None,
    "another_class": another_class_state,
    "truncated": lambda env: ox.serialization(env)[:-1],
}


@pytest.mark.parametrize("state", BAD_STATES.values(), ids=list(BAD_STATES))
@pytest.mark.parametrize("build", BUILDERS, ids=IDS)
def test_setstate_on_a_live_object_refuses_what_unpickling_refuses(build, state):
    env = build()
    before = ox.serialization(env)
    fresh = type(env).__new__(type(env))
    expected = refusal(lambda: fresh.__setstate__(state(env)))
    assert refusal(lambda: env.__setstate__(state(env))) == expected
    assert ox.serialization(env) == before


def test_setstate_on_a_live_object_leaves_it_as_it_was():
    env = leaf()
    before = ox.serialization(env)
    assert env.__setstate__(ox.serialization(ox.Gaussian(1.0, 2.0, 3.0))) is None
    assert ox.serialization(env) == before


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize(
    "obj",
    [ox.WaveCache(RES), ox.AbstractEnvelope.__new__(ox.AbstractEnvelope)],
    ids=["WaveCache", "AbstractEnvelope"],
)
def test_objects_without_a_pickling_pair_are_refused(obj, protocol):
    with pytest.raises(TypeError, match="cannot pickle"):
        pickle.dumps(obj, protocol=protocol)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize("build", BUILDERS, ids=IDS)
def test_uninitialised_instances_are_not_pickled(build, protocol):
    cls = type(build())
    with pytest.raises(TypeError, match=f"ondulix.{cls.__name__} object is not initialised"):
        pickle.dumps(cls.__new__(cls), protocol=protocol)


@pytest.mark.parametrize("cls", [ox.AbstractEnvelope, ox.Envelope], ids=lambda c: c.__name__)
def test_bases_have_no_pickling_pair(cls):
    assert "__setstate__" not in vars(cls)
    assert "__getstate__" not in vars(cls)
