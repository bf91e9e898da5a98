"""Pickles of protocol 5 hand the state of an envelope to a buffer_callback, out of band and
uncopied, or write it in band as the bytes of before; the state and the serialized bytes
are read back in place from any C-contiguous buffer of single bytes, and other layouts
are refused with errors that name the argument."""

import json
import mmap
import pickle
import pickletools
import random
import sys
from pathlib import Path

import numpy as np
import ondulix as ox
import pytest
from child import run_child

from examples import EXAMPLES, leaf

HERE = Path(__file__).parent
RES = 1e-3
STORED = json.loads((HERE / "data" / "pickles.json").read_text(encoding="utf-8"))

DT = np.array([0.0, 0.0125, -0.01, 0.03])
# Every example of every envelope class, and trains of pulses (kept as arrays).
OBJECTS = [
    (f"{name}_{i}", build)
    for name, builders in EXAMPLES.items()
    if name != "WaveCache"
    for i, build in enumerate(builders)
] + [
    ("train", lambda: ox.align(leaf(), DT)),
    ("train_real", lambda: ox.align(leaf(), DT, np.array([0.5, -2.0, 3.0, 1.0], np.float32))),
    (
        "train_complex",
        lambda: ox.align(
            ox.GaussianDRAG(0.0, 0.01, 1.0, 0.5, 20.0, 0.3),
            DT,
            np.array([0.5j, -2.0, 3.0, 1 + 1j], np.complex64),
        ),
    ),
    ("train_two_leaves", lambda: ox.align(leaf() + ox.Rect(0.0, 0.01, 1.0) * 2.0, DT)),
]
IDS = [name for name, _ in OBJECTS]
BUILDERS = [build for _, build in OBJECTS]

# The C pickler and the pure-Python one.
PICKLERS = {"C": (pickle.dumps, pickle.loads), "python": (pickle._dumps, pickle._loads)}


def long_train(pulses=2000):
    """A train whose state is long enough for the reader to run without the lock."""
    return ox.align(ox.GaussianDRAG(0.0, 0.02, 1.0, 0.5, 0.01, 0.0), np.arange(pulses) * 0.1)


def assert_same(back, env):
    assert back is not env
    assert type(back) is type(env)
    assert back.equals(env)
    assert ox.serialization(back) == ox.serialization(env)
    t0, w0 = ox.decode_envelope(env, ox.WaveCache(RES))
    t1, w1 = ox.decode_envelope(back, ox.WaveCache(RES))
    assert t1 == t0
    assert w1.dtype == w0.dtype
    np.testing.assert_array_equal(w1, w0)


def out_of_band(obj, dumps=pickle.dumps):
    buffers = []
    data = dumps(obj, protocol=5, buffer_callback=buffers.append)
    return data, buffers


def opcodes(data):
    return [op.name for op, _, _ in pickletools.genops(data)]


@pytest.mark.parametrize("pickler", PICKLERS.values(), ids=list(PICKLERS))
@pytest.mark.parametrize("build", BUILDERS, ids=IDS)
def test_protocol_5_round_trip_in_band_and_out_of_band(build, pickler):
    dumps, loads = pickler
    env = build()
    assert_same(loads(dumps(env, protocol=5)), env)
    data, buffers = out_of_band(env, dumps)
    assert len(buffers) == 1
    assert bytes(buffers[0]) == env.__getstate__()
    assert_same(loads(data, buffers=buffers), env)


def test_out_of_band_pickle_holds_only_references_to_its_buffers():
    env = long_train(10**4)
    state = env.__getstate__()
    calls = []
    data = pickle.dumps(env, protocol=5, buffer_callback=lambda b: calls.append(b))
    assert len(calls) == 1
    assert isinstance(calls[0], pickle.PickleBuffer)
    # The bytes themselves, read-only, not a copy of them.
    with calls[0].raw() as view:
        assert view.readonly
        assert view.nbytes == len(state)
    assert len(data) < 100 < len(state)
    names = opcodes(data)
    assert names.count("NEXT_BUFFER") == 1
    assert names.count("READONLY_BUFFER") == 1
    assert not [n for n in names if "BYTES" in n]
    assert_same(pickle.loads(data, buffers=calls), env)


