"""Decoding on several threads: the same samples on any number of threads, a cache
shared between threads and bounded, appends racing decodes, decoding into buffers,
decode_many, and a fork after threads ran."""

import hashlib
import os
import re
import subprocess
import sys
import threading

import numpy as np
import ondulix as ox
import pytest
from child import run_child
from hypothesis import given, settings
from hypothesis import strategies as st
from sequences import RESOLUTIONS, sequences
from test_pinned import PINNED
from test_properties import RES, pulses, trees
from test_serialization import MAX_DEPTH

ALL = len(os.sched_getaffinity(0))
COUNTS = sorted({1, 2, 3, 8, ALL})


@pytest.fixture(autouse=True)
def restore_threads():
    before = ox.get_num_threads()
    yield
    ox.set_num_threads(before)


def decode_on(threads, env, *window):
    ox.set_num_threads(threads)
    return ox.decode_envelope(env, ox.WaveCache(RES), *window)


def assert_same(a, b):
    (ta, wa), (tb, wb) = a, b
    assert ta == tb
    assert wa.dtype == wb.dtype
    np.testing.assert_array_equal(wa, wb)


def long_train(env, count=2500, spacing=0.03):
    """Enough children and samples that the walk and the additions are split."""
    return ox.align(env, np.arange(count) * spacing)


def test_default_is_the_cores_this_process_may_use():
    assert ox.get_num_threads() == ALL


