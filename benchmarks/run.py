"""Benchmarks: each scenario against a baseline timed in the same run.

Ratios are ondulix time / baseline time (smaller is better). Run with `make bench`.
benchmarks/README.md is the table of the scenarios: what each measures, its baseline and
its target.
"""

from __future__ import annotations

import argparse
import gc
import io
import os
import pickle
import re
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

import channels
import instrument
import long_pulses
import numpy as np
import ondulix as ox

RES = 0.5
ALL_CORES = len(os.sched_getaffinity(0))
DEFAULT_THREADS = ox.get_num_threads()
TWO_PI = 6.283185307179586
FWHM_PER_SIGMA = 2.3548200450309493
DRAG = dict(w=20.0, coef=0.5, df=0.01)


def median_time(fn, repeat, min_time=0.2, collect=True):
    """Median wall time of fn(); at least `repeat` runs, more while under min_time. With
    `collect`, the garbage collector runs before each run (outside the clock); without it
    the runs come back to back."""
    fn()  # warm up
    times = []
    start = time.perf_counter()
    while len(times) < repeat or (time.perf_counter() - start < min_time and len(times) < 50):
        if collect:
            gc.collect()
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


# -- NumPy formulas ---------------------------------------------------------------------------


def drag_block(t0, w, coef, df, phase, times):
    sigma = w / FWHM_PER_SIGMA
    x = times - t0
    g = np.exp(-0.5 * x * x / sigma**2)
    d = g + 1j * coef * (-x / sigma**2) * g
    return (d * np.exp(1j * (-TWO_PI * df * times + phase))).astype(np.complex64)


def train_delays(n):
    return np.arange(n, dtype=np.float64) * 100.0


def drag_pulse():
    return ox.GaussianDRAG(0.0, DRAG["w"], 1.0, DRAG["coef"], DRAG["df"], 0.0)


def pulse_grid():
    w = DRAG["w"]
    n = int(np.floor(6 * w / RES + 0.5)) + 2
    return -3 * w + np.arange(n) * RES


def baseline_loop(delays):
    """(a) every pulse computed with vectorised NumPy and added into one buffer."""
    local = pulse_grid()
    n = local.size
    length = int(round((delays[-1] - delays[0]) / RES)) + n
    out = np.zeros(length, np.complex64)
    t_first = delays[0] + local[0]
    for d in delays:
        i = int(round((d + local[0] - t_first) / RES))
        out[i : i + n] += drag_block(d, DRAG["w"], DRAG["coef"], DRAG["df"], 0.0, d + local)
    return out


def baseline_block(delays):
    """(b) one block computed once, added turned by each pulse's carrier phase."""
    local = pulse_grid()
    n = local.size
    block = drag_block(0.0, DRAG["w"], DRAG["coef"], DRAG["df"], 0.0, local)
    length = int(round((delays[-1] - delays[0]) / RES)) + n
    out = np.zeros(length, np.complex64)
    t_first = delays[0] + local[0]
    turns = np.exp(-1j * TWO_PI * DRAG["df"] * delays).astype(np.complex64)
    for d, turn in zip(delays, turns, strict=True):
        i = int(round((d + local[0] - t_first) / RES))
        out[i : i + n] += block * turn
    return out


def roofline(length, total):
    flat = np.ones(total, np.complex64)

    def run():
        out = np.zeros(length, np.complex64)
        done = 0
        while done < total:
            m = min(length, total - done)
            out[:m] += flat[done : done + m]
            done += m
        return out

    return run


# -- scenarios ---------------------------------------------------------------------------------


def s1(n=10_000, repeat=5):
    env = drag_pulse()
    delays = train_delays(n)

    def ours():
        return ox.decode_envelope(ox.align(env, delays), ox.WaveCache(RES))

    t_ours = median_time(ours, repeat)
    _, wave = ours()
    t_a = median_time(lambda: baseline_loop(delays), 3)
    t_b = median_time(lambda: baseline_block(delays), 3)
    t_roof = median_time(roofline(wave.size, n * pulse_grid().size), repeat)
    np.testing.assert_allclose(wave, baseline_loop(delays), atol=2e-5)
    return t_ours, t_a, t_b, t_roof, wave.size


