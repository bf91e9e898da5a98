"""Aligned sums: the same children, texts, bytes and samples as the sums that the operators
build one node at a time, before and after their children are asked for."""

import pickle

import numpy as np
import ondulix as ox
import pytest
from child import run_child

RES = 1e-3
DTS = np.array([0.0, 0.0125, -0.0, 0.3, 0.0125, 1e-9])


def leaf():
    return ox.Gaussian(0.05, 0.01, 1.0)


def drag():
    return ox.GaussianDRAG(0.05, 0.01, 1.0, 0.2, 0.01, 0.3)


# Envelopes to align: each kind of node the copies are built from.
ENVS = {
    "leaf": leaf,
    "complex leaf": drag,
    "shift": lambda: leaf() >> 0.25,
    "product": lambda: leaf() * 0.5,
    "complex product of a shift": lambda: (drag() >> 0.125) * (0.5 - 2j),
    "mix": lambda: ox.mix(leaf(), 3.0, 0.2, True),
    "sum": lambda: leaf() + (drag() >> 0.5) * 2.0,
}
AMPS = {
    "no amps": None,
    "real amps": np.array([0.5, -2.0, 3.0, 0.0, -0.0, 1e-3], np.float32),
    "complex amps": np.array([0.5j, -2.0, 3.0 + 1j, 0.0, -0.0j, 1e-3], np.complex64),
}
# What is done to the aligned sum afterwards, and the same done to the reference
# (`align` is the one of each).
AFTER = {
    "as aligned": lambda s, h, align: s,
    "times 2": lambda s, h, align: s * 2.0,
    "times 1-3j": lambda s, h, align: s * (1 - 3j),
    "delayed": lambda s, h, align: s >> 0.375,
    "plus a pulse": lambda s, h, align: s + h,
    "plus itself": lambda s, h, align: s + s,
    "aligned again": lambda s, h, align: align(
        s, np.array([0.0, 2.0]), np.array([1.5, -1.0], np.float32)
    ),
}


def pulses(env):
    return list(env.envs) if isinstance(env, ox.EnvSum) else [env]


def one_by_one(env, dts, amps):
    """The reference: every copy made by the operators, summed with + and +=."""
    copies = [
        (e >> float(d)) if amps is None else (e >> float(d)) * amps[i].item()
        for e in pulses(env)
        for i, d in enumerate(dts)
    ]
    total = copies[0] + copies[1]
    for c in copies[2:]:
        total += c
    return total


def aligned(env, dts, amps):
    return ox.align(env, dts) if amps is None else ox.align(env, dts, amps)


def check_same(ours, ref, wc):
    assert ox.serialization(ours) == ox.serialization(ref)
    assert repr(ours) == repr(ref)
    assert len(ours) == len(ref)
    assert (ours.start(), ours.end()) == (ref.start(), ref.end())
    t1, w1 = ox.decode_envelope(ours, wc)
    t2, w2 = ox.decode_envelope(ref, wc)
    assert t1 == t2 and w1.dtype == w2.dtype and w1.tobytes() == w2.tobytes()
    # Asking for the children makes them; everything stays as it was.
    assert ours.describe() == ref.describe()
    assert ox.serialization(ours) == ox.serialization(ref)
    assert [type(c) for c in ours.envs] == [type(c) for c in ref.envs]


@pytest.mark.parametrize("after", AFTER.values(), ids=AFTER.keys())
@pytest.mark.parametrize("amps", AMPS.values(), ids=AMPS.keys())
@pytest.mark.parametrize("make", ENVS.values(), ids=ENVS.keys())
def test_aligned_sums_are_the_sums_built_one_copy_at_a_time(make, amps, after):
    env = make()
    h = ox.Rect(0.1, 0.05, 0.25)
    ours = after(aligned(env, DTS, amps), h, aligned)
    ref = after(one_by_one(env, DTS, amps), h, one_by_one)
    check_same(ours, ref, ox.WaveCache(RES))
    back = pickle.loads(pickle.dumps(ours))
    check_same(back, ref, ox.WaveCache(RES))
    check_same(ox.deserialization(ox.serialization(ours)), ref, ox.WaveCache(RES))
    check_same(ours.copy(), ref.copy(), ox.WaveCache(RES))