@pytest.mark.parametrize(
    "env, expected",
    [({"OMP_NUM_THREADS": "3"}, 3), ({"OMP_NUM_THREADS": "2,1"}, 2), ({}, ALL)],
    ids=["omp3", "omp-nested-list", "unset"],
)
def test_default_honours_omp_num_threads(env, expected):
    child_env = {k: v for k, v in os.environ.items() if k != "OMP_NUM_THREADS"}
    out = subprocess.run(
        [sys.executable, "-c", "import ondulix as ox; print(ox.get_num_threads())"],
        env={**child_env, **env},
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert out.returncode == 0, out.stderr
    assert int(out.stdout) == expected


# Half a second after a decode, the module's threads still spin (state R) or sleep (S):
# they sleep within a fraction of a millisecond unless the user chose otherwise, by
# KMP_BLOCKTIME (which comes first) or by OMP_WAIT_POLICY.
@pytest.mark.skipif(ALL < 2, reason="one core: a decode runs on the calling thread")
@pytest.mark.parametrize(
    "env, state",
    [
        ({}, "S"),
        ({"OMP_WAIT_POLICY": "passive"}, "S"),
        ({"KMP_BLOCKTIME": "0"}, "S"),
        ({"KMP_BLOCKTIME": "200us"}, "S"),
        ({"OMP_WAIT_POLICY": "active"}, "R"),
        ({"KMP_BLOCKTIME": "infinite"}, "R"),
        ({"KMP_BLOCKTIME": "100000", "OMP_WAIT_POLICY": "passive"}, "R"),
        ({"KMP_BLOCKTIME": "0", "OMP_WAIT_POLICY": "active"}, "S"),
    ],
    ids=[
        "unset",
        "passive",
        "blocktime-0",
        "blocktime-us",
        "active",
        "infinite",
        "blocktime-first",
        "blocktime-first-0",
    ],
)
def test_threads_sleep_when_done_unless_the_user_chose(env, state):
    kept = {k: v for k, v in os.environ.items() if k not in ("KMP_BLOCKTIME", "OMP_WAIT_POLICY")}
    out = run_child(
        """
        import os, time
        import numpy as np
        import ondulix as ox

        ox.set_num_threads(2)
        ox.decode_envelope(ox.align(ox.Gaussian(0.0, 1.0, 1.0), np.arange(20000) * 0.5),
                           ox.WaveCache(0.1))
        time.sleep(0.5)
        states = []
        for tid in os.listdir("/proc/self/task"):
            with open(f"/proc/self/task/{tid}/comm") as f:
                if f.read().strip() != "ondulix":
                    continue
            with open(f"/proc/self/task/{tid}/stat") as f:
                states.append(f.read().rsplit(")", 1)[1].split()[0])
        print("".join(states))
        """,
        env={**kept, **env},
    )
    assert out.strip() and set(out.strip()) == {state}


def test_threadpoolctl_sees_and_limits_the_runtime():
    out = run_child(
        """
        import ondulix as ox
        from threadpoolctl import threadpool_info, threadpool_limits
        omp = [p for p in threadpool_info() if p["user_api"] == "openmp"]
        print(len(omp), omp[0]["internal_api"] if omp else None)
        with threadpool_limits(limits=1, user_api="openmp"):
            print(ox.get_num_threads())
            ox.set_num_threads(5)  # an explicit count still wins
            print(ox.get_num_threads())
        """
    )
    found, limited, explicit = out.split("\n")[:3]
    assert found == "1 openmp"
    assert (int(limited), int(explicit)) == (1, 5)


@pytest.mark.parametrize("n", [1, 2, 7])
def test_set_num_threads(n):
    ox.set_num_threads(n)
    assert ox.get_num_threads() == n


@pytest.mark.parametrize("n", [0, -1])
def test_set_num_threads_refuses_fewer_than_one(n):
    with pytest.raises(ValueError, match=f"at least 1, not {n}"):
        ox.set_num_threads(n)


@settings(max_examples=25, deadline=None)
@given(trees)
def test_long_sums_decode_alike_on_any_number_of_threads(env):
    train = long_train(env)
    serial = decode_on(1, train)
    for n in COUNTS[1:]:
        assert_same(decode_on(n, train), serial)
    window = (train.start() + 1.0, train.end() - 1.0)
    for n in COUNTS:
        assert_same(decode_on(n, train, *window), decode_on(1, train, *window))


@pytest.mark.parametrize("threads", COUNTS, ids=lambda n: f"threads{n}")
@pytest.mark.parametrize("res", RESOLUTIONS, ids=lambda r: f"res{r}")
def test_pinned_samples_on_any_number_of_threads(threads, res):
    ox.set_num_threads(threads)
    wc = ox.WaveCache(res)
    for name, env in sequences().items():
        t, wave = ox.decode_envelope(env, wc)
        got = {"start": t.hex(), "n": int(wave.size), "dtype": str(wave.dtype)}
        got["sha256"] = hashlib.sha256(wave.tobytes()).hexdigest()
        assert got == PINNED[f"{name}@{res}"], name


@settings(max_examples=10, deadline=None)
@given(st.lists(trees, min_size=8, max_size=8))
def test_eight_threads_sharing_one_cache_decode_as_serial(envs):
    envs = [long_train(e, count=300) for e in envs]
    expected = [decode_on(1, e) for e in envs]
    ox.set_num_threads(2)
    shared = ox.WaveCache(RES)
    got = [None] * 8
    barrier = threading.Barrier(8)

    def work(i):
        barrier.wait()
        # Every thread decodes all envelopes, in another order, through one cache.
        for k in range(8):
            j = (i + k) % 8
            result = ox.decode_envelope(envs[j], shared)
            if j == i:
                got[i] = result

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, b in zip(got, expected, strict=True):
        assert_same(a, b)


def test_appends_racing_four_decoding_threads():
    # A decode sees the sum before or after each whole append: its samples are
    # those of some prefix of the appends, never of a part of one.
    out = run_child(
        """
        import threading
        import numpy as np
        import ondulix as ox

        g = ox.Gaussian(0.0, 0.01, 1.0)
        s = ox.align(g, np.arange(500) * 0.02)
        extra = [ox.align(g, 10.0 + np.arange(k * 10, k * 10 + 10) * 0.02) for k in range(60)]
        prefixes = [s]
        for e in extra:
            prefixes.append(prefixes[-1] + e)
        wc = ox.WaveCache(1e-3)
        expected = {ox.decode_envelope(p, wc)[1].tobytes() for p in prefixes}
        stop = threading.Event()
        seen, bad = [], []

        def decode():
            while not stop.is_set():
                t, w = ox.decode_envelope(s, wc)
                (seen if w.tobytes() in expected else bad).append(w.size)

        threads = [threading.Thread(target=decode) for _ in range(4)]
        for t in threads:
            t.start()
        for e in extra:
            s += e
        stop.set()
        for t in threads:
            t.join()
        assert not bad, bad
        final = ox.decode_envelope(prefixes[-1], wc)[1]
        assert ox.decode_envelope(s, wc)[1].tobytes() == final.tobytes()
        print(len(seen))
        """
    )
    assert int(out) > 0


def test_bounded_cache_evicts_and_decodes_alike():
    env = ox.align(
        ox.Gaussian(0.0, 0.01, 1.0), np.linspace(0.0, 1.0, 200) + 1.3e-5 * np.arange(200)
    )
    unbounded = ox.WaveCache(RES)
    expected = ox.decode_envelope(env, unbounded)
    assert len(unbounded) > 50
    block_bytes = unbounded.nbytes // len(unbounded)
    bounded = ox.WaveCache(RES, max_bytes=3 * block_bytes)
    for _ in range(3):
        assert_same(ox.decode_envelope(env, bounded), expected)
        assert 0 < len(bounded) <= 3
        assert bounded.nbytes <= 3 * block_bytes
    tiny = ox.WaveCache(RES, max_bytes=0)
    assert_same(ox.decode_envelope(env, tiny), expected)
    assert (len(tiny), tiny.nbytes) == (0, 0)
    assert repr(tiny) == repr(ox.WaveCache(RES))


def test_len_nbytes_and_clear():
    wc = ox.WaveCache(1e-4)
    assert (len(wc), wc.nbytes) == (0, 0)
    ox.decode_envelope(ox.Gaussian(0.0, 0.001, 1.0), wc)
    ox.decode_envelope(ox.GaussianDRAG(0.0, 0.001, 1.0, 0.5, 0.0, 0.0), wc)
    # 62 float32 samples and 62 complex64 samples (start -0.003, 60 steps + 2),
    # and each block's key and map entries: some hundred bytes, not kilobytes.
    samples = 62 * 4 + 62 * 8
    assert len(wc) == 2
    assert samples + 2 * 100 < wc.nbytes < samples + 2 * 1024
    wc.clear()
    assert (len(wc), wc.nbytes) == (0, 0)
    assert repr(wc) == repr(ox.WaveCache(1e-4))


@pytest.mark.skipif(
    bool(os.environ.get("ONDULIX_SANITIZED")), reason="the sanitizer's allocator keeps freed memory"
)
def test_a_bound_holds_in_resident_memory_over_a_million_tiny_blocks():
    out = run_child(
        """
        import numpy as np
        import ondulix as ox

        def resident():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * 4096

        # Ten shapes at 100,000 offsets on a grid of 1.0: a million blocks of two samples.
        k = np.arange(100_000)
        times = k * 1.0 + k * 1e-5
        envs = [ox.align(ox.Gaussian(0.0, 1e-5 * (j + 1), 1.0), times) for j in range(10)]
        for e in envs:  # what decoding itself keeps and lets go of, once
            ox.decode_envelope(e, ox.WaveCache(1.0, max_bytes=0))
        bound = 16 << 20
        before = resident()
        wc = ox.WaveCache(1.0, max_bytes=bound)
        for e in envs:
            ox.decode_envelope(e, wc)
        print(resident() - before, wc.nbytes, len(wc))
        """
    )
    grown, nbytes, blocks = map(int, out.split())
    assert nbytes <= 16 << 20 and 0 < blocks < 1_000_000
    assert grown <= 2 * (16 << 20)


@pytest.mark.parametrize("max_bytes", [-1, "a"], ids=["negative", "text"])
def test_bounded_cache_refuses_a_bad_bound(max_bytes):
    with pytest.raises((ValueError, TypeError)):
        ox.WaveCache(RES, max_bytes=max_bytes)


REAL = ox.align(ox.Gaussian(0.0, 0.01, 1.0), np.arange(100) * 0.03)
COMPLEX = REAL * (0.5 + 0.25j)


@pytest.mark.parametrize(
    "env", [REAL, COMPLEX, ox.Gaussian(1.2, 0.5, 1.0)], ids=["sum", "complex", "leaf"]
)
@pytest.mark.parametrize(
    "window", [(-0.5, 1.0), (1.0, 2.0), (0.5, 3.5)], ids=["pad", "cut", "inside"]
)
def test_decode_into_out_matches_a_plain_decode(env, window):
    wc = ox.WaveCache(RES)
    t, expected = ox.decode_envelope(env, wc, *window)
    out = np.full(expected.size, np.nan, expected.dtype)
    got_t, got = ox.decode_envelope(env, wc, *window, out=out)
    assert got is out and got_t == t
    np.testing.assert_array_equal(out, expected)


def bad_buffers(n, dtype):
    other = np.complex64 if dtype == np.float32 else np.float32
    read_only = np.zeros(n, dtype)
    read_only.flags.writeable = False
    return [
        pytest.param(np.zeros(n, other), TypeError, "dtype", id="dtype"),
        pytest.param(np.zeros(n, np.float64), TypeError, "dtype", id="float64"),
        pytest.param(np.zeros(n + 1, dtype), ValueError, "shape", id="length"),
        pytest.param(np.zeros((1, n), dtype), ValueError, "shape", id="2-D"),
        pytest.param(np.zeros(2 * n, dtype)[::2], ValueError, "C-contiguous", id="strided"),
        pytest.param(read_only, ValueError, "read-only", id="read-only"),
        pytest.param([0.0] * n, TypeError, "out: numpy.ndarray", id="list"),
    ]


@pytest.mark.parametrize("out, error, text", bad_buffers(1500, np.float32))
def test_decode_into_refuses_other_buffers(out, error, text):
    with pytest.raises(error, match=text):
        ox.decode_envelope(REAL, ox.WaveCache(RES), 0.0, 1.5, out=out)


def test_decode_into_names_what_it_expected():
    with pytest.raises(
        ValueError, match=r"C-contiguous float32 array of shape \(1500,\); got shape \(7,\)"
    ):
        ox.decode_envelope(REAL, ox.WaveCache(RES), 0.0, 1.5, out=np.zeros(7, np.float32))


# Samples and codes written into a caller's array are checked alike.
@pytest.mark.parametrize(
    "write, kind",
    [
        (lambda out: ox.decode_envelope(REAL, ox.WaveCache(RES), 0.0, 1.5, out=out), np.float32),
        (lambda out: ox.to_dac(np.zeros(1500, np.float32), 1.0, out=out), np.int16),
    ],
    ids=["samples", "codes"],
)
@pytest.mark.parametrize(
    "shape, shown", [((7,), r"\(7,\)"), ((1500, 1), r"\(1500, 1\)")], ids=["length", "2-D"]
)
def test_out_arrays_name_the_shape_they_got(write, kind, shape, shown):
    name = np.dtype(kind).name
    with pytest.raises(
        ValueError,
        match=rf"^out must be a writable C-contiguous {name} array of shape \(1500,\); "
        rf"got shape {shown}\.$",
    ):
        write(np.zeros(shape, kind))


@st.composite
def blocks_of_a_sequence(draw):
    pulse = draw(pulses)
    # Four pulses a block, clear of the block edges.
    seq = ox.align(pulse >> -pulse.start(), np.arange(40) * 0.25)
    starts = np.arange(10) * 1.0 - 0.05
    return ox.split(seq, starts, starts + 1.0), starts, starts + 1.0


@settings(max_examples=20, deadline=None)
@given(blocks_of_a_sequence(), st.sampled_from(COUNTS))
def test_decode_many_matches_single_decodes(case, threads):
    envs, starts, ends = case
    ox.set_num_threads(threads)
    times, samples = ox.decode_many(envs, ox.WaveCache(RES), starts, ends)
    singles = [
        ox.decode_envelope(e, ox.WaveCache(RES), s, t)
        for e, s, t in zip(envs, starts, ends, strict=True)
    ]
    dtype = np.complex64 if any(e.is_complex() for e in envs) else np.float32
    assert times.dtype == np.float64 and samples.dtype == dtype
    assert samples.shape == (len(envs), singles[0][1].size)
    for i, (t, w) in enumerate(singles):
        assert times[i] == t
        np.testing.assert_array_equal(samples[i], w.astype(dtype))


def test_decode_many_widens_real_rows_and_writes_into_out():
    envs = [REAL, COMPLEX, REAL * 2.0]
    starts, ends = np.array([0.0, 0.5, 1.0]), np.array([1.0, 1.5, 2.0])
    out = np.full((3, 1000), np.nan, np.complex64)
    times, got = ox.decode_many(envs, ox.WaveCache(RES), starts, ends, out=out)
    assert got is out
    for i, e in enumerate(envs):
        t, w = ox.decode_envelope(e, ox.WaveCache(RES), starts[i], ends[i])
        assert times[i] == t
        np.testing.assert_array_equal(out[i], w.astype(np.complex64))


@pytest.mark.parametrize(
    "args, error, text",
    [
        pytest.param(
            ([REAL, REAL], [0.0, 0.0], [1.0, 1.5]), ValueError, "one length", id="lengths"
        ),
        pytest.param(([REAL, REAL], [0.0], [1.0]), ValueError, "one per envelope", id="count"),
        pytest.param(
            ([REAL, None], [0.0, 0.0], [1.0, 1.0]),
            TypeError,
            r"decode_many\(\): incompatible",
            id="none",
        ),
        pytest.param(
            ([REAL], [0.0], [1.0], np.zeros((1, 999), np.float32)),
            ValueError,
            "shape",
            id="out-shape",
        ),
        pytest.param(
            ([COMPLEX], [0.0], [1.0], np.zeros((1, 1000), np.float32)),
            TypeError,
            "complex64",
            id="out-dtype",
        ),
    ],
)
def test_decode_many_refuses(args, error, text):
    envs, starts, ends, *out = args
    with pytest.raises(error, match=text):
        ox.decode_many(envs, ox.WaveCache(RES), starts, ends, *out)


def test_decode_many_passes_on_the_first_error():
    # A window the envelope does not reach is zeros, not an error: the rows fail in
    # sampling instead (a sum too long for one buffer).
    bad = ox.align(ox.Gaussian(0.0, 0.01, 1.0), [0.0, 5e6])
    with pytest.raises(RuntimeError, match=re.escape("EnvSum needs more than 2^31 samples.")):
        ox.decode_many([REAL, bad, bad], ox.WaveCache(RES), [0.0, 7.0, 8.0], [1.0, 8.0, 9.0])


def test_a_process_forked_after_threads_ran_decodes():
    out = run_child(
        """
        import multiprocessing as mp
        import numpy as np
        import ondulix as ox

        def decode(_):
            env = ox.align(ox.Gaussian(0.0, 0.01, 1.0), np.arange(4000) * 0.03)
            return ox.decode_envelope(env, ox.WaveCache(1e-3))[1].sum()

        expected = decode(0)  # threads ran here, before the fork
        with mp.get_context("fork").Pool(2) as pool:
            got = pool.map(decode, range(4))
        assert all(v == expected for v in got), (got, expected)
        print("ok")
        """,
        timeout=60,
    )
    assert out.strip() == "ok"


@pytest.mark.parametrize("threads", [1, ALL], ids=["one-thread", "all-threads"])
def test_negative_zeros_add_up_to_positive_zeros(threads):
    # Every sample is added into a zero buffer: -0.0 + 0.0 is +0.0, also where a
    # sample is written without the buffer having been zero-filled first.
    ox.set_num_threads(threads)
    leaf = ox.Rect(0.0, 0.01, 1.0) * -0.0
    env = ox.align(leaf, np.arange(3000) * 0.03)
    _, wave = ox.decode_envelope(env, ox.WaveCache(RES))
    _, alone = ox.decode_envelope(leaf, ox.WaveCache(RES))
    assert np.signbit(alone).any()  # the leaf itself is -0.0
    assert wave.size > 65536 and not np.signbit(wave).any()


def fresh_trains():
    """Sums made anew for each decode, so each thread count places their pulses itself:
    in time order, scattered, several grid offsets and leaves, real and complex."""
    rng = np.random.default_rng(11)
    d = ox.GaussianDRAG(0.0003, 0.02, 1.0, 0.5, 10.0, 0.2)
    g = ox.Gaussian(0.0, 0.004, 0.8)
    times = rng.uniform(-2.0, 2.0, 5000)
    amps = rng.uniform(-1, 1, 5000).astype(np.float32)
    return {
        "drag-in-order": lambda: ox.align(d, np.arange(5000) * 0.00713),
        "gauss-scattered": lambda: (
            ox.align(g, times, amps) + ox.align(g * 0.5, times[::-1] + 0.0000031)
        ),
        "two-leaves": lambda: (
            ox.align(d, np.arange(3000) * 0.0031) + ox.align(g, np.arange(3000) * 0.0029)
        ),
    }


@pytest.mark.parametrize("threads", COUNTS, ids=lambda n: f"threads{n}")
@pytest.mark.parametrize("name", list(fresh_trains()))
def test_pulses_placed_on_any_number_of_threads_decode_alike(name, threads):
    make = fresh_trains()[name]
    serial = decode_on(1, make())
    assert_same(decode_on(threads, make()), serial)
    t, wave = serial
    window = (t + 100.25 * RES, t + (wave.size // 2 + 0.25) * RES)
    assert_same(decode_on(threads, make(), *window), decode_on(1, make(), *window))


def test_the_deepest_trees_are_sampled_on_the_team_as_on_one_thread():
    # Sampling recurses down the tree, on the pool's threads as on the caller's: their
    # stacks hold trees as deep as the reader reads (a 64 KB stack would not).
    out = run_child(
        f"""
        import hashlib
        import numpy as np
        import ondulix as ox

        def deepest(k):
            env = ox.Gaussian(0.0, 0.01, 1.0) >> (k * 1.37e-4)
            for level in range({MAX_DEPTH} - 6):
                env = ox.mix(env, 0.01 * (level % 7), 0.0, True)
            return env

        train = ox.align(deepest(0), np.arange(2500) * 0.003)
        for k in range(1, 8):
            train += ox.align(deepest(k), np.arange(4) * 0.5 + k)
        digests = []
        for threads in (1, {ALL}):
            ox.set_num_threads(threads)
            wave = ox.decode_envelope(train, ox.WaveCache(1e-3))[1]
            digests.append(hashlib.sha256(wave.tobytes()).hexdigest())
        print(digests[0] == digests[1])
        """,
        timeout=120,
    )
    assert out.strip() == "True"