def s1_threads(n=10_000, repeat=7):
    """S1's train decoded at 1, 2, 4 and 8 threads (cache and sequence built each time)."""
    env = drag_pulse()
    delays = train_delays(n)
    times = {}
    for threads in (1, 2, 4, 8):
        ox.set_num_threads(threads)
        times[threads] = median_time(
            lambda: ox.decode_envelope(ox.align(env, delays), ox.WaveCache(RES)), repeat
        )
    ox.set_num_threads(DEFAULT_THREADS)
    return times


def floor_threads():
    return sorted({1, min(ALL_CORES, 4), min(ALL_CORES, 8)})


def best_time(fn, repeat):
    """Best wall time of `repeat` runs of fn() back to back, after a warm-up: as the floors
    time themselves (a pause between runs, such as a collection, lets the threads sleep)."""
    fn()
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def keep_best(best, key, times):
    """best[key] becomes the smaller of each of its times and those of `times`."""
    best[key] = tuple(map(min, zip(best.get(key, times), times, strict=True)))


def s1_floor(n=10_000, repeat=21, rounds=3, kit=True):
    """S1 against its floor, the hand-written loop of benchmarks/s1_floor.cpp, at 1, 4 and
    8 threads, both ways: a sum decoded before (its pulse table kept) against the floor's
    allocation and adding; `align` and a decode of a new sum against the floor's whole call.
    The floor runs `rounds` times, by turns with the shared kit's floor when `kit`, and each
    floor gives its best. Returns ({threads: (kept, floor kept, call, floor call)}, the kit's
    {threads: (adding, call)} and its last line, or None and why), or None without the floor."""
    floor = os.environ.get("ONDULIX_FLOOR", "build/bench/s1_floor")
    if not os.path.exists(floor):
        return None
    samples = os.path.join(os.path.dirname(floor), "s1_floor_samples.bin")
    threads = floor_threads()
    floor_times, kit_times, line = {}, {}, ""
    for _ in range(rounds):
        out = subprocess.run(
            [floor, str(n), str(repeat), samples, *map(str, threads)],
            capture_output=True,
            text=True,
            check=True,
        )
        for text in out.stdout.splitlines():
            k, *times = (float(v) for v in text.split())
            keep_best(floor_times, int(k), times)
        if kit:
            times, line = kit_floor()
            if times is None:
                kit = False
            for k, pair in (times or {}).items():
                keep_best(kit_times, k, pair)
    env = drag_pulse()
    delays = train_delays(n)
    s = ox.align(env, delays)
    raw = np.fromfile(samples, np.uint8)
    start = raw[:8].view(np.float64)[0]
    expected = raw[8:].view(np.complex64)
    t, wave = ox.decode_envelope(s, ox.WaveCache(RES))
    if t != start or wave.dtype != expected.dtype or wave.size != expected.size:
        raise AssertionError("the floor no longer writes the module's samples")
    np.testing.assert_array_equal(wave.view(np.uint32), expected.view(np.uint32))
    result = {}
    for k in threads:
        ox.set_num_threads(k)
        kept = best_time(lambda: ox.decode_envelope(s, ox.WaveCache(RES)), repeat)
        call = best_time(
            lambda: ox.decode_envelope(ox.align(env, delays), ox.WaveCache(RES)), repeat
        )
        result[k] = (kept, floor_times[k][0], call, floor_times[k][1])
    ox.set_num_threads(DEFAULT_THREADS)
    return result, (kit_times if kit_times else None), line


KIT = Path(__file__).resolve().parent.parent.parent / "shared" / "bench" / "s1_floor.py"
KIT_LINE = re.compile(
    r"threads (\d+): kept [\d.]+ ms vs floor add ([\d.]+) ms .*; "
    r"call [\d.]+ ms vs floor call ([\d.]+) ms"
)


def kit_floor():
    """The reference floor of ../shared/bench (clang++ and libomp, through ctypes), run by its
    own script: ({threads: (adding, whole call)} in seconds, its last line), or (None, why)."""
    if not KIT.exists():
        return None, f"{KIT.parent} is missing"
    run = subprocess.run([sys.executable, str(KIT)], capture_output=True, text=True)
    if run.returncode != 0:
        return None, (run.stderr.strip() or run.stdout.strip()).splitlines()[-1]
    times = {}
    for line in run.stdout.splitlines():
        if m := KIT_LINE.match(line):
            times[int(m[1])] = float(m[2]) * 1e-3, float(m[3]) * 1e-3
    return times, run.stdout.strip().splitlines()[-1]