def test_every_state_of_a_pickled_structure_is_its_own_buffer():
    g = leaf()
    first, second = g + g, g >> 0.01
    data, buffers = out_of_band({"a": [first, second], "b": first})
    # `first` once (the pickler's memo), `second` once.
    assert len(buffers) == 2
    back = pickle.loads(data, buffers=buffers)
    assert back["a"][0] is back["b"]
    assert_same(back["a"][0], first)
    assert_same(back["a"][1], second)
    with pytest.raises(pickle.UnpicklingError):
        pickle.loads(data, buffers=buffers[:1])


@pytest.mark.parametrize("pickler", PICKLERS.values(), ids=list(PICKLERS))
@pytest.mark.parametrize("name", sorted(STORED))
def test_in_band_pickles_are_the_stored_bytes(name, pickler):
    dumps, _ = pickler
    build = dict(OBJECTS)[f"{name}_0"]
    for protocol in range(2, 6):
        assert dumps(build(), protocol=protocol) == bytes.fromhex(STORED[name][str(protocol)])
    # A callback that keeps a buffer in band has it written as the bytes of before.
    kept = dumps(build(), protocol=5, buffer_callback=lambda b: True)
    assert kept == bytes.fromhex(STORED[name]["5"])


@pytest.mark.parametrize("protocol", range(5))
def test_earlier_protocols_write_the_state_as_bytes(protocol):
    env = long_train(10)
    # Protocols 0 and 1 have no opcodes for bytes: the state travels as text.
    names = opcodes(pickle.dumps(env, protocol=protocol))
    assert "NEXT_BUFFER" not in names
    assert bool([n for n in names if "BYTES" in n]) == (protocol >= 3)
    assert_same(pickle.loads(pickle.dumps(env, protocol=protocol)), env)


def anonymous_mmap(data):
    m = mmap.mmap(-1, len(data))
    m.write(data)
    return m


# Buffers of the serialized bytes, each its own copy.
BUFFERS = {
    "bytes": bytes,
    "bytearray": bytearray,
    "memoryview": lambda s: memoryview(bytearray(s)),
    "read-only memoryview": lambda s: memoryview(s),
    "memoryview at an odd offset": lambda s: memoryview(b"\x00" + s + b"\xff")[1:-1],
    "memoryview of chars": lambda s: memoryview(s).cast("c"),
    "PickleBuffer": lambda s: pickle.PickleBuffer(bytearray(s)),
    "numpy uint8": lambda s: np.frombuffer(s, np.uint8).copy(),
    "numpy int8": lambda s: np.frombuffer(s, np.int8).copy(),
    "numpy uint8 2-D": lambda s: np.frombuffer(s + bytes(-len(s) % 2), np.uint8).reshape(2, -1),
    "mmap": anonymous_mmap,
}
SIZES = {"short": leaf, "long": long_train}


def readers(cls):
    return {
        "deserialization": ox.deserialization,
        "__setstate__": lambda b: cls.__new__(cls).__setstate__(b),
    }


@pytest.mark.parametrize("make", BUFFERS.values(), ids=list(BUFFERS))
@pytest.mark.parametrize("build", SIZES.values(), ids=list(SIZES))
def test_any_contiguous_buffer_of_bytes_is_read(build, make):
    env = build()
    state = env.__getstate__()
    assert_same(ox.deserialization(make(state)), env)
    fresh = type(env).__new__(type(env))
    assert fresh.__setstate__(make(state)) is None
    assert_same(fresh, env)
    data, _ = out_of_band(env)
    assert_same(pickle.loads(data, buffers=[make(state)]), env)


@pytest.mark.parametrize("build", SIZES.values(), ids=list(SIZES))
def test_the_view_of_the_buffer_is_released_after_reading_or_refusing(build):
    env = build()
    state = env.__getstate__()
    for data in (state, state[:-1]):
        for read in readers(type(env)).values():
            grown = bytearray(data)
            mapped = anonymous_mmap(data)
            for buffer in (grown, mapped):
                try:
                    read(buffer)
                except RuntimeError:
                    assert len(data) < len(state)
            # Both refuse to change while a view of them is held.
            grown.extend(b"\x00")
            mapped.close()


