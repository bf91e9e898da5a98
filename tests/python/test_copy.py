"""Copies of envelopes: equal trees by every way of copying, and the sharing
rules of copy(), seen in the node table of the serialized copy."""

import copy
import struct

import numpy as np
import ondulix as ox
import pytest

RES = 1e-3


def leaf():
    return ox.Gaussian(1.0, 2.0, 0.5)


def small():
    return ox.Gaussian(0.02, 0.005, 0.5)


TREES = [
    ("gaussian", small),
    ("drag_product", lambda: ox.GaussianDRAG(0.02, 0.01, 1.0, 0.5, 20.0, 0.1) * 2.0),
    ("complex_product", lambda: (small() * 2j) >> 0.01),
    ("custom", lambda: ox.Custom(0.0, 2e-3, np.array([1.0, -2.0, 0.5], dtype=np.float32))),
    ("sum", lambda: small() + (ox.Rect(0.0, 0.01, 1.0) * 0.5) + (small() >> 0.004)),
]


@pytest.mark.parametrize("build", [b for _, b in TREES], ids=[n for n, _ in TREES])
def test_copy_is_an_equal_new_tree(build, copy_fn):
    env = build()
    other = copy_fn(env)
    assert other is not env
    assert type(other) is type(env)
    assert repr(other) == repr(env)
    assert (other.start(), other.end()) == (env.start(), env.end())
    t0, w0 = ox.decode_envelope(env, ox.WaveCache(RES))
    t1, w1 = ox.decode_envelope(other, ox.WaveCache(RES))
    assert t1 == t0
    np.testing.assert_array_equal(w1, w0)


def count(n):
    return struct.pack("<Q", n)


def refs(*positions):
    return struct.pack(f"<{len(positions)}I", *positions)


GAUSSIAN = struct.pack("<Bddf", 0, 1.0, 2.0, 0.5)
HALF = struct.pack("<BBf", 13, 0, 0.5)
SHIFT = struct.pack("<Bd", 12, 1.0)


def sum_rec(n):
    return struct.pack("<BQ", 14, n)


def shared_leaf():
    g = leaf()
    return g + g


def leaf_under_two_parents():
    g = leaf()
    return (g * 0.5) + (g >> 1.0)


def shared_product():
    p = leaf() * 0.5
    return p + p


# (id, builder, its serialization, the serialization of its copy())
SHARING = [
    (
        "shared_leaf_copied_once",
        shared_leaf,
        count(2) + sum_rec(2) + GAUSSIAN + refs(1, 1),
        count(2) + sum_rec(2) + GAUSSIAN + refs(1, 1),
    ),
    (
        "leaf_under_two_parents_copied_once",
        leaf_under_two_parents,
        count(4) + sum_rec(2) + HALF + GAUSSIAN + SHIFT + refs(1, 3, 2, 2),
        count(4) + sum_rec(2) + HALF + GAUSSIAN + SHIFT + refs(1, 3, 2, 2),
    ),
    (
        "shared_product_copied_once",
        shared_product,
        count(3) + sum_rec(2) + HALF + GAUSSIAN + refs(1, 1, 2),
        count(3) + sum_rec(2) + HALF + GAUSSIAN + refs(1, 1, 2),
    ),
]


@pytest.mark.parametrize("how", [lambda e: e.copy(), copy.copy], ids=["copy", "copy.copy"])
@pytest.mark.parametrize(
    ("build", "before", "after"), [c[1:] for c in SHARING], ids=[c[0] for c in SHARING]
)
def test_copy_sharing(build, before, after, how):
    env = build()
    assert ox.serialization(env) == before
    assert ox.serialization(how(env)) == after


def test_pickle_keeps_a_shared_product_shared():
    env = shared_product()
    assert ox.serialization(copy.deepcopy(env)) == ox.serialization(env)


def test_copy_leaves_no_node_shared_with_the_source():
    g = leaf()
    env = g + g
    # Were the copy's leaf the source's, the sum of both would hold one leaf.
    both = env + env.copy()
    assert ox.serialization(both) == count(3) + sum_rec(4) + GAUSSIAN + GAUSSIAN + refs(1, 1, 2, 2)


def test_copy_of_custom_keeps_digest_and_samples():
    env = ox.Custom(0.0, 1e-3, np.array([1 + 2j, 3 - 4j], dtype=np.complex64)) >> 0.5
    other = env.copy()
    assert repr(other) == repr(env)
    assert ox.serialization(other) == ox.serialization(env)


@pytest.mark.parametrize("how", [lambda e: e.copy(), copy.copy], ids=["copy", "copy.copy"])
def test_copy_of_a_shared_chain_keeps_its_size(how):
    # A chain of 300 mixes (601 nodes) that every aligned pulse shares: copied
    # at each use it would be 2000 times as large.
    chain = ox.Gaussian(0.0, 0.01, 1.0)
    for k in range(300):
        chain = ox.mix(chain, 1.0 + k, 0.0, False)
    env = ox.align(chain, np.arange(2000) * 0.1)
    data = ox.serialization(env)
    assert ox.serialization(how(env)) == data