def by_turns(counts, repeat, n=10_000, busy=0):
    """The mean time of `repeat` decodes of S1's kept sum at each thread count in `counts`,
    the counts taking turns, with `busy` processes spinning beside. With every core taken,
    the decoding thread shares one with a spinning process and a decode now and then waits a
    whole time slice of the scheduler (1.7 or 5.7 ms, nothing between), so a median would
    only tell which of the two came up more often."""
    spin = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(busy)]
    try:
        if busy:
            time.sleep(0.5)
        s = ox.align(drag_pulse(), train_delays(n))
        times = dict.fromkeys(counts, 0.0)
        ox.decode_envelope(s, ox.WaveCache(RES))
        for r in range(repeat):
            # Either count first by turns: the second decode of a pair is the likelier to
            # meet the end of the time slice that the first began.
            for k in counts if r % 2 else counts[::-1]:
                ox.set_num_threads(k)
                start = time.perf_counter()
                ox.decode_envelope(s, ox.WaveCache(RES))
                times[k] += (time.perf_counter() - start) / repeat
    finally:
        for p in spin:
            p.kill()
            p.wait()
        ox.set_num_threads(DEFAULT_THREADS)
        if busy:
            time.sleep(0.5)  # the machine back to the scenarios after this one
    return times


def s11(n=100_000, window=2**16, repeat=3):
    """A train of n DRAG pulses 24 ns apart on a 2.4 GS/s grid, decoded in consecutive
    windows of `window` samples, against one whole decode (fresh caches both)."""
    res = 1 / 2.4
    pulse = ox.GaussianDRAG(0.0, 8.0, 1.0, 0.5, 0.01, 0.0)
    s = ox.align(pulse, 100.0 + np.arange(n) * 24.0)
    t0, whole = ox.decode_envelope(s, ox.WaveCache(res))
    count = -(-whole.size // window)
    # A quarter step past each grid point: the bound aligns to it.
    bounds = [t0 + (k * window + 0.25) * res for k in range(count + 1)]

    def windows(keep=None):
        # Each window is used and let go of before the next, as a stream is.
        wc = ox.WaveCache(res)
        for a, b in zip(bounds[:-1], bounds[1:], strict=True):
            w = ox.decode_envelope(s, wc, a, b)[1]
            if keep is not None:
                keep.append(w)

    kept = []
    windows(kept)
    joined = np.concatenate(kept)[: whole.size]
    np.testing.assert_array_equal(joined.view(np.uint32), whole.view(np.uint32))
    del kept, joined
    t_windows = median_time(windows, repeat)
    t_whole = median_time(lambda: ox.decode_envelope(s, ox.WaveCache(res)), repeat)
    return t_windows, t_whole, count


def s8(blocks=100, per_block=100, repeat=5):
    """decode_many of the blocks of a split sequence, against a Python loop."""
    # 150 ns apart: a gap between pulses (each spans 120 ns) for the block edges.
    delays = np.arange(blocks * per_block, dtype=np.float64) * 150.0
    seq = ox.align(drag_pulse(), delays)
    span = per_block * 150.0
    starts = np.arange(blocks) * span - 75.0
    ends = starts + span
    parts = ox.split(seq, starts, ends)
    wc = ox.WaveCache(RES)

    def loop():
        return [
            ox.decode_envelope(p, wc, a, b)[1] for p, a, b in zip(parts, starts, ends, strict=True)
        ]

    def many():
        return ox.decode_many(parts, wc, starts, ends)[1]

    np.testing.assert_array_equal(many(), np.stack(loop()))
    out = {}
    for threads in (1, ALL_CORES):
        ox.set_num_threads(threads)
        out[threads] = (median_time(many, repeat), median_time(loop, repeat))
    ox.set_num_threads(DEFAULT_THREADS)
    return out


def s9(n=10_000, workers=4, repeat=5):
    """Python threads each decoding a sequence of its own (one thread per decode)."""
    seqs = [ox.align(drag_pulse(), train_delays(n) + k * 0.25) for k in range(workers)]

    def decode(seq):
        ox.decode_envelope(seq, ox.WaveCache(RES))

    def in_row():
        for seq in seqs:
            decode(seq)

    def in_threads():
        threads = [threading.Thread(target=decode, args=(seq,)) for seq in seqs]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    ox.set_num_threads(1)
    result = median_time(in_threads, repeat), median_time(in_row, repeat)
    ox.set_num_threads(DEFAULT_THREADS)
    return result


def s2(count=2_000, repeat=5):
    widths = np.linspace(10.0, 50.0, count)

    def ours():
        wc = ox.WaveCache(RES)  # every shape is new: each decode computes its block
        for w in widths:
            ox.decode_envelope(ox.Gaussian(0.0, w, 1.0), wc)

    def base():
        for w in widths:
            n = int(np.floor(6 * w / RES + 0.5)) + 2
            x = -3 * w + np.arange(n) * RES
            np.exp(-x * x / (2 * (w / FWHM_PER_SIGMA) ** 2)).astype(np.float32)

    return median_time(ours, repeat), median_time(base, repeat)


def s4(n=10_000, repeat=5):
    env = ox.align(ox.Gaussian(0.0, 10.0, 1.0), train_delays(n))
    starts = train_delays(n) - 50.0
    ends = starts + 100.0

    def base():
        centers = train_delays(n)
        return np.searchsorted(starts, centers - 30.0, side="right") - 1

    return median_time(lambda: ox.split(env, starts, ends), repeat), median_time(base, repeat)


def s5(n=10_000, repeat=5):
    env = ox.mix(drag_pulse(), 0.003, 0.2, False)
    delays = train_delays(n)

    def ours():
        return ox.decode_envelope(ox.align(env, delays), ox.WaveCache(RES))

    def base():
        local = pulse_grid()
        block = drag_block(0.0, DRAG["w"], DRAG["coef"], DRAG["df"], 0.0, local)
        block = block * np.exp(1j * (-TWO_PI * 0.003 * (local) + 0.2)).astype(np.complex64)
        size = int(round((delays[-1] - delays[0]) / RES)) + local.size
        out = np.zeros(size, np.complex64)
        turns = np.exp(-1j * TWO_PI * DRAG["df"] * delays).astype(np.complex64)
        for d, turn in zip(delays, turns, strict=True):
            i = int(round((d - delays[0]) / RES))
            out[i : i + local.size] += block * turn
        return out

    return median_time(ours, repeat), median_time(base, 3)


def delay_roundtrip(delays):
    """The S6 baseline: the delay array through numpy.save and numpy.load."""

    def run():
        buf = io.BytesIO()
        np.save(buf, delays)
        return np.load(io.BytesIO(buf.getvalue()))

    return run


def s6(n=1_000_000, repeat=5):
    """align of n delays, the bytes both ways and pickling both ways, each timed with the
    release of what it made; baseline: the delays through numpy.save + numpy.load.
    "bare dumps" and "bare loads" pickle the sum's state alone, a plain bytes object: the
    pickler's own share, in which no envelope code runs."""
    g = ox.Gaussian(0.0, 10.0, 1.0)
    delays = np.arange(n, dtype=np.float64) * 100.0
    s = ox.align(g, delays)
    data = ox.serialization(s)
    pickled = pickle.dumps(s)
    assert ox.serialization(pickle.loads(pickled)) == data
    pickled_bare = pickle.dumps(data)
    buffers = []
    pickled_oob = pickle.dumps(s, protocol=5, buffer_callback=buffers.append)
    assert ox.serialization(pickle.loads(pickled_oob, buffers=buffers)) == data
    times = {
        "align": median_time(lambda: ox.align(g, delays), repeat),
        "serialization": median_time(lambda: ox.serialization(s), repeat),
        "deserialization": median_time(lambda: ox.deserialization(data), repeat),
        "dumps": median_time(lambda: pickle.dumps(s), repeat),
        "loads": median_time(lambda: pickle.loads(pickled), repeat),
        "bare dumps": median_time(lambda: pickle.dumps(data), repeat),
        "bare loads": median_time(lambda: pickle.loads(pickled_bare), repeat),
        "out of band": median_time(lambda: out_of_band_roundtrip(s), repeat),
        "out-of-band buffers": len(buffers),
        "in-band bytes": len(pickled_oob),
    }
    return times, median_time(delay_roundtrip(delays), repeat)


def out_of_band_roundtrip(env):
    """Pickle protocol 5 with its buffers handed over out of band, as Dask and shared-memory
    multiprocessing hand them over."""
    buffers = []
    data = pickle.dumps(env, protocol=5, buffer_callback=buffers.append)
    return pickle.loads(data, buffers=buffers)


def s6_growth(sizes, measured=None, repeat=5):
    """Per-pulse cost of the S6 steps at each size; `measured` holds the times of sizes
    already run."""
    per = {}
    for n in sizes:
        times = (measured or {}).get(n) or s6(n, repeat)[0]
        per[n] = {
            "align": times["align"] / n,
            "bytes": (times["serialization"] + times["deserialization"]) / n,
            "pickle": (times["dumps"] + times["loads"]) / n,
            "bare": (times["bare dumps"] + times["bare loads"]) / n,
        }
    return per


def resident_bytes_per_pulse(n=1_000_000):
    """Resident growth per pulse of an aligned sum (plain, real and complex amplitudes) and of
    the same sums read back from bytes, each measured in a fresh process."""
    code = """
import sys, gc, numpy as np, ondulix as ox
def rss():
    for line in open("/proc/self/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
n, form, path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
g = ox.Gaussian(0.0, 10.0, 1.0)
delays = np.arange(n) * 100.0
amps = {"plain": (), "real": (np.ones(n, np.float32),), "complex": (np.ones(n, np.complex64),)}
data = open(path, "rb").read() if path else None
gc.collect()
before = rss()
s = ox.deserialization(data) if path else ox.align(g, delays, *amps[form])
print((rss() - before) / n)
"""
    import tempfile

    g = ox.Gaussian(0.0, 10.0, 1.0)
    delays = np.arange(n) * 100.0
    amps = {"plain": (), "real": (np.ones(n, np.float32),), "complex": (np.ones(n, np.complex64),)}
    out = {}
    with tempfile.TemporaryDirectory() as tmp:
        for form, args in amps.items():
            path = f"{tmp}/{form}.bin"
            with open(path, "wb") as f:
                f.write(ox.serialization(ox.align(g, delays, *args)))
            for read in (False, True):
                run = subprocess.run(
                    [sys.executable, "-c", code, str(n), form, path if read else ""],
                    capture_output=True,
                    text=True,
                    check=True,
                )
                out[(form, read)] = float(run.stdout)
    return out


def s7(n=1_000_000, repeat=5):
    rng = np.random.default_rng(1)
    data = rng.standard_normal(n).astype(np.float32)
    env = ox.Custom(0.0, 1.0, data)

    def ours():
        return ox.decode_envelope(env, ox.WaveCache(RES))

    def base():
        t = np.arange(2 * n + 1) * RES
        return np.interp(t, np.arange(n), data.astype(np.float64)).astype(np.float32)

    return median_time(ours, repeat), median_time(base, repeat)


def s10(workers=None, repeat=3):
    """The Ramsey sweep of the examples (300 variants) decoded on a warmed process pool,
    against the same decodes in this process, and the pickling both ways of the sweep."""
    import concurrent.futures
    import multiprocessing
    import os
    from pathlib import Path

    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))
    from ramsey import chunks, decode_all, ramsey_sweep

    workers = workers or max(1, min(4, os.cpu_count() or 1))
    envs = ramsey_sweep(n_delays=20, n_detunings=15)
    local = median_time(lambda: decode_all(envs), repeat)
    dumps = median_time(lambda: [pickle.dumps(e) for e in envs], repeat)
    pickled = [pickle.dumps(e) for e in envs]
    loads = median_time(lambda: [pickle.loads(p) for p in pickled], repeat)
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(workers, mp_context=context) as pool:
        shares = chunks(envs, workers)

        def pooled():
            return [w for share in pool.map(decode_all, shares) for w in share]

        waves = pooled()  # starts the workers
        assert all(np.array_equal(a, b) for a, b in zip(waves, decode_all(envs), strict=True))
        t_pool = median_time(pooled, repeat)
    return t_pool, local, dumps + loads, workers


