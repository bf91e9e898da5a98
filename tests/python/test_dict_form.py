"""The forms that are stored as text and compared: to_dict()/from_dict() through JSON, and
equals()."""

import json
import math
import pickle
import struct

import numpy as np
import ondulix as ox
import pytest
from byte_trees import trees
from child import run_child
from hypothesis import given
from hypothesis import strategies as st

from examples import ENVELOPES


def through_json(env):
    return ox.from_dict(json.loads(json.dumps(env.to_dict())))


def f32(x):
    """The exact double of a single-precision value."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


# ---- to_dict / from_dict ----

ALL_TREES = {f"class-{name}": build for name, build in ENVELOPES}
ALL_TREES.update({f"pinned-{name}": (lambda env=env: env) for name, env in trees().items()})


@pytest.mark.parametrize("name", sorted(ALL_TREES))
def test_a_dict_through_json_rebuilds_the_same_bytes(name):
    env = ALL_TREES[name]()
    back = through_json(env)
    assert type(back) is type(env)
    assert ox.serialization(back) == ox.serialization(env)
    assert back.equals(env)


def test_the_dict_names_the_constructor_arguments_children_first():
    g = ox.Gaussian(1.0, 2.0, 0.1)
    env = (g >> 3.0) * (0.5 - 0.25j) + g
    assert env.to_dict() == {
        "format": "ondulix.envelope",
        "version": 1,
        "nodes": [
            {"kind": "Gaussian", "t0": 1.0, "w": 2.0, "amp": f32(0.1)},
            {"kind": "EnvShift", "env": 0, "dt": 3.0},
            {"kind": "COMPLEXEnvProd", "env": 1, "amp": [0.5, -0.25]},
            {"kind": "EnvSum", "envs": [2, 0]},
        ],
        "root": 3,
    }


def test_leaves_carriers_and_samples_read_as_their_arguments():
    samples = np.array([1.5, -0.1, 3e-8], np.float32)
    nodes = ox.Custom(0.25, 0.5, samples).to_dict()["nodes"]
    assert nodes == [{"kind": "Custom", "start": 0.25, "dt": 0.5, "data": samples.tolist()}]
    pairs = ox.Custom(0.0, 1.0, np.array([1 - 2j], np.complex64)).to_dict()["nodes"][0]["data"]
    assert pairs == [[1.0, -2.0]]
    mixed = ox.mix(ox.Triangle(0.0, 4.0, 1.0, True), 0.1, 0.2, False).to_dict()["nodes"]
    assert mixed == [
        {"kind": "Triangle", "t0": 0.0, "tlen": 4.0, "amp": 1.0, "fall": True},
        {"kind": "MixExp", "start": 0.0, "end": 4.0, "df": 0.1, "phase": 0.2, "dynamical": False},
        {"kind": "EnvMix", "env": 0, "carrier": 1},
    ]
    power = ox.PowerSineCosine(0.0, 1.0, 1.0, 2, -3, 1.0, 0.1).to_dict()["nodes"][0]
    assert (power["m"], power["n"]) == (2, -3) and type(power["m"]) is int


def test_a_shared_node_is_stored_once_and_comes_back_shared():
    g = ox.Gaussian(0.0, 1.0, 1.0)
    shifted = g >> 1.0
    s = ox.align(g, [0.0, 5.0, 9.0]) + g * 2.0 + shifted + shifted
    d = s.to_dict()
    assert [n["kind"] for n in d["nodes"]].count("Gaussian") == 1
    assert len(d["nodes"]) == 7  # the leaf, three shifts, the product, the shared shift, the sum
    back = ox.from_dict(d)
    leaf = back.envs[0].env
    assert all(e.env is leaf for e in back.envs[:4])
    assert back.envs[4] is back.envs[5]


def test_an_aligned_sum_is_stored_as_its_arrays_and_equals_its_nodes():
    g = ox.Gaussian(0.0, 1.0, 0.5)
    leaf = {"kind": "Gaussian", "t0": 0.0, "w": 1.0, "amp": 0.5}
    amps = np.array([0.1, -2.0], np.float32)
    assert ox.align(g, [0.0, 1.5], amps).to_dict()["nodes"] == [
        leaf,
        {"kind": "EnvSum", "align": {"env": 0, "dt": [0.0, 1.5], "amp": [f32(0.1), -2.0]}},
    ]
    assert ox.align(g, [2.0]).to_dict()["nodes"][1] == {
        "kind": "EnvSum",
        "align": {"env": 0, "dt": [2.0]},
    }
    run = ox.align(g, [0.0, 3.0], np.array([1j, 0.5 - 0.5j], np.complex64))
    assert run.to_dict()["nodes"][1]["align"]["amp"] == [[0.0, 1.0], [0.5, -0.5]]
    back = through_json(run)
    assert back.equals(run) and ox.serialization(back) == ox.serialization(run)
    # The same pulses as nodes equal the arrays they stand for.
    as_nodes = ox.from_dict(
        {
            "format": "ondulix.envelope",
            "version": 1,
            "nodes": [
                leaf,
                {"kind": "EnvShift", "env": 0, "dt": 0.0},
                {"kind": "COMPLEXEnvProd", "env": 1, "amp": [0.0, 1.0]},
                {"kind": "EnvShift", "env": 0, "dt": 3.0},
                {"kind": "COMPLEXEnvProd", "env": 3, "amp": [0.5, -0.5]},
                {"kind": "EnvSum", "envs": [2, 4]},
            ],
            "root": 5,
        }
    )
    assert as_nodes.equals(run) and run.equals(as_nodes)
    assert ox.serialization(as_nodes) == ox.serialization(run)
    assert as_nodes.describe() == run.describe()
    assert as_nodes.describe(limit=1) == run.describe(limit=1)


def test_doubles_survive_json_exactly():
    values = [0.1, 1 / 3, -5e-324, 1.7976931348623157e308, 2.0**-1074, -0.0, 123456.789e-17]
    for v in values:
        back = through_json(ox.Rect(v, 1.0, 1.0) >> v)
        assert struct.pack("<d", back.dt) == struct.pack("<d", v)
        assert struct.pack("<d", back.env.t0) == struct.pack("<d", v)


def gaussian_dict(**node):
    base = {"kind": "Gaussian", "t0": 0.0, "w": 1.0, "amp": 1.0}
    base.update(node)
    return {"format": "ondulix.envelope", "version": 1, "nodes": [base], "root": 0}


def chain(*nodes, root=None):
    nodes = [{"kind": "Gaussian", "t0": 0.0, "w": 1.0, "amp": 1.0}, *nodes]
    return {
        "format": "ondulix.envelope",
        "version": 1,
        "nodes": nodes,
        "root": len(nodes) - 1 if root is None else root,
    }


def without(d, key):
    d = dict(d)
    del d[key]
    return d


def deep_mix(depth):
    """A chain of shifts `depth` nodes high (the leaf counts)."""
    return chain(*({"kind": "EnvShift", "env": i, "dt": 1.0} for i in range(depth - 1)))


def exploding(levels):
    """Sums that each hold the one below twice: 2**levels leaves counted at each use."""
    return chain(*({"kind": "EnvSum", "envs": [i, i]} for i in range(levels)))


def with_root(d, root):
    return dict(d, root=root)


# (id, dict, exception, message as a regular expression)
REFUSALS = [
    ("not-a-dict", [], TypeError, r"incompatible function arguments"),
    (
        "format",
        dict(gaussian_dict(), format="ondulix"),
        ValueError,
        r"^format must be 'ondulix\.envelope' \(got 'ondulix'\)$",
    ),
    (
        "version",
        dict(gaussian_dict(), version=2),
        ValueError,
        r"^version 2 is not one this release reads \(it reads 1\)$",
    ),
    (
        "missing-top-key",
        without(gaussian_dict(), "root"),
        ValueError,
        r"^from_dict is missing the key 'root'$",
    ),
    (
        "extra-top-key",
        dict(gaussian_dict(), comment="x"),
        ValueError,
        r"^from_dict got a key it does not take: 'comment'$",
    ),
    (
        "no-nodes",
        dict(gaussian_dict(), nodes=[]),
        ValueError,
        r"^nodes must hold at least one node$",
    ),
    (
        "root-out-of-range",
        dict(gaussian_dict(), root=1),
        ValueError,
        r"^root must be the index of a node, 0 to 0 \(got 1\)$",
    ),
    (
        "root-not-int",
        dict(gaussian_dict(), root="0"),
        TypeError,
        r"^root must be the index of a node, not str$",
    ),
    (
        "node-not-dict",
        dict(gaussian_dict(), nodes=[3]),
        TypeError,
        r"^nodes\[0\] must be a dict, not int$",
    ),
    (
        "unknown-kind",
        gaussian_dict(kind="Gausian"),
        ValueError,
        r"^nodes\[0\] has an unknown kind 'Gausian'$",
    ),
    (
        "no-kind",
        dict(gaussian_dict(), nodes=[{"t0": 0.0}]),
        ValueError,
        r"^nodes\[0\] has no 'kind'$",
    ),
    (
        "missing-field",
        dict(gaussian_dict(), nodes=[{"kind": "Gaussian", "t0": 0.0, "w": 1.0}]),
        ValueError,
        r"^nodes\[0\] \(Gaussian\) is missing its field 'amp'$",
    ),
    (
        "extra-field",
        gaussian_dict(sigma=0.4),
        ValueError,
        r"^nodes\[0\] \(Gaussian\) has a field it does not take: 'sigma'$",
    ),
    (
        "wrong-type",
        gaussian_dict(w="1.0"),
        TypeError,
        r"^nodes\[0\] \(Gaussian\) w must be a number, not str$",
    ),
    (
        "bool-for-number",
        gaussian_dict(t0=True),
        TypeError,
        r"^nodes\[0\] \(Gaussian\) t0 must be a number, not bool$",
    ),
    (
        "nan",
        gaussian_dict(w=math.nan),
        ValueError,
        r"^nodes\[0\] \(Gaussian\) w must be a finite number \(got nan\)$",
    ),
    (
        "negative-width",
        gaussian_dict(w=-5),
        ValueError,
        r"^nodes\[0\] \(Gaussian\) w must not be negative \(got -5\)$",
    ),
    (
        "amp-beyond-single",
        gaussian_dict(amp=1e39),
        ValueError,
        r"^nodes\[0\] \(Gaussian\) amp must be finite in single precision \(got inf\)$",
    ),
    (
        "flag-not-bool",
        chain({"kind": "Triangle", "t0": 0.0, "tlen": 1.0, "amp": 1.0, "fall": 1}),
        TypeError,
        r"^nodes\[1\] \(Triangle\) fall must be true or false, not int$",
    ),
    (
        "int-field-float",
        chain({"kind": "GaussianXPower", "t0": 0.0, "w": 1.0, "amp": 1.0, "m": 2.0}),
        TypeError,
        r"^nodes\[1\] \(GaussianXPower\) m must be an integer, not float$",
    ),
    (
        "int-field-range",
        chain({"kind": "GaussianXPower", "t0": 0.0, "w": 1.0, "amp": 1.0, "m": 2**31}),
        ValueError,
        r"^nodes\[1\] \(GaussianXPower\) m must be a 32-bit integer \(got 2147483648\)$",
    ),
    (
        "int-field-too-long-to-print",
        chain({"kind": "GaussianXPower", "t0": 0.0, "w": 1.0, "amp": 1.0, "m": 7 * 10**5000}),
        ValueError,
        r"^nodes\[1\] \(GaussianXPower\) m must be a 32-bit integer "
        r"\(got 700000\.\.\.000000 \(5001 digits\)\)$",
    ),
    (
        "number-too-large-for-a-double",
        gaussian_dict(t0=-(10**400) - 12345),
        ValueError,
        r"^nodes\[0\] \(Gaussian\) t0 is too large for a double "
        r"\(got -100000\.\.\.012345 \(401 digits\)\)$",
    ),
    (
        "carrier-ending-before-its-start",
        chain(
            {
                "kind": "MixExp",
                "start": 2.0,
                "end": 1.5,
                "df": 1.0,
                "phase": 0.0,
                "dynamical": True,
            },
            {"kind": "EnvMix", "env": 0, "carrier": 1},
        ),
        ValueError,
        r"^nodes\[1\] \(MixExp\) end must not be before its start \(got start 2, end 1\.5\)$",
    ),
    (
        "version-too-long-to-print",
        dict(gaussian_dict(), version=10**5000),
        ValueError,
        r"^version 100000\.\.\.000000 \(5001 digits\) is not one this release reads",
    ),
    (
        "root-too-long-to-print",
        with_root(gaussian_dict(), -(10**4999) - 3),
        ValueError,
        r"^root must be the index of a node, 0 to 0 \(got -100000\.\.\.000003 \(5000 digits\)\)$",
    ),
    (
        "root-of-41-digits",
        with_root(gaussian_dict(), 12345678901234567890123456789012345678901),
        ValueError,
        r"^root must be the index of a node, 0 to 0 \(got 123456\.\.\.678901 \(41 digits\)\)$",
    ),
    (
        "root-of-40-digits",
        with_root(gaussian_dict(), 10**40 - 1),
        ValueError,
        r"^root must be the index of a node, 0 to 0 \(got " + "9" * 40 + r"\)$",
    ),
    (
        "root-of-41-digits-at-a-power-of-ten",
        with_root(gaussian_dict(), -(10**40)),
        ValueError,
        r"^root must be the index of a node, 0 to 0 \(got -100000\.\.\.000000 \(41 digits\)\)$",
    ),
    (
        "child-forward",
        chain({"kind": "EnvShift", "env": 1, "dt": 1.0}),
        ValueError,
        r"^nodes\[1\] \(EnvShift\) env must refer to a node before it, nodes\[0\] to nodes\[0\] "
        r"\(got 1\): children come before their parents$",
    ),
    (
        "child-out-of-range",
        chain({"kind": "EnvSum", "envs": [0, 7]}),
        ValueError,
        r"^nodes\[1\] \(EnvSum\) envs\[1\] must refer to a node before it.*\(got 7\)",
    ),
    (
        "child-negative",
        chain({"kind": "EnvShift", "env": -1, "dt": 1.0}),
        ValueError,
        r"^nodes\[1\] \(EnvShift\) env must refer to a node before it.*\(got -1\)",
    ),
    (
        "child-not-int",
        chain({"kind": "EnvShift", "env": 0.0, "dt": 1.0}),
        TypeError,
        r"^nodes\[1\] \(EnvShift\) env must be the index of a node, not float$",
    ),
    (
        "shift-nan",
        chain({"kind": "EnvShift", "env": 0, "dt": math.inf}),
        ValueError,
        r"^nodes\[1\] \(EnvShift\) dt must be a finite number \(got inf\)$",
    ),
    (
        "factor-beyond-single",
        chain({"kind": "COMPLEXEnvProd", "env": 0, "amp": [1e39, 0.0]}),
        ValueError,
        r"^nodes\[1\] \(COMPLEXEnvProd\) factor must be finite in single precision",
    ),
    (
        "complex-not-pair",
        chain({"kind": "COMPLEXEnvProd", "env": 0, "amp": 1.0}),
        TypeError,
        r"^nodes\[1\] \(COMPLEXEnvProd\) amp must be a pair \[re, im\] of numbers, not float$",
    ),
    (
        "carrier-not-mixexp",
        chain({"kind": "EnvMix", "env": 0, "carrier": 0}),
        ValueError,
        r"^nodes\[1\] \(EnvMix\) carrier must refer to a MixExp, and nodes\[0\] is not one$",
    ),
    (
        "carrier-nan",
        chain(
            {
                "kind": "MixExp",
                "start": 0.0,
                "end": math.nan,
                "df": 0.0,
                "phase": 0.0,
                "dynamical": True,
            }
        ),
        ValueError,
        r"^nodes\[1\] \(MixExp\) end must be a finite number \(got nan\)$",
    ),
    (
        "custom-empty",
        chain({"kind": "Custom", "start": 0.0, "dt": 1.0, "data": []}),
        ValueError,
        r"^nodes\[1\] \(Custom\) .*empty",
    ),
    (
        "custom-dt",
        chain({"kind": "Custom", "start": 0.0, "dt": 0.0, "data": [1.0]}),
        ValueError,
        r"^nodes\[1\] \(Custom\) .*dt must be positive",
    ),
    (
        "custom-sample",
        chain({"kind": "Custom", "start": 0.0, "dt": 1.0, "data": [1.0, "x"]}),
        TypeError,
        r"^nodes\[1\] \(Custom\) data\[1\] must be a number, not str$",
    ),
    (
        "custom-sample-inf",
        chain({"kind": "Custom", "start": 0.0, "dt": 1.0, "data": [1.0, 1e39]}),
        ValueError,
        r"^nodes\[1\] \(Custom\) data must hold samples finite in single precision",
    ),
    (
        "align-nan",
        chain({"kind": "EnvSum", "align": {"env": 0, "dt": [0.0, math.nan]}}),
        ValueError,
        r"^nodes\[1\] \(EnvSum\) align dt must be a finite number \(got nan at index 1\)$",
    ),
    (
        "align-lengths",
        chain({"kind": "EnvSum", "align": {"env": 0, "dt": [0.0], "amp": []}}),
        ValueError,
        r"^nodes\[1\] \(EnvSum\) align amp must hold as many values as dt \(1\), not 0$",
    ),
    (
        "align-and-envs",
        chain({"kind": "EnvSum", "align": {"env": 0, "dt": []}, "envs": []}),
        ValueError,
        r"^nodes\[1\] \(EnvSum\) has a field it does not take: 'envs'$",
    ),
    (
        "align-extra",
        chain({"kind": "EnvSum", "align": {"env": 0, "dt": [], "w": 1}}),
        ValueError,
        r"^nodes\[1\] \(EnvSum\) align has a field it does not take: 'w'$",
    ),
    (
        "too-deep",
        deep_mix(1001),
        ValueError,
        r"^nodes\[1000\] \(EnvShift\) Envelope tree would nest deeper than 1000 levels$",
    ),
    (
        "expansion",
        exploding(40),
        ValueError,
        r"^nodes\[40\] \(the root\) expands to more than \d+ nodes when its shared parts are "
        r"counted at each use",
    ),
]


@pytest.mark.parametrize(
    ("d", "error", "message"), [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS]
)
def test_a_bad_dict_is_refused_naming_the_place(d, error, message):
    with pytest.raises(error, match=message):
        ox.from_dict(d)


def test_nodes_the_root_does_not_reach_are_checked_and_dropped():
    d = chain({"kind": "EnvShift", "env": 0, "dt": 2.0}, root=1)
    d["nodes"].append({"kind": "Rect", "t0": 0.0, "tlen": 1.0, "amp": 1.0})
    assert ox.serialization(ox.from_dict(d)) == ox.serialization(ox.Gaussian(0.0, 1.0, 1.0) >> 2.0)
    d["nodes"][-1]["tlen"] = -1.0
    with pytest.raises(ValueError, match=r"^nodes\[2\] \(Rect\) tlen must not be negative"):
        ox.from_dict(d)


def test_from_dict_builds_exactly_what_is_stored_without_folding():
    # Two products in a row and an empty sum: the operators never make them.
    d = chain(
        {"kind": "RealEnvProd", "env": 0, "amp": 2.0},
        {"kind": "RealEnvProd", "env": 1, "amp": 3.0},
        {"kind": "EnvSum", "envs": []},
        {"kind": "EnvSum", "envs": [2, 3]},
    )
    env = ox.from_dict(d)
    assert repr(env) == "EnvSum(EnvProd(EnvProd(Gaussian)), EnvSum())"
    assert env.to_dict() == d


def fuzz():
    """Mutated valid dicts: from_dict returns an envelope that round-trips, or raises
    ValueError or TypeError. Run in a child process by the test below."""
    from hypothesis import HealthCheck, settings

    valid = [build().to_dict() for _, build in ENVELOPES]
    valid.append(exploding(3))
    leaf = ox.Gaussian(0.0, 1.0, 1.0)
    valid.append(ox.align(leaf, [0.0, 2.0], np.array([0.5, 1j], np.complex64)).to_dict())
    valid.append((ox.align(leaf, [0.0, 2.0], [0.5, 0.25]) + leaf).to_dict())
    junk = st.one_of(
        st.none(),
        st.booleans(),
        st.integers(-(2**70), 2**70),
        st.floats(),
        st.text(max_size=4),
        st.lists(st.floats(), max_size=3),
        st.dictionaries(st.text(max_size=3), st.integers(), max_size=2),
    )

    @st.composite
    def mutated(draw):
        d = json.loads(json.dumps(draw(st.sampled_from(valid))))
        for _ in range(draw(st.integers(1, 3))):
            where = draw(st.sampled_from(["top", "node", "node", "node"]))
            target = d
            if where == "node" and isinstance(d.get("nodes"), list) and d["nodes"]:
                target = draw(st.sampled_from(d["nodes"]))
                if not isinstance(target, dict):
                    continue
            action = draw(st.sampled_from(["set", "delete", "add", "index"]))
            keys = sorted(target)
            if action == "set" and keys:
                target[draw(st.sampled_from(keys))] = draw(junk)
            elif action == "delete" and keys:
                del target[draw(st.sampled_from(keys))]
            elif action == "add":
                target[draw(st.text(max_size=5))] = draw(junk)
            elif keys:
                target[draw(st.sampled_from(keys))] = draw(st.integers(-2, 8))
        return d

    @settings(
        max_examples=3000,
        deadline=None,
        derandomize=True,
        database=None,
        suppress_health_check=list(HealthCheck),
    )
    @given(mutated())
    def check(d):
        try:
            env = ox.from_dict(d)
        except (ValueError, TypeError):
            return
        assert ox.serialization(ox.from_dict(env.to_dict())) == ox.serialization(env)

    check()
    print("fuzzed")


def test_mutated_dicts_give_an_envelope_or_a_documented_error():
    assert "fuzzed" in run_child("import test_dict_form as t; t.fuzz()", timeout=600)


# ---- equals ----


def g(amp=0.5):
    return ox.Gaussian(0.02, 0.005, amp)


# (id, builder of a, builder of b)
EQUAL = [
    ("same-arguments", g, g),
    ("copy", lambda: g() + (g() >> 1.0), lambda: (g() + (g() >> 1.0)).copy()),
    ("sharing-ignored", lambda: (lambda x: x + x)(g()), lambda: g() + g()),
    (
        "pickle",
        lambda: ox.mix(g() >> 3.0, 0.1, 0.2, True),
        lambda: pickle.loads(pickle.dumps(ox.mix(g() >> 3.0, 0.1, 0.2, True))),
    ),
    ("dict", lambda: trees()["everything"], lambda: through_json(trees()["everything"])),
    ("align-and-operators", lambda: ox.align(g(), [0.0, 1.0]), lambda: (g() >> 0.0) + (g() >> 1.0)),
]
# (id, builder of a, builder of b): one value, one order or one kind apart
DIFFERENT = [
    ("one-value", lambda: g() + (g() >> 1.0), lambda: g() + (g() >> 1.0000000000000002)),
    ("one-single-value", g, lambda: g(np.nextafter(np.float32(0.5), np.float32(1)))),
    ("negative-zero", lambda: g() >> 0.0, lambda: g() >> -0.0),
    ("one-order", lambda: g() + ox.Rect(0.0, 1.0, 1.0), lambda: ox.Rect(0.0, 1.0, 1.0) + g()),
    ("one-kind", lambda: ox.Rect(0.0, 1.0, 1.0), lambda: ox.Gaussian(0.0, 1.0, 1.0)),
    ("real-or-complex-factor", lambda: g() * 2.0, lambda: g() * (2 + 0j)),
    ("one-child-more", lambda: ox.align(g(), [0.0, 1.0]), lambda: ox.align(g(), [0.0, 1.0, 2.0])),
    ("carrier-phase", lambda: ox.mix(g(), 0.1, 0.2, True), lambda: ox.mix(g(), 0.1, 0.3, True)),
    (
        "custom-sample",
        lambda: ox.Custom(0.0, 1.0, np.array([1.0, 2.0])),
        lambda: ox.Custom(0.0, 1.0, np.array([1.0, 2.5])),
    ),
]


@pytest.mark.parametrize(("a", "b"), [c[1:] for c in EQUAL], ids=[c[0] for c in EQUAL])
def test_equal_trees_are_equal_and_stay_distinct_objects(a, b):
    x, y = a(), b()
    assert x.equals(y) and y.equals(x)
    assert x.equals(x)
    assert (x == y) is (x is y)
    assert len({x: 1, y: 2}) == (1 if x is y else 2)


@pytest.mark.parametrize(("a", "b"), [c[1:] for c in DIFFERENT], ids=[c[0] for c in DIFFERENT])
def test_trees_one_value_order_or_kind_apart_differ(a, b):
    x, y = a(), b()
    assert not x.equals(y) and not y.equals(x)
