"""The serialized byte form: exact layouts built with struct, compared both
ways, and the reader's refusal of malformed bytes."""

import re
import struct

import numpy as np
import ondulix as ox
import pytest

from examples import FIRST_FREE_TAG

MAX_DEPTH = 1000


def count(n):
    return struct.pack("<Q", n)


def refs(*positions):
    return struct.pack(f"<{len(positions)}I", *positions)


def gaussian_rec(t0=1.0, w=2.0, amp=0.5):
    return struct.pack("<Bddf", 0, t0, w, amp)


def shift_rec(dt):
    return struct.pack("<Bd", 12, dt)


def real_prod_rec(amp):
    return struct.pack("<BBf", 13, 0, amp)


def complex_prod_rec(amp):
    return struct.pack("<BBff", 13, 1, amp.real, amp.imag)


def sum_rec(n):
    return struct.pack("<BQ", 14, n)


def custom_rec(start, dt, samples, is_complex):
    head = struct.pack("<BddBQ", 9, start, dt, int(is_complex), len(samples))
    if is_complex:
        flat = [p for z in samples for p in (z.real, z.imag)]
        return head + struct.pack(f"<{len(flat)}f", *flat)
    return head + struct.pack(f"<{len(samples)}f", *samples)


def carrier_rec(start, end, df=1.0, phase=0.0, dynamical=True):
    return struct.pack("<BddddB", 10, start, end, df, phase, dynamical)


def g():
    return ox.Gaussian(1.0, 2.0, 0.5)


def two_equal_gaussians():
    return g() + g()


def shared_gaussian_sum():
    leaf = g()
    return leaf + leaf


def shared_product_sum():
    """A product held twice, over a shift and a leaf that only it holds."""
    prod = (g() >> 3.0) * 0.5
    return prod + prod


def shared_leaf_under_shifts():
    leaf = g()
    return (leaf >> 1.0) + (leaf >> 2.0)


DRAG = (0.5, 10.0, 0.75, 0.25, 0.125, -1.5)
CUSTOM_COMPLEX = [1 + 2j, -0.5 + 0j, 3.25 - 4j]
CUSTOM_REAL = [0.0, -1.5, 2.25, 1e-40]

