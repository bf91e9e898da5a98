"""Benchmarks: each scenario against a NumPy baseline timed in the same process.

Ratios are ondulix time / baseline time (smaller is better). Run with `make bench`.
"""

from __future__ import annotations

import argparse
import gc
import io
import os
import pickle
import statistics
import subprocess
import sys
import threading
import time

import numpy as np
import ondulix as ox

RES = 0.5
ALL_CORES = len(os.sched_getaffinity(0))
TWO_PI = 6.283185307179586
FWHM_PER_SIGMA = 2.3548200450309493
DRAG = dict(w=20.0, coef=0.5, df=0.01)


def median_time(fn, repeat, min_time=0.2):
    """Median wall time of fn(); at least `repeat` runs, more while under min_time."""
    fn()  # warm up
    times = []
    start = time.perf_counter()
    while len(times) < repeat or (time.perf_counter() - start < min_time and len(times) < 50):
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
    ox.set_num_threads(ALL_CORES)
    return times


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
    ox.set_num_threads(ALL_CORES)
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
    ox.set_num_threads(ALL_CORES)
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


def s6(n=1_000_000, repeat=3):
    g = ox.Gaussian(0.0, 10.0, 1.0)
    delays = np.arange(n, dtype=np.float64) * 100.0
    t_build = median_time(lambda: ox.align(g, delays), repeat)
    s = ox.align(g, delays)
    t_dump = median_time(lambda: pickle.dumps(s), repeat)
    data = pickle.dumps(s)
    t_load = median_time(lambda: pickle.loads(data), repeat)

    def base():
        buf = io.BytesIO()
        np.save(buf, delays)
        return np.load(io.BytesIO(buf.getvalue()))

    return t_build, t_dump, t_load, median_time(base, repeat)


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


def row(name, ours, base, note=""):
    print(f"{name:<34s} {ours * 1e3:10.2f} ms {base * 1e3:10.2f} ms {ours / base:9.4f}  {note}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quick", action="store_true", help="smaller sizes, for a smoke run")
    args = parser.parse_args()
    scale = 10 if args.quick else 1

    print(f"{'scenario':<34s} {'ondulix':>13s} {'baseline':>13s} {'ratio':>9s}")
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
    build, dump, load, b6 = s6(1_000_000 // scale)
    row("S6 align 10^6 delays", build, b6)
    row("S6 pickle.dumps", dump, b6)
    row("S6 pickle.loads", load, b6)
    t7, b7 = s7(1_000_000 // scale)
    row("S7 Custom 10^6 resampled x2", t7, b7, "target <= 1")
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
    peak, out_bytes, cache_bytes = peak_memory_s1()
    limit = 1.1 * (out_bytes + cache_bytes)
    print(
        f"S1 decode peak memory              {peak / 2**20:8.2f} MiB "
        f"(output {out_bytes / 2**20:.2f} MiB + cached block {cache_bytes} B; "
        f"target <= {limit / 2**20:.2f} MiB)"
    )


if __name__ == "__main__":
    main()
