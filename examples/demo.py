"""A two-channel qubit sequence of a few thousand pulses, decoded block by block.

Channel "xy" drives the qubit with DRAG pulses: in every shot an X pulse whose amplitude
steps through a Rabi sweep, then a Y pulse. Channel "ro" plays a flat-top readout pulse on
a carrier. The shots are laid out with align, the readout carrier is added with mix, and the
channels are cut with split into blocks that an instrument would stream one after another.
Times are in ns, frequencies in GHz.

    python examples/demo.py [--shots N] [--shots-per-block N] [--png PATH]
"""

from __future__ import annotations

import argparse
import math
import time
from pathlib import Path

import numpy as np
import ondulix as ox

RESOLUTION = 0.5  # ns per sample
SHOT = 2000.0  # ns from one shot to the next
DRAG_W = 10.0  # full width at half maximum of the DRAG pulses
READOUT_AT = 200.0  # readout start within a shot
READOUT_DF = 0.05  # readout carrier offset (50 MHz)


def channels(shots: int) -> dict[str, ox.AbstractEnvelope]:
    """The two channels of `shots` shots, each one flat sum of pulses."""
    starts = np.arange(shots) * SHOT
    center = 3.0 * DRAG_W  # a DRAG pulse spans 6 widths; this one starts at the shot's start
    x = ox.GaussianDRAG(center, DRAG_W, 1.0, 0.4, 0.0, 0.0)
    y = ox.GaussianDRAG(center, DRAG_W, 0.5, 0.4, 0.0, math.pi / 2)
    rabi = np.linspace(0.0, 1.0, shots, dtype=np.float32)
    xy = ox.align(x, starts, rabi) + ox.align(y, starts + 6.0 * DRAG_W)

    flat = ox.Flattop(0.0, 1000.0, 10.0, 10.0, 0.25)
    # Not dynamical: the carrier's phase is referred to each copy's own delay, so every shot
    # reads out with the same phase (and one cached carrier serves them all).
    ro = ox.align(ox.mix(flat, READOUT_DF, 0.0, False), starts + READOUT_AT)
    return {"xy": xy, "ro": ro}


def cache_brief(wc: ox.WaveCache) -> str:
    """One line per cached shape: its sample blocks and grid offsets, read from repr(wc)."""
    lines = []
    section = name = ""
    blocks: dict[tuple[str, str], int] = {}
    offsets: dict[tuple[str, str], int] = {}
    for line in repr(wc).splitlines():
        depth = len(line) - len(line.lstrip(" "))
        if depth == 0 and line.endswith(":"):
            section = line[:-1]
        elif depth == 2:
            name = line.strip()[:-1]
            blocks[section, name] = offsets[section, name] = 0
        elif depth == 4:
            offsets[section, name] += 1
        elif depth == 6:
            blocks[section, name] += 1
    for (section, name), n in blocks.items():
        lines.append(
            f"  {section:13s} {name:14s} {n:3d} blocks at {offsets[section, name]} offsets"
        )
    return "\n".join(lines)


def plot_first_block(
    blocks: dict[str, ox.AbstractEnvelope], start: float, end: float, path: Path
) -> bool:
    """Write a PNG of the first block when Matplotlib is there; True if written."""
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    # Left the whole block, right its first shot: the pulses are a few ns wide.
    fig, axes = plt.subplots(
        len(blocks), 2, sharey="row", figsize=(11, 5), width_ratios=(3, 2), layout="constrained"
    )
    wc = ox.WaveCache(RESOLUTION)
    for row, (name, block) in zip(axes, blocks.items(), strict=True):
        for ax, shown_end in ((row[0], end), (row[1], start + READOUT_AT + 1100.0)):
            ox.plot(block, wc, start, shown_end, ax=ax, lw=0.7)
            ax.get_legend().remove()
            ax.set_xlabel("time (ns)")
        row[0].set_ylabel(name)
    axes[0][1].legend(loc="upper right", fontsize="small")
    fig.suptitle("first block of the sequence")
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    parser.add_argument("--shots", type=int, default=1000)
    parser.add_argument("--shots-per-block", type=int, default=10)
    parser.add_argument("--png", type=Path, default=Path("build/demo-first-block.png"))
    args = parser.parse_args()

    built = time.perf_counter()
    sequence = channels(args.shots)
    block_starts = np.arange(0, args.shots, args.shots_per_block) * SHOT
    block_ends = np.minimum(block_starts + args.shots_per_block * SHOT, args.shots * SHOT)
    blocks = {name: ox.split(env, block_starts, block_ends) for name, env in sequence.items()}
    built = time.perf_counter() - built
    # Each pulse shows once in the text form of its channel's flat sum.
    drag = repr(sequence["xy"]).count("GaussianDRAG")
    flat = repr(sequence["ro"]).count("Flattop")
    print(
        f"{args.shots} shots: {drag} DRAG pulses on xy, {flat} flat-top pulses on ro, "
        f"built and cut into {block_starts.size} blocks in {built * 1000:.1f} ms"
    )

    wc = ox.WaveCache(RESOLUTION)
    samples = 0
    per_block = 0
    decoded = time.perf_counter()
    for j, (start, end) in enumerate(zip(block_starts, block_ends, strict=True)):
        for name in sequence:
            _, wave = ox.decode_envelope(blocks[name][j], wc, float(start), float(end))
            samples += wave.size
            per_block = per_block or wave.size
    decoded = time.perf_counter() - decoded
    print(
        f"decoded {samples} samples ({per_block} per block and channel, "
        f"{RESOLUTION} ns apart) in {decoded * 1000:.1f} ms"
    )
    print("cache contents:")
    print(cache_brief(wc))
    first = {name: blocks[name][0] for name in sequence}
    if plot_first_block(first, float(block_starts[0]), float(block_ends[0]), args.png):
        print(f"first block plotted to {args.png}")
    else:
        print("Matplotlib is not installed: no plot")


if __name__ == "__main__":
    main()
