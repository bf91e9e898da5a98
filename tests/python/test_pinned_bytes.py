"""Serialized bytes and pickles of a fixed set of trees stay byte for byte what
they were, and read back as the same trees."""

import hashlib
import json
import pickle
from pathlib import Path

import ondulix as ox
import pytest
from byte_trees import PROTOCOLS, trees

PINNED = json.loads((Path(__file__).parent / "data" / "pinned_bytes.json").read_text())
TREES = trees()


def digest(data):
    return {"n": len(data), "sha256": hashlib.sha256(data).hexdigest()}


def test_the_pinned_set_is_the_tree_set():
    assert sorted(PINNED) == sorted(TREES)


@pytest.mark.parametrize("name", sorted(TREES))
def test_bytes_and_pickles_are_unchanged(name):
    env, pinned = TREES[name], PINNED[name]
    data = ox.serialization(env)
    assert digest(data) == pinned["bytes"]
    for protocol in PROTOCOLS:
        assert digest(pickle.dumps(env, protocol=protocol)) == pinned[f"pickle{protocol}"]
    back = ox.deserialization(data)
    assert type(back).__name__ == pinned["class"]
    assert digest(repr(back).encode()) == pinned["read-back-repr"]
    assert ox.serialization(back) == data
    unpickled = pickle.loads(pickle.dumps(env))
    assert type(unpickled) is type(env)
    assert ox.serialization(unpickled) == data