# (id, builder of the envelope, expected bytes)
LAYOUTS = [
    ("gaussian", g, count(1) + gaussian_rec()),
    (
        "gaussian_drag",
        lambda: ox.GaussianDRAG(*DRAG),
        count(1) + struct.pack("<Bddfddd", 1, *DRAG),
    ),
    ("cosine_drag", lambda: ox.CosineDRAG(*DRAG), count(1) + struct.pack("<Bddfddd", 2, *DRAG)),
    (
        "triangle",
        lambda: ox.Triangle(0.5, 4.0, 0.25, True),
        count(1) + struct.pack("<BddfB", 3, 0.5, 4.0, 0.25, 1),
    ),
    ("rect", lambda: ox.Rect(-1.0, 4.0, 0.25), count(1) + struct.pack("<Bddf", 4, -1.0, 4.0, 0.25)),
    (
        "flattop",
        lambda: ox.Flattop(0.5, 10.0, 1.0, 2.0, 0.75),
        count(1) + struct.pack("<Bddddf", 5, 0.5, 10.0, 1.0, 2.0, 0.75),
    ),
    (
        "ripple_rect",
        lambda: ox.RippleRect(0.5, 10.0, 0.75, 1.0, 0.1, 0.2, 0.3, 0.4),
        count(1) + struct.pack("<Bddfddddd", 6, 0.5, 10.0, 0.75, 1.0, 0.1, 0.2, 0.3, 0.4),
    ),
    (
        "power_sine_cosine",
        lambda: ox.PowerSineCosine(0.5, 10.0, 0.75, 2, -3, 1.5, 0.1),
        count(1) + struct.pack("<Bddfiidd", 7, 0.5, 10.0, 0.75, 2, -3, 1.5, 0.1),
    ),
    (
        "gaussian_x_power",
        lambda: ox.GaussianXPower(0.5, 2.0, 0.75, 3),
        count(1) + struct.pack("<Bddfi", 8, 0.5, 2.0, 0.75, 3),
    ),
    (
        "custom_complex",
        lambda: ox.Custom(0.25, 0.5, np.array(CUSTOM_COMPLEX, dtype=np.complex64)),
        count(1) + custom_rec(0.25, 0.5, CUSTOM_COMPLEX, True),
    ),
    (
        "custom_real",
        lambda: ox.Custom(-1.0, 0.125, np.array(CUSTOM_REAL, dtype=np.float32)),
        count(1) + custom_rec(-1.0, 0.125, CUSTOM_REAL, False),
    ),
    ("shift", lambda: g() >> 3.0, count(2) + shift_rec(3.0) + gaussian_rec() + refs(1)),
    (
        "product_above_shift",
        lambda: (g() * 0.5) >> 3.0,
        count(3) + real_prod_rec(0.5) + shift_rec(3.0) + gaussian_rec() + refs(1, 2),
    ),
    (
        "complex_product",
        lambda: g() * (1.5 - 2j),
        count(2) + complex_prod_rec(1.5 - 2j) + gaussian_rec() + refs(1),
    ),
    (
        "real_product_of_complex_leaf",
        lambda: ox.GaussianDRAG(*DRAG) * 2.0,
        count(2) + real_prod_rec(2.0) + struct.pack("<Bddfddd", 1, *DRAG) + refs(1),
    ),
    (
        "shared_leaf_in_sum",
        shared_gaussian_sum,
        count(2) + sum_rec(2) + gaussian_rec() + refs(1, 1),
    ),
    (
        "equal_leaves_are_two_records",
        two_equal_gaussians,
        count(3) + sum_rec(2) + gaussian_rec() + gaussian_rec() + refs(1, 2),
    ),
    (
        "shared_product_over_its_own_shift",
        shared_product_sum,
        count(4)
        + sum_rec(2)
        + real_prod_rec(0.5)
        + shift_rec(3.0)
        + gaussian_rec()
        + refs(1, 1, 2, 3),
    ),
    (
        "shared_leaf_under_two_shifts",
        shared_leaf_under_shifts,
        count(4) + sum_rec(2) + shift_rec(1.0) + gaussian_rec() + shift_rec(2.0) + refs(1, 3, 2, 2),
    ),
]


@pytest.mark.parametrize(
    ("build", "expected"), [c[1:] for c in LAYOUTS], ids=[c[0] for c in LAYOUTS]
)
def test_layout_both_ways(build, expected):
    env = build()
    assert ox.serialization(env) == expected
    back = ox.deserialization(expected)
    assert type(back) is type(env)
    assert repr(back) == repr(env)
    assert ox.serialization(back) == expected


def test_single_gaussian_is_29_bytes():
    assert len(ox.serialization(g())) == 29


def test_complex_custom_record_is_26_plus_8_per_sample():
    env = ox.Custom(0.0, 1.0, np.array(CUSTOM_COMPLEX, dtype=np.complex64))
    assert len(ox.serialization(env)) == 8 + 26 + 8 * 3


# Trees the operators never build: read without folding or flattening, and
# written back unchanged.
UNFOLDED = [
    ("empty_sum", count(1) + sum_rec(0), "EnvSum()"),
    (
        "shift_of_shift",
        count(3) + shift_rec(1.0) + shift_rec(2.0) + gaussian_rec() + refs(1, 2),
        "EnvShift(EnvShift(Gaussian))",
    ),
    (
        "product_of_product",
        count(3) + real_prod_rec(2.0) + complex_prod_rec(1j) + gaussian_rec() + refs(1, 2),
        "EnvProd(EnvProd(Gaussian))",
    ),
    (
        "sum_in_sum_sharing_a_sum",
        count(4) + sum_rec(3) + sum_rec(1) + gaussian_rec() + shift_rec(1.0) + refs(1, 1, 3, 2, 2),
        "EnvSum(EnvSum(Gaussian), EnvSum(Gaussian), EnvShift(Gaussian))",
    ),
]


@pytest.mark.parametrize(("data", "text"), [c[1:] for c in UNFOLDED], ids=[c[0] for c in UNFOLDED])
def test_composites_are_read_as_written(data, text):
    env = ox.deserialization(data)
    assert repr(env) == text
    assert ox.serialization(env) == data


