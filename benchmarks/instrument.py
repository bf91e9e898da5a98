"""Benchmarks of the way to an instrument: streamed chunks, waveform tables, DAC codes.

Each is a ratio against one whole decode of the same sequence, timed in the same run; the
peak resident memory of streaming and of decoding to codes is read in a child process.
"""

from __future__ import annotations

import subprocess
import sys

import numpy as np
import ondulix as ox

GSPS = 1 / 2.4  # 2.4 GS/s with times in ns
CHUNK = 1 << 16
SMALL = 4096  # the chunk of a stream that an instrument takes in small pieces


def train(n, spacing=100.0, w=10.0):
    """n Gaussian pulses `spacing` apart."""
    return ox.align(ox.Gaussian(0.0, w, 1.0), np.arange(n) * spacing)


def s12(median_time, n=100_000, repeat=3):
    """decode_chunks of an n-pulse train into out, in 2^16-sample chunks as float32 samples
    and as int16 codes, and in SMALL-sample chunks as float32; one whole decode. Returns
    (chunks, code chunks, small chunks, the number of small chunks, whole)."""
    env = train(n)

    def whole():
        return ox.decode_envelope(env, ox.WaveCache(GSPS))

    out = np.empty(CHUNK, np.float32)
    codes = np.empty(CHUNK, np.int16)

    def chunks(size=CHUNK):
        for _ in ox.decode_chunks(env, ox.WaveCache(GSPS), size, out=out[:size]):
            pass

    def code_chunks():
        for _ in ox.decode_chunks(
            env, ox.WaveCache(GSPS), CHUNK, out=codes, dtype=np.int16, full_scale=2.0
        ):
            pass

    small = -(-whole()[1].size // SMALL)
    return (
        median_time(chunks, repeat),
        median_time(code_chunks, repeat),
        median_time(lambda: chunks(SMALL), repeat),
        small,
        median_time(whole, repeat),
    )


STREAM = """
import sys, numpy as np, ondulix as ox
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024
samples, chunk = int(sys.argv[1]), int(sys.argv[2])
res = 1 / 2.4
span = samples * res
env = ox.align(ox.Gaussian(0.0, 10.0, 1.0), np.arange(0.0, span - 100.0, 1000.0))
wc = ox.WaveCache(res)
# A first small window: the block the stream needs and the sum's index of its pulses,
# which is kept with the tree.
ox.decode_many([env], wc, [0.0], [16 * res])
base = status("VmRSS:")
out = np.empty(chunk, np.float32)
count = 0
for _, c in ox.decode_chunks(env, wc, chunk, 0.0, span, out=out):
    count += c.size
print(count, base, status("VmHWM:"), wc.nbytes, len(env))
"""


def s12_stream(samples=1_000_000_000):
    """Peak resident memory of streaming a sequence of `samples` samples, in a child."""
    run = subprocess.run(
        [sys.executable, "-c", STREAM, str(samples), str(CHUNK)],
        capture_output=True,
        text=True,
        check=True,
    )
    count, base, peak, cache, pulses = (int(v) for v in run.stdout.split())
    return count, base, peak, cache, pulses


def gapped(n):
    """n pulses in groups of 8, with silences between the groups."""
    k = np.arange(n)
    return ox.align(ox.Gaussian(0.0, 10.0, 1.0), k * 60.0 + (k // 8) * 400.0)


def s13(median_time, n=10_000, repeat=3):
    """waveform_table of an n-pulse sequence with gaps, against one whole decode; and the
    bytes the table stores against the whole decode's."""
    env = gapped(n)

    def whole():
        return ox.decode_envelope(env, ox.WaveCache(GSPS))

    def table():
        return ox.waveform_table(env, ox.WaveCache(GSPS))

    t = table()
    stored = sum(w.nbytes for w in t.waveforms)
    return median_time(table, repeat), median_time(whole, repeat), stored, whole()[1].nbytes


def s14(median_time, n=10_000, repeat=5):
    """decode_many into int16 codes, against the same decode into float32 (both into out)."""
    envs = [train(n // 10) >> (7.0 * i) for i in range(10)]
    start, end = -40.0, (n // 10) * 100.0
    length = ox.decode_many(envs[:1], ox.WaveCache(GSPS), [start], [end])[1].shape[1]
    floats = np.empty((len(envs), length), np.float32)
    codes = np.empty((len(envs), length), np.int16)
    starts, ends = [start] * len(envs), [end] * len(envs)

    def decode_floats():
        ox.decode_many(envs, ox.WaveCache(GSPS), starts, ends, out=floats)

    def decode_codes():
        ox.decode_many(
            envs, ox.WaveCache(GSPS), starts, ends, out=codes, dtype=np.int16, full_scale=2.0
        )

    return median_time(decode_codes, repeat), median_time(decode_floats, repeat)


PEAK = """
import sys, numpy as np, ondulix as ox
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024
n, codes = int(sys.argv[1]), sys.argv[2] == "codes"
env = ox.align(ox.Gaussian(0.0, 10.0, 1.0), np.arange(n) * 100.0)
wc = ox.WaveCache(1 / 2.4)
ox.decode_envelope(env.envs[0], wc)
base = status("VmRSS:")
options = {"dtype": np.int16, "full_scale": 2.0} if codes else {}
_, out = ox.decode_many([env], wc, [0.0], [n * 100.0], **options)
print(status("VmHWM:") - base, out.nbytes)
"""


def s14_peak(n=100_000):
    """Peak resident growth of decoding an n-pulse train to codes and to floats, in children."""
    result = {}
    for form in ("codes", "floats"):
        run = subprocess.run(
            [sys.executable, "-c", PEAK, str(n), form], capture_output=True, text=True, check=True
        )
        result[form] = tuple(int(v) for v in run.stdout.split())
    return result


def rows(median_time, row, scale=1):
    """The benchmark lines of run.py's table."""
    t, t_codes, t_small, small, whole = s12(median_time, 100_000 // scale)
    row("S12 decode_chunks 2^16 vs whole", t, whole, "target <= 1.2")
    row("S12 decode_chunks 2^16, int16", t_codes, whole, "into out=")
    row(
        f"S12 decode_chunks {SMALL} vs whole",
        t_small,
        whole,
        f"target <= 2; {(t_small - whole) / small * 1e6:.2f} us a chunk beyond the whole decode "
        f"({small} chunks; target <= 2 us)",
    )
    count, base, peak, cache, pulses = s12_stream(1_000_000_000 // scale)
    limit = 1.1 * (2 * CHUNK * 4 + cache) / 2**20
    print(
        f"S12 streaming {count:.2e} samples     peak {(peak - base) / 2**20:8.2f} MiB above the "
        f"tree and cache ({pulses} pulses; 2 chunks + cache + 10% = {limit:.2f} MiB)"
    )
    t, whole, stored, decoded = s13(median_time, 10_000 // scale)
    row(
        "S13 waveform_table vs whole decode",
        t,
        whole,
        f"target <= 1.5; stores {stored / 2**10:.2f} KiB of {decoded / 2**20:.2f} MiB",
    )
    t, floats = s14(median_time, 10_000 // scale)
    row("S14 decode to int16 vs float32", t, floats, "target <= 1.1")
    print(f"S14 into out=, int16 {t * 1e3:.3f} ms, float32 {floats * 1e3:.3f} ms")
    default = ox.get_num_threads()
    ox.set_num_threads(1)
    try:
        t, floats = s14(median_time, 10_000 // scale)
    finally:
        ox.set_num_threads(default)
    row("S14 int16 vs float32, 1 thread", t, floats, "target <= 1.2")
    peaks = s14_peak(100_000 // scale)
    (codes_peak, codes_bytes), (floats_peak, floats_bytes) = peaks["codes"], peaks["floats"]
    print(
        f"S14 peak growth, codes             {codes_peak / 2**20:8.2f} MiB "
        f"(codes {codes_bytes / 2**20:.2f} MiB; a float decode peaks at "
        f"{floats_peak / 2**20:.2f} MiB for {floats_bytes / 2**20:.2f} MiB of samples)"
    )