@pytest.mark.parametrize("amps", ["none", "real", "complex"])
def test_long_runs_write_the_bytes_of_their_nodes(amps):
    """A run long enough to be written on several threads, against the same pulses built
    node by node; and against itself written on one thread."""
    n = 3 * 2**16 + 5
    rng = np.random.default_rng(3)
    dts = rng.uniform(-1e3, 1e3, n)
    values = {
        "none": None,
        "real": rng.standard_normal(n).astype(np.float32),
        "complex": (rng.standard_normal(n) + 1j * rng.standard_normal(n)).astype(np.complex64),
    }[amps]
    env = leaf()
    ours = aligned(env, dts, values)
    ref = one_by_one(env, dts, values)
    data = ox.serialization(ours)
    assert data == ox.serialization(ref)
    before = ox.get_num_threads()
    try:
        ox.set_num_threads(1)
        assert ox.serialization(ours) == data
    finally:
        ox.set_num_threads(before)
    assert ox.serialization(ox.deserialization(data)) == data


def test_children_are_made_once_and_kept():
    g = leaf()
    s = ox.align(g, DTS, AMPS["real amps"])
    assert all(s.envs[i] is s.envs[i] for i in range(len(s)))
    assert all(c.env.env is g for c in s.envs)
    t = s + g
    assert t.envs[3] is s.envs[3] and t.envs[-1] is g
    s += s
    assert s.envs[0] is s.envs[len(DTS)]


def test_a_copy_shares_one_new_child_whether_leaf_or_composite():
    g = leaf()
    copy = ox.align(g, DTS).copy()
    assert copy.envs[0].env is copy.envs[1].env and copy.envs[0].env is not g
    m = ox.mix(g, 3.0, 0.2, True)
    copy = ox.align(m, DTS).copy()
    assert copy.envs[0].env is copy.envs[1].env and copy.envs[0].env is not m
    assert copy.envs[0].env.describe() == m.describe()


ERRORS = {
    "folded delay overflows": (
        lambda: ox.align(leaf() >> 1e308, np.array([0.0, 1e308])),
        lambda: (leaf() >> 1e308) >> 1e308,
    ),
    "delay of the sum overflows": (
        lambda: ox.align(leaf(), np.array([0.0, 1e308])) >> 1e308,
        lambda: (leaf() >> 1e308) >> 1e308,
    ),
    "factor overflows": (
        lambda: ox.align(leaf() * 1e30, np.array([0.0, 1.0]), np.array([1.0, 1e30], np.float32)),
        lambda: (leaf() * 1e30) * 1e30,
    ),
    "factor of the sum overflows": (
        lambda: ox.align(leaf(), np.array([0.0, 1.0]), np.array([1.0, 1e30], np.float32)) * 1e30,
        lambda: (leaf() * 1e30) * 1e30,
    ),
    "complex factor of the sum overflows": (
        lambda: (
            ox.align(drag(), np.array([0.0, 1.0]), np.array([1.0, 1e30j], np.complex64))
            * (1e30 + 1e30j)
        ),
        lambda: (drag() * 1e30j) * (1e30 + 1e30j),
    ),
}


@pytest.mark.parametrize("ours, general", ERRORS.values(), ids=ERRORS.keys())
def test_refused_values_are_refused_as_the_nodes_refuse_them(ours, general):
    with pytest.raises(ValueError) as expected:
        general()
    with pytest.raises(ValueError) as got:
        ours()
    assert str(got.value) == str(expected.value)


def test_appends_racing_readers_that_make_children_and_bytes():
    # Each reader sees the sum before or after each whole append, whether it
    # decodes it, writes its bytes or asks for its children.
    code = """
        import threading
        import numpy as np
        import ondulix as ox

        g = ox.Gaussian(0.0, 0.01, 1.0)
        s = ox.align(g, np.arange(300) * 0.02, np.linspace(1, 2, 300).astype(np.float32))
        extra = [ox.align(g, 10.0 + np.arange(k * 10, k * 10 + 10) * 0.02) for k in range(40)]
        prefixes = [s]
        for e in extra:
            prefixes.append(prefixes[-1] + e)
        wc = ox.WaveCache(1e-3)
        samples = {ox.decode_envelope(p, wc)[1].tobytes() for p in prefixes}
        texts = {ox.serialization(p) for p in prefixes}
        sizes = {len(p) for p in prefixes}
        stop = threading.Event()
        bad = []

        def read(k):
            while not stop.is_set():
                if k == 0:
                    ok = ox.decode_envelope(s, wc)[1].tobytes() in samples
                elif k == 1:
                    ok = ox.serialization(s) in texts
                else:
                    ok = len(s.envs) in sizes
                if not ok:
                    bad.append(k)

        threads = [threading.Thread(target=read, args=(k,)) for k in range(3)]
        for t in threads:
            t.start()
        for e in extra:
            s += e
        stop.set()
        for t in threads:
            t.join()
        assert not bad, bad
        assert ox.serialization(s) == ox.serialization(prefixes[-1])
        print("ok")
        """
    assert run_child(code, timeout=300).strip() == "ok"