def test_trailing_bytes_are_ignored():
    data = ox.serialization((g() * 0.5) >> 3.0)
    assert ox.serialization(ox.deserialization(data + b"\xff" * 13)) == data


def test_unreachable_nodes_are_dropped():
    data = count(3) + gaussian_rec() + shift_rec(1.0) + gaussian_rec(5.0) + refs(2)
    assert ox.serialization(ox.deserialization(data)) == count(1) + gaussian_rec()


def test_read_tree_samples_like_the_written_one():
    env = (ox.GaussianDRAG(0.0, 0.01, 1.0, 0.5, 10.0, 0.3) * 0.5) >> 0.02
    env = env + (ox.Rect(0.0, 0.01, 0.25) >> 0.005)
    back = ox.deserialization(ox.serialization(env))
    t0, w0 = ox.decode_envelope(env, ox.WaveCache(1e-3))
    t1, w1 = ox.decode_envelope(back, ox.WaveCache(1e-3))
    assert t0 == t1
    np.testing.assert_array_equal(w0, w1)


def chain(shifts, root_first=True):
    """`shifts` shifts in a chain down to one Gaussian; with root_first=False
    the chain hangs below a lone Gaussian root, unreachable from it."""
    if root_first:
        records = shift_rec(1.0) * shifts + gaussian_rec()
        return count(shifts + 1) + records + refs(*range(1, shifts + 1))
    records = gaussian_rec() + shift_rec(1.0) * shifts + gaussian_rec()
    return count(shifts + 2) + records + refs(*range(2, shifts + 2))


def test_nesting_up_to_the_limit_is_accepted():
    data = chain(MAX_DEPTH - 1)
    assert ox.serialization(ox.deserialization(data)) == data


