"""The bounds on trees: no tree nests deeper than the reader reads, so what is written is read
back; and bytes whose tree, counted with its shared parts at each use, is far larger than
themselves are refused at reading. What could crash or run away runs in a child process."""

import json

import ondulix as ox
import pytest
from child import run_child
from test_serialization import MAX_DEPTH, count, gaussian_rec, refs, shift_rec, sum_rec

TOO_DEEP = f"Envelope tree would nest deeper than {MAX_DEPTH} levels."


def child_report(code, timeout=300):
    """The JSON that `code`, run in a new interpreter, prints last."""
    return json.loads(run_child(code, timeout).strip().splitlines()[-1])


def test_mixing_1500_times_stops_at_the_depth_the_reader_reads():
    report = child_report(
        """
        import copy, json, pickle
        import numpy as np
        import ondulix as ox

        g = ox.Gaussian(0.0, 0.01, 1.0)
        env, levels, refusal = g, 1, None
        for _ in range(1500):
            try:
                env = ox.mix(env, 0.0, 0.0, True)
            except RuntimeError as error:
                refusal = str(error)
                break
            levels += 1
        # Everything works on the deepest tree, and nothing makes it deeper.
        data = ox.serialization(env)
        protocols = [
            ox.serialization(pickle.loads(pickle.dumps(env, protocol=p))) == data
            for p in range(pickle.HIGHEST_PROTOCOL + 1)
        ]
        text_ok = repr(env) == "EnvMix(" * (levels - 1) + "Gaussian" + ")" * (levels - 1)
        copies_ok = all(ox.serialization(c) == data for c in (env.copy(), copy.deepcopy(env)))
        _, wave = ox.decode_envelope(env, ox.WaveCache(1e-3))
        _, plain = ox.decode_envelope(g, ox.WaveCache(1e-3))
        samples_ok = bool(np.array_equal(wave.real, plain) and not wave.imag.any())
        s = g + g
        refused = []
        for make in [
            lambda: ox.mix(env, 1.0, 0.0, False),
            lambda: env >> 1.0,
            lambda: env * 2.0,
            lambda: env * 1j,
            lambda: env + g,
            lambda: g + env,
            lambda: ox.align(env, [0.0, 1.0]),
            lambda: ox.align(env, [0.0], np.ones(1, np.complex64)),
        ]:
            try:
                make()
                refused.append(None)
            except RuntimeError as error:
                refused.append(str(error))
        try:
            s += env
        except RuntimeError as error:
            refused.append(str(error))
        unchanged = repr(s) == "EnvSum(Gaussian, Gaussian)"
        del env
        print(json.dumps(dict(levels=levels, refusal=refusal, protocols=protocols,
            text_ok=text_ok, copies_ok=copies_ok, samples_ok=samples_ok,
            refused=refused, unchanged=unchanged)))
        """
    )
    assert report["levels"] == MAX_DEPTH
    assert report["refusal"] == TOO_DEEP
    assert all(report["protocols"])
    assert report["text_ok"] and report["copies_ok"] and report["samples_ok"]
    assert report["refused"] == [TOO_DEEP] * 9
    assert report["unchanged"]


def chain_bytes(depth):
    """A Gaussian below depth - 1 shifts, root first."""
    shifts = depth - 1
    return count(depth) + shift_rec(1.0) * shifts + gaussian_rec() + refs(*range(1, depth))


def test_depth_200000_is_refused_wherever_a_tree_is_built():
    report = child_report(
        """
        import json, pickle
        import ondulix as ox
        from test_bounds import chain_bytes

        g = ox.Gaussian(0.0, 0.01, 1.0)
        results = {}
        for name, step in [
            ("mix", lambda e: ox.mix(e, 1.0, 0.0, True)),
            ("mix_of_shift", lambda e: ox.mix(e >> 0.001, 1.0, 0.0, False)),
        ]:
            env = g
            try:
                for _ in range(200_000):
                    env = step(env)
            except RuntimeError as error:
                results[name] = str(error)
        data = chain_bytes(200_000)
        for name, read in [
            ("deserialization", ox.deserialization),
            ("__setstate__", lambda d: ox.EnvShift.__new__(ox.EnvShift).__setstate__(d)),
            ("live __setstate__", (g >> 1.0).__setstate__),
        ]:
            try:
                read(data)
            except RuntimeError as error:
                results[name] = str(error)
        print(json.dumps(results))
        """
    )
    assert report == {
        "mix": TOO_DEEP,
        "mix_of_shift": TOO_DEEP,
        "deserialization": f"Serialized envelope nests deeper than {MAX_DEPTH} levels.",
        "__setstate__": f"Serialized envelope nests deeper than {MAX_DEPTH} levels.",
        "live __setstate__": f"Serialized envelope nests deeper than {MAX_DEPTH} levels.",
    }


def nested_sums(depth):
    """`depth` sums, each naming the next one twice, above one Gaussian."""
    links = [i + 1 for i in range(depth) for _ in range(2)]
    return count(depth + 1) + sum_rec(2) * depth + gaussian_rec() + refs(*links)


def expansion_limit(height, references):
    """The most nodes, counted at each use, a read tree may reach: what a tree of that height
    and number of child references reaches without a sum below its root, plus a margin."""
    return 2 * height * (references + 1) + 4096