def peak_memory_s1():
    """Peak resident growth of S1's decode, measured in a fresh process (Linux:
    the high-water mark is reset through /proc/self/clear_refs)."""
    code = """
import numpy as np, ondulix as ox
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024
env = ox.GaussianDRAG(0.0, 20.0, 1.0, 0.5, 0.01, 0.0)
s = ox.align(env, np.arange(10000) * 100.0)
# The decoding threads and their heaps are made once per process, by a first
# decode; the row measures a decode itself.
ox.decode_envelope(s, ox.WaveCache(0.5))
wc = ox.WaveCache(0.5)
before = status("VmRSS:")
open("/proc/self/clear_refs", "w").write("5")
t, w = ox.decode_envelope(s, wc)
peak = status("VmHWM:")
print(peak - before, w.nbytes, wc.nbytes)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return [int(v) for v in out.stdout.split()]


# describe() as it was before it moved into C++: every child described by a Python-level
# call of its own, every value spelled by repr (single precision through its shortest
# decimal), kept here as the baseline of S15.
LEAF_FIELDS = {
    "Gaussian": ("t0", "w", "amp"),
    "GaussianDRAG": ("t0", "w", "amp", "coef", "df", "phase"),
    "CosineDRAG": ("t0", "w", "amp", "coef", "df", "phase"),
    "Triangle": ("t0", "tlen", "amp", "fall"),
    "Rect": ("t0", "tlen", "amp"),
    "Flattop": ("t0", "tlen", "w_left", "w_right", "amp"),
    "RippleRect": ("t0", "tlen", "amp", "w", "ripple0", "ripple1", "ripple2", "ripple3"),
    "PowerSineCosine": ("t0", "tlen", "amp", "m", "n", "k", "phase"),
    "GaussianXPower": ("t0", "w", "amp", "m"),
    "MixExp": ("df", "phase", "dynamical"),
}


def single_text(x):
    if isinstance(x, complex):
        return repr(complex(float(str(np.float32(x.real))), float(str(np.float32(x.imag)))))
    return repr(float(str(np.float32(x))))


def reference_describe(env):
    name = type(env).__name__
    if name in LEAF_FIELDS:
        parts = [
            f"{f}=" + (single_text(getattr(env, f)) if f == "amp" else repr(getattr(env, f)))
            for f in LEAF_FIELDS[name]
        ]
        return f"{name}({', '.join(parts)})"
    if name == "Custom":
        kind = "complex64" if env.data.dtype == np.complex64 else "float32"
        return f"Custom(t_start={env.t_start!r}, dt={env.dt!r}, data={kind}[{env.data.size}])"
    if name == "EnvSum":
        return f"EnvSum({', '.join(reference_describe(e) for e in env.envs)})"
    if name == "EnvShift":
        return f"EnvShift(env={reference_describe(env.env)}, dt={env.dt!r})"
    if name == "EnvMix":
        return (
            f"EnvMix(env={reference_describe(env.env)}, carrier={reference_describe(env.carrier)})"
        )
    return f"{name}(env={reference_describe(env.env)}, amp={single_text(env.amp)})"


def s15(n=100_000, repeat=5):
    """describe() of a train of n DRAG pulses with real amplitudes, against the Python-level
    walk it replaced; then to_dict, from_dict and equals on the same train."""
    amps = np.linspace(0.1, 1.0, n, dtype=np.float32)
    train = ox.align(drag_pulse(), train_delays(n), amps)
    assert reference_describe(train) == train.describe()
    t_new = median_time(train.describe, repeat)
    t_old = median_time(lambda: reference_describe(train), 3)
    d = train.to_dict()
    t_to = median_time(train.to_dict, repeat)
    t_from = median_time(lambda: ox.from_dict(d), repeat)
    other = ox.from_dict(d)
    t_eq = median_time(lambda: train.equals(other), repeat)
    return t_new, t_old, t_to, t_from, t_eq


def row(name, ours, base, note=""):
    print(f"{name:<34s} {ours * 1e3:10.2f} ms {base * 1e3:10.2f} ms {ours / base:9.4f}  {note}")


def s6_rows(scale):
    n = 1_000_000 // scale
    t, base = s6(n)
    row(f"S6 align {n} delays", t["align"], base, "target <= 1")
    row("S6 serialization", t["serialization"], base)
    row("S6 deserialization", t["deserialization"], base)
    both = t["serialization"] + t["deserialization"]
    row("S6 serialization + deserialization", both, base, "target <= 2")
    row("S6 pickle.dumps", t["dumps"], base)
    row("S6 pickle.loads", t["loads"], base)
    row("S6 pickle.dumps + pickle.loads", t["dumps"] + t["loads"], base, "target <= 3")
    row(
        "S6 pickle protocol 5, out of band",
        t["out of band"],
        base,
        f"target <= 2; {t['out-of-band buffers']} buffers out of band, "
        f"{t['in-band bytes'] / 2**20:.2f} MiB in band",
    )
    row(
        "S6 pickling the state bytes alone",
        t["bare dumps"] + t["bare loads"],
        base,
        f"the pickler's share (dumps {t['bare dumps'] * 1e3:.2f} ms)",
    )
    per = s6_growth(tuple(m // scale for m in (10_000, 100_000, 1_000_000, 10_000_000)), {n: t})
    for step in ("align", "bytes", "pickle", "bare"):
        costs = [per[m][step] for m in sorted(per)]
        text = " ".join(f"{c * 1e9:6.1f}" for c in costs)
        sizes = " ".join(f"{m:.0e}".replace("+0", "") for m in sorted(per))
        print(
            f"S6 {step:<6s} ns/pulse at {sizes}   {text}   "
            f"max/min {max(costs) / min(costs):.3f}  "
            + ("target <= 1.3" if step != "bare" else "the pickler's share")
        )
    if sys.platform.startswith("linux"):
        rb = resident_bytes_per_pulse(n)
        for form in ("plain", "real", "complex"):
            print(
                f"S6 resident bytes/pulse, {form:<7s}   align {rb[(form, False)]:6.1f}   "
                f"read back {rb[(form, True)]:6.1f}   target <= 24"
            )


def threads_text(k):
    return f"{k} thread{'s' if k > 1 else ''}"


def s1_floor_rows(scale):
    measured = s1_floor(10_000 // scale, kit=scale == 1)
    if measured is None:
        print("S1 vs floor: skipped (build benchmarks/s1_floor.cpp with `make bench`)")
        kit, line = None, "no floor of ours to compare"
    else:
        floor, kit, line = measured
        if scale != 1:
            line = "the kit decodes the full size only"
        hi = max(floor)
        for k, (kept, floor_kept, _, _) in floor.items():
            target = {1: "target <= 1.2", hi: "target <= 1.5"}.get(k, "")
            row(f"S1 kept vs floor's adding, {threads_text(k)}", kept, floor_kept, target)
        for k, (_, _, call, floor_call) in floor.items():
            target = "target <= 1.3" if k in (1, hi) else ""
            row(f"S1 one call vs floor's call, {threads_text(k)}", call, floor_call, target)
        four = min(ALL_CORES, 4)
        kept_up, call_up = (floor[1][i] / floor[four][i] for i in (0, 2))
        floor_kept_up, floor_call_up = (floor[1][i] / floor[four][i] for i in (1, 3))
        print(
            f"S1 speed-up at {four} threads   kept {kept_up:5.2f} (floor {floor_kept_up:.2f}), "
            f"one call {call_up:5.2f} (floor {floor_call_up:.2f})   target: as the floor's"
        )
    if kit is None:
        print(f"S1 floor vs the shared kit's floor: skipped ({line})")
    else:
        for k in sorted(set(kit) & set(floor)):
            text = threads_text(k)
            row(f"S1 floor's adding vs kit's, {text}", floor[k][1], kit[k][0], "target <= 1.1")
            row(f"S1 floor's call vs kit's, {text}", floor[k][3], kit[k][1], "target <= 1.1")
        print(f"S1 the kit's own ratios: {line}")
    n = 10_000 // scale
    busy = by_turns((DEFAULT_THREADS, 1), 200, n, busy=15)
    row(
        f"S1 beside 15 busy, {DEFAULT_THREADS} vs 1 thread (mean)",
        busy[DEFAULT_THREADS],
        busy[1],
        "target <= 1",
    )
    eight = min(ALL_CORES, 8)
    if DEFAULT_THREADS == eight:
        print(f"S1 no busy, default vs {eight} threads: skipped (the default is {eight})")
    else:
        quiet = by_turns((DEFAULT_THREADS, eight), 100, n)
        row(
            f"S1 no busy, {DEFAULT_THREADS} vs {eight} threads (mean)",
            quiet[DEFAULT_THREADS],
            quiet[eight],
            "target <= 1.11 (0.9x as fast, on a quiet machine)",
        )


def s10_rows():
    t_pool, local, pickling, workers = s10()
    row(f"S10 Ramsey sweep, {workers} processes", t_pool, local, "baseline: one process")
    print(
        f"S10 pickling share                 {pickling * 1e3:10.2f} ms  "
        f"{pickling / t_pool * 100:5.1f} % of the pooled sweep, "
        f"{pickling / local * 100:5.1f} % of the local decodes"
    )


def load_text(when):
    """The machine's load beside the cores: teams and floors alike slow down on a busy one."""
    one, five, _ = os.getloadavg()
    return f"load average {when}: {one:.1f} (1 min), {five:.1f} (5 min) on {ALL_CORES} cores"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quick", action="store_true", help="smaller sizes, for a smoke run")
    parser.add_argument("--long", action="store_true", help="only the long pulses (S16, S17)")
    args = parser.parse_args()
    scale = 10 if args.quick else 1

    print("What each row measures, its baseline and its target: benchmarks/README.md")
    print(load_text("at the start"))
    print(f"{'scenario':<34s} {'ondulix':>13s} {'baseline':>13s} {'ratio':>9s}")
    if args.long:
        long_pulses.rows(median_time, row, scale)
        return
    t1, ta, tb, troof, size = s1(10_000 // scale)
    row("S1 train vs (a) per-pulse NumPy", t1, ta, "target <= 0.01")
    row("S1 train vs (b) one block, turned", t1, tb, "target <= 0.1")
    row("S1 train vs roofline", t1, troof, f"target <= 3 ({size} samples)")
    t2, b2 = s2(2_000 // scale)
    row("S2 2000 distinct Gaussians", t2, b2, "target <= 1")
    per = {}
    for n in (1_000, 10_000, 100_000):
        n //= scale
        env, delays = drag_pulse(), train_delays(n)

        def train(env=env, delays=delays):
            return ox.decode_envelope(ox.align(env, delays), ox.WaveCache(RES))

        t = median_time(train, 3)
        per[n] = t / n
        print(
            f"S3 growth, {n:>7d} pulses            {t * 1e3:10.2f} ms  {t / n * 1e9:8.1f} ns/pulse"
        )
    big, mid = 100_000 // scale, 10_000 // scale
    print(f"S3 per-pulse ratio 100k/10k        {per[big] / per[mid]:.3f}  target <= 1.3")
    t4, b4 = s4(10_000 // scale)
    row("S4 split into sorted blocks", t4, b4, f"target < 50 ms absolute ({t4 * 1e3:.1f} ms)")
    t5, b5 = s5(10_000 // scale)
    row("S5 mixed train", t5, b5)
    s6_rows(scale)
    t7, b7 = s7(1_000_000 // scale)
    row("S7 Custom 10^6 resampled x2", t7, b7, "target <= 1")
    s10_rows()
    times = s1_threads(10_000 // scale)
    for threads, t in times.items():
        print(
            f"S1 train at {threads} thread{'s' if threads > 1 else ' '}           "
            f"{t * 1e3:10.2f} ms  speed-up {times[1] / t:5.2f}"
            + ("  target >= 2.5" if threads == 4 else "")
        )
    target8 = 0.6 * min(ALL_CORES, 8)
    for threads, (t_many, t_loop) in s8(100, 100 // scale).items():
        row(
            f"S8 decode_many, {threads:>2d} threads vs loop",
            t_many,
            t_loop,
            f"speed-up {t_loop / t_many:.2f}"
            + (f" target >= {target8:.1f}" if threads == ALL_CORES else ""),
        )
    t_threads, t_row = s9(10_000 // scale)
    row(
        "S9 4 Python threads vs in a row",
        t_threads,
        t_row,
        f"speed-up {t_row / t_threads:.2f} target >= 3",
    )
    s1_floor_rows(scale)
    t_windows, t_whole, count = s11(100_000 // scale)
    row(f"S11 {count} windows of 2^16 vs whole", t_windows, t_whole, "target <= 1.5")
    instrument.rows(median_time, row, scale)
    long_pulses.rows(median_time, row, scale)
    channels.rows(median_time, row, scale)
    t_new, t_old, t_to, t_from, t_eq = s15(100_000 // scale)
    row("S15 describe, 10^5 pulses vs Python", t_new, t_old, "target <= 0.1")
    print(
        f"S15 to_dict {t_to * 1e3:.2f} ms, from_dict {t_from * 1e3:.2f} ms, "
        f"equals {t_eq * 1e3:.2f} ms (10^5 pulses)"
    )
    peak, out_bytes, cache_bytes = peak_memory_s1()
    limit = 1.1 * (out_bytes + cache_bytes)
    print(
        f"S1 decode peak memory              {peak / 2**20:8.2f} MiB "
        f"(output {out_bytes / 2**20:.2f} MiB + cached block {cache_bytes} B; "
        f"target <= {limit / 2**20:.2f} MiB)"
    )
    print(load_text("at the end"))


if __name__ == "__main__":
    main()