# (id, bytes, message pattern)
MALFORMED = [
    ("empty", b"", "truncated: the node count"),
    ("short_count", b"\x01" * 7, "truncated: the node count"),
    ("no_nodes", count(0) + gaussian_rec(), "holds no nodes"),
    (
        "count_beyond_the_bytes",
        count(2**64 - 1) + gaussian_rec(),
        "claims 18446744073709551615 nodes",
    ),
    ("count_past_the_records", count(2) + gaussian_rec(), "truncated: a record tag"),
    ("cut_gaussian", count(1) + gaussian_rec()[:-1], "truncated: a Gaussian record"),
    ("cut_complex_factor", count(1) + complex_prod_rec(1j)[:-1], "truncated: EnvProd amp"),
    (
        "unknown_first_free_tag",
        count(1) + bytes([FIRST_FREE_TAG]) + bytes(20),
        "^Unknown envelope type\\.$",
    ),
    (
        "unknown_tag_255",
        count(2) + gaussian_rec() + b"\xff" + bytes(20),
        "^Unknown envelope type\\.$",
    ),
    (
        "custom_samples_past_the_end",
        count(1) + struct.pack("<BddBQ", 9, 0.0, 1.0, 0, 10**6) + bytes(8),
        "Custom samples run past the end",
    ),
    (
        "custom_count_near_2_64",
        count(1) + struct.pack("<BddBQ", 9, 0.0, 1.0, 1, 2**64 - 1) + bytes(8),
        "Custom samples run past the end",
    ),
    (
        "custom_refused_by_constructor",
        count(1) + struct.pack("<BddBQ", 9, 0.0, 0.0, 0, 1) + bytes(4),
        "Custom envelope dt must be positive.",
    ),
    (
        "custom_without_samples",
        count(1) + struct.pack("<BddBQ", 9, 0.0, 1.0, 0, 0),
        "Custom envelope data must not be empty.",
    ),
    (
        "sum_claims_too_many",
        count(1) + sum_rec(2**62) + bytes(8),
        "claims 4611686018427387904 children",
    ),
    (
        "sums_claim_more_together",
        count(2) + sum_rec(4) + sum_rec(4) + refs(1, 1, 1, 1),
        "child references run past the end",
    ),
    ("references_missing", count(2) + shift_rec(1.0) + gaussian_rec(), "child references run past"),
    (
        "child_position_n",
        count(2) + shift_rec(1.0) + gaussian_rec() + refs(2),
        "EnvShift refers to node 2 but only 2 nodes exist",
    ),
    (
        "child_position_max",
        count(3) + sum_rec(2) + gaussian_rec() + gaussian_rec() + refs(1, 0xFFFFFFFF),
        "EnvSum refers to node 4294967295 but only 3 nodes exist",
    ),
    (
        "node_of_its_own",
        count(1) + shift_rec(1.0) + refs(0),
        "node 0 refers back to itself",
    ),
    (
        "cycle_through_the_root",
        count(3) + real_prod_rec(2.0) + shift_rec(1.0) + gaussian_rec() + refs(1, 0),
        "node 0 refers back to itself",
    ),
    (
        "cycle_below_a_sum",
        count(4) + sum_rec(2) + gaussian_rec() + shift_rec(1.0) + shift_rec(2.0) + refs(1, 2, 3, 2),
        "node 2 refers back to itself",
    ),
    (
        "cycle_unreachable_from_the_root",
        count(3) + gaussian_rec() + shift_rec(1.0) + shift_rec(2.0) + refs(2, 1),
        "node 1 refers back to itself",
    ),
    (
        "carrier_ending_before_its_start",
        count(3) + b"\x0b" + gaussian_rec() + carrier_rec(2.0, 1.5) + refs(1, 2),
        r"^Serialized envelope holds a value its node refuses: MixExp end must not be before its "
        r"start \(got start 2, end 1\.5\)\.$",
    ),
    (
        # the bytes of an aligned sum, read by the shortcut first
        "pulse_of_a_carrier_ending_before_its_start",
        count(3) + sum_rec(1) + shift_rec(0.5) + carrier_rec(1.0, -1.0) + refs(1, 2),
        r"MixExp end must not be before its start \(got start 1, end -1\)",
    ),
    ("too_deep", chain(MAX_DEPTH), f"nests deeper than {MAX_DEPTH} levels"),
    ("too_deep_unreachable", chain(MAX_DEPTH, root_first=False), f"deeper than {MAX_DEPTH}"),
    (
        # 40 sums, each holding the next one twice: 2^40 nodes once expanded
        "sums_sharing_sums",
        count(41)
        + b"".join(sum_rec(2) for _ in range(40))
        + gaussian_rec()
        + refs(*[i + 1 for i in range(40) for _ in range(2)]),
        # twice its height (41) times one more than its 80 references, plus 4096
        f"expands to more than {2 * 41 * 81 + 4096} nodes",
    ),
]


@pytest.mark.parametrize(
    ("data", "message"), [c[1:] for c in MALFORMED], ids=[c[0] for c in MALFORMED]
)
def test_malformed_bytes_are_refused(data, message):
    with pytest.raises(RuntimeError, match=message):
        ox.deserialization(data)


def test_carrier_ending_at_its_start_is_read():
    # the span of a pulse of no length, as mix() writes it
    data = count(3) + b"\x0b" + gaussian_rec() + carrier_rec(1.5, 1.5) + refs(1, 2)
    assert ox.serialization(ox.deserialization(data)) == data


@pytest.mark.parametrize("carrier_tag", [0, 14], ids=["gaussian", "sum"])
def test_mixed_envelope_needs_a_carrier(carrier_tag):
    carrier = gaussian_rec() if carrier_tag == 0 else sum_rec(0)
    data = count(3) + b"\x0b" + gaussian_rec() + carrier + refs(1, 2)
    with pytest.raises(RuntimeError, match=re.escape("as its carrier, which is not a MixExp")):
        ox.deserialization(data)


@pytest.mark.parametrize("bad", [None, "bytes", [0]], ids=["none", "str", "list"])
def test_deserialization_takes_a_buffer(bad):
    with pytest.raises(TypeError):
        ox.deserialization(bad)


def test_serialization_takes_an_envelope():
    with pytest.raises(TypeError):
        ox.serialization(None)


def test_docstrings():
    assert ox.serialization.__doc__.strip().endswith(
        "Serializes the envelope to support pickle.dumps."
    )
    assert ox.deserialization.__doc__.strip().endswith(
        "Serializes the envelope to support pickle.loads."
    )
