"""Benchmarks of long pulses: whole long leaves on 1 to all threads against a plain C++ loop
of their formula (S16), and a stream of a 10^9-sample readout beside a train of gates (S17),
whose peak resident memory is read in a child process.
"""

from __future__ import annotations

import os
import subprocess
import sys

import ondulix as ox

RES = 0.5
ALL_CORES = len(os.sched_getaffinity(0))


def leaves():
    """S16's leaves, by the names the loop prints."""
    return {
        "mixed_flattop": ox.mix(ox.Flattop(0.0, 6e6, 5.0, 5.0, 0.2), 0.02, 0.1, False),
        "gaussian": ox.Gaussian(0.0, 2e6, 1.0),
        "mixed_rect": ox.mix(ox.Rect(0.0, 6e6, 1.0), 0.02, 0.1, False),
    }


def thread_counts():
    return sorted({1, min(ALL_CORES, 8), ALL_CORES})


def s16(median_time, repeat=3):
    """{name: (samples, {threads: seconds}, loop seconds or None)}: each leaf decoded whole
    into a new cache, and the plain loop of benchmarks/s16_loop.cpp timed in the same run."""
    result = {}
    for name, env in leaves().items():
        times = {}
        for k in thread_counts():
            ox.set_num_threads(k)
            times[k] = median_time(lambda env=env: ox.decode_envelope(env, ox.WaveCache(RES)), 3)
        samples = ox.decode_envelope(env, ox.WaveCache(RES))[1].size
        result[name] = [samples, times, None]
    ox.set_num_threads(ALL_CORES)
    loop = os.environ.get("ONDULIX_LOOP", "build/bench/s16_loop")
    if os.path.exists(loop):
        counts = [str(result[name][0]) for name in ("mixed_flattop", "gaussian", "mixed_rect")]
        out = subprocess.run(
            [loop, *counts, str(repeat)], capture_output=True, text=True, check=True
        )
        for line in out.stdout.splitlines():
            name, _, seconds = line.split()
            result[name][2] = float(seconds)
    return result


STREAM = """
import sys, time, numpy as np, ondulix as ox
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024
samples, chunk, bound, gates = (int(v) for v in sys.argv[1:5])
res = 0.5
train = ox.align(ox.Gaussian(0.0, 2.0, 0.5), np.arange(gates) * 100.0 - gates * 100.0)
readout = ox.mix(ox.Rect(0.0, (samples - 2) * res, 1.0), 0.02, 0.1, False)
env = train + readout
wc = ox.WaveCache(res, max_bytes=bound)
ox.decode_many([env], wc, [-10.0], [10.0])  # the sum's table of its pulses, kept with the tree
base = status("VmRSS:")
out = np.empty(chunk, np.complex64)
t0 = time.perf_counter()
count = 0
for _, c in ox.decode_chunks(env, wc, chunk, out=out):
    count += c.size
t_stream = time.perf_counter() - t0
peak = status("VmHWM:")
out = np.empty(chunk, np.float32)
t0 = time.perf_counter()
for _ in ox.decode_chunks(train, ox.WaveCache(res, max_bytes=bound), chunk, out=out):
    pass
t_train = time.perf_counter() - t0
print(count, base, peak, wc.nbytes, t_stream, t_train)
"""


def s17(samples=1_000_000_000, chunk=1 << 16, bound=64 << 20, gates=10_000):
    """decode_chunks of a readout of `samples` samples beside a train of `gates` gates, in
    a child: (samples streamed, resident before, peak, cache bytes, stream seconds, seconds
    of the train's own chunks)."""
    run = subprocess.run(
        [sys.executable, "-c", STREAM, str(samples), str(chunk), str(bound), str(gates)],
        capture_output=True,
        text=True,
        check=True,
    )
    count, base, peak, cache, t_stream, t_train = run.stdout.split()
    return int(count), int(base), int(peak), int(cache), float(t_stream), float(t_train)


def rows(median_time, row, scale=1):
    """The benchmark lines of run.py's table."""
    result = s16(median_time)
    for name, (samples, times, loop) in result.items():
        one = times[1]
        for k, t in times.items():
            target = {8: "  target >= 5", ALL_CORES: "  target >= 8"}.get(k, "") if k > 1 else ""
            print(
                f"S16 {name:<13s} {k:>2d} thread{'s' if k > 1 else ' '} {t * 1e3:10.2f} ms  "
                f"{t / samples * 1e9:6.2f} ns/sample  speed-up {one / t:5.2f}{target}"
            )
        if loop is None:
            print(f"S16 {name} vs loop: skipped (build benchmarks/s16_loop.cpp with `make bench`)")
        else:
            row(f"S16 {name} 1 thread vs C++ loop", one, loop, "target <= 1.5")
    samples = 1_000_000_000 // scale
    bound = 64 << 20
    chunk = 1 << 16
    count, base, peak, cache, t_stream, t_train = s17(samples, chunk, bound, 10_000 // scale)
    # The readout at S16's rate for a mixed Rect at the default thread count.
    rect_samples, rect_times, _ = result["mixed_rect"]
    rate = rect_times[ALL_CORES] / rect_samples
    expected = t_train + samples * rate
    row(
        f"S17 stream {count:.2e} samples",
        t_stream,
        expected,
        f"target <= 1.2 (train's chunks {t_train * 1e3:.1f} ms + readout at S16's rate)",
    )
    limit = 1.1 * (bound + 2 * chunk * 8)
    print(
        f"S17 peak above the tree           {(peak - base) / 2**20:8.2f} MiB "
        f"(64 MiB + 2 chunks + 10% = {limit / 2**20:.2f} MiB; cache holds {cache / 2**20:.2f} MiB)"
    )