def bad_layouts(state):
    """(buffer, error type, what the message says was given) of layouts that are refused."""
    even = state + bytes(-len(state) % 8)
    return [
        (np.frombuffer(state * 2, np.uint8)[::2], ValueError, "a buffer that is not C-contiguous"),
        (
            np.frombuffer(even * 2, np.uint8).reshape(2, -1).T,
            ValueError,
            "a buffer that is not C-contiguous",
        ),
        (np.frombuffer(even, np.float64), TypeError, "a buffer of items of format 'd'"),
        (memoryview(even).cast("i"), TypeError, "a buffer of items of format 'i'"),
        (np.frombuffer(state, np.bool_), TypeError, "a buffer of items of format '?'"),
    ]


def expected_refusal(name, given):
    return f"{name} must be a C-contiguous buffer of bytes; got {given}."


@pytest.mark.parametrize("index", range(5))
def test_other_layouts_are_refused_naming_the_argument(index):
    env = ox.Gaussian(0.0, 0.01, 1.0)
    state = env.__getstate__()
    names = {"deserialization": "deserialization serialized", "__setstate__": "__setstate__ state"}
    for label, read in readers(ox.Gaussian).items():
        buffer, error, given = bad_layouts(state)[index]
        with pytest.raises(error) as info:
            read(buffer)
        assert str(info.value) == expected_refusal(names[label], given)
    # Unpickling hands the buffer to __setstate__ as it is, or as a read-only view of it.
    data, _ = out_of_band(env)
    buffer, error, given = bad_layouts(state)[index]
    with pytest.raises(error) as info:
        pickle.loads(data, buffers=[buffer])
    assert str(info.value) == expected_refusal("__setstate__ state", given)


@pytest.mark.parametrize("bad", [None, "text", [0], 3], ids=["None", "str", "list", "int"])
def test_objects_without_a_buffer_are_refused(bad):
    for read in readers(ox.Gaussian).values():
        with pytest.raises(TypeError, match="incompatible function arguments"):
            read(bad)


def outcome(buffer):
    """The bytes of the tree read from `buffer`, or the error's text."""
    try:
        return ox.serialization(ox.deserialization(buffer))
    except RuntimeError as error:
        return "error " + str(error)


def fuzz(count=10000):
    """Mutated serializations read from bytes and from views of other buffers, the view at
    an odd offset between bytes that differ from one view to the next: each reads as its
    bytes do. Run in a child process by the test below."""
    sys.path.insert(0, str(HERE.parent / "fuzz"))
    import make_seeds

    seeds = [ox.serialization(env) for _, env in make_seeds.envelopes()]
    seeds += [data for _, data in make_seeds.handmade()]
    rng = random.Random(20270104)

    def mutated(data):
        data = bytearray(data)
        for _ in range(rng.randint(1, 4)):
            action = rng.choice(["flip", "byte", "cut", "insert", "repeat"])
            at = rng.randrange(len(data) + 1)
            if action == "flip" and at < len(data):
                data[at] ^= 1 << rng.randrange(8)
            elif action == "byte" and at < len(data):
                data[at] = rng.choice([0, 1, 14, 0x7F, 0xFF, rng.randrange(256)])
            elif action == "cut":
                del data[at : at + rng.randint(1, 16)]
            elif action == "insert":
                data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 9)))
            elif action == "repeat":
                data[at:at] = data[at : at + rng.randint(1, 32)]
        return bytes(data)

    for _ in range(count):
        data = mutated(rng.choice(seeds))
        expected = outcome(data)
        for pad in (b"\x00", b"\xff"):
            padded = bytearray(pad * 3 + data + pad * 5)
            assert outcome(memoryview(padded)[3 : 3 + len(data)]) == expected
        assert outcome(memoryview(data).toreadonly()) == expected
        assert outcome(np.frombuffer(data, np.uint8)) == expected
    print("fuzzed")


def test_mutated_bytes_read_the_same_from_any_buffer():
    assert "fuzzed" in run_child("import test_pickle_buffers as t; t.fuzz()", timeout=600)