def test_nested_sums_are_refused_or_cheap():
    # Each call on a tree that is read runs in bounded memory (an address-space limit, which
    # the sanitizers' reservations rule out under them) and the whole child in bounded time.
    report = child_report(
        """
        import json, pickle, resource, os
        import ondulix as ox
        from test_bounds import nested_sums

        def resident_mb():
            return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024

        if not os.environ.get("ONDULIX_SANITIZED"):
            with open("/proc/self/statm") as f:
                size = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
            limit = size + (100 << 20)
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        start = resident_mb()
        refused = {}
        for depth in range(1, 41):
            data = nested_sums(depth)
            try:
                env = ox.deserialization(data)
            except RuntimeError as error:
                refused[depth] = str(error)
                continue
            for call in [
                repr, ox.AbstractEnvelope.copy, ox.AbstractEnvelope.start, ox.AbstractEnvelope.end,
                lambda e: ox.mix(e, 1.0, 0.0, True), lambda e: e * 2.0, lambda e: e >> 1.0,
                lambda e: e + e, lambda e: ox.align(e, [0.0, 1.0]),
                lambda e: ox.split(e, [-10.0, 10.0], [10.0, 20.0]),
                lambda e: ox.decode_envelope(e, ox.WaveCache(1.0)),
                lambda e: pickle.loads(pickle.dumps(e)),
            ]:
                try:
                    call(env)
                except RuntimeError:
                    pass  # a refusal of the call's own, such as a block that cuts a pulse
        print(json.dumps(dict(refused=refused, grown=resident_mb() - start)))
        """,
        timeout=120,
    )
    expected = {}
    for depth in range(1, 41):
        nodes = 2 ** (depth + 1) - 1
        limit = expansion_limit(depth + 1, 2 * depth)
        if nodes > limit:
            expected[str(depth)] = (
                f"Serialized envelope expands to more than {limit} nodes when its shared parts "
                "are counted at each use, more than its size allows."
            )
    assert report["refused"] == expected
    assert set(range(20, 41)) <= {int(d) for d in expected}
    assert len(nested_sums(27)) == 488
    assert report["grown"] < 100


def deep_chain(levels=MAX_DEPTH - 3):
    """A chain of mixed pulses; by default the deepest that leaves room above it for a sum
    of products of shifts."""
    env = ox.Gaussian(0.0, 0.01, 1.0)
    for _ in range(levels - 1):
        env = ox.mix(env, 10.0, 0.5, True)
    return env


def many_uses(env, n):
    s = env + env
    for _ in range(n - 2):
        s += env
    return s


# (id, builder): trees of every kind the operators and batch functions build, at their
# extremes of depth and of sharing.
BUILT = [
    ("deepest_chain", lambda: deep_chain(MAX_DEPTH)),
    ("one_chain_many_times", lambda: many_uses(deep_chain(), 3000)),
    ("shifted_chains", lambda: many_uses(deep_chain() >> 0.01, 500) * 2.0),
    ("aligned_chain", lambda: ox.align(deep_chain(), [0.0, 0.01, 0.02])),
    ("aligned_sum", lambda: ox.align(many_uses(ox.Rect(0.0, 0.01, 1.0) >> 0.1, 50), [0.0] * 50)),
    (
        "mixed_aligned_sum",
        lambda: ox.mix(ox.align(many_uses(deep_chain(), 5), [0.0, 1.0]), 1.0, 0.0, False),
    ),
    ("sum_of_itself", lambda: [s := many_uses(ox.Rect(0.0, 0.01, 1.0), 10), s.__iadd__(s)][1]),
    (
        "split_sum",
        lambda: ox.split(ox.align(deep_chain(), [0.0, 1.0, 2.0]), [-1.0, 0.5], [0.5, 3.0])[1],
    ),
    ("complex_products", lambda: many_uses(ox.align(deep_chain(), [0.0, 1.0]) * 1j, 20)),
]


@pytest.mark.parametrize("build", [b for _, b in BUILT], ids=[name for name, _ in BUILT])
def test_what_the_operators_build_is_read_back(build):
    data = ox.serialization(build())
    assert ox.serialization(ox.deserialization(data)) == data


def test_a_sum_read_below_the_root_cannot_be_made_part_of_itself():
    # Bytes may hold a sum inside a sum, which the properties reach; appending the outer
    # tree to the inner sum would make a cycle that every walk follows forever.
    data = count(3) + sum_rec(2) + sum_rec(1) + gaussian_rec() + refs(1, 2) + refs(2)
    report = child_report(
        f"""
        import json
        import ondulix as ox

        outer = ox.deserialization({data!r})
        inner = outer.envs[0]
        refusals = []
        try:
            inner += outer
        except RuntimeError as error:
            refusals.append(str(error))
        before = repr(inner)
        inner += inner  # the sum itself is appended again, as always
        print(json.dumps([refusals, before, repr(inner), repr(outer)]))
        """
    )
    refusals, before, after, outer_text = report
    assert refusals == ["EnvSum += would make the sum a part of itself."]
    assert before == "EnvSum(Gaussian)"
    assert after == "EnvSum(Gaussian, Gaussian)"
    assert outer_text == "EnvSum(EnvSum(Gaussian, Gaussian), Gaussian)"
