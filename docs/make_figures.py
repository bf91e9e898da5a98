"""Draw the README's pictures from decoded samples: one per shape, and mixing, align, split.

    python docs/make_figures.py           # writes docs/images/*.png
    python docs/make_figures.py hann ...  # writes only the pictures of these shapes

The shapes' pictures are those of the README's table of shapes, each drawn from the call
that is its text, as ![Rect(t0=10.0, tlen=40.0, amp=1.0)](docs/images/rect.png).

Every curve is what decode_envelope returns, plotted against the time of each sample: the
shapes by ondulix.plot, the mixing and align/split pictures by hand (real parts, magnitudes),
the predistortion picture from a channel's corrected samples.
Times are in ns, frequencies in GHz.
"""

from __future__ import annotations

import ast
import re
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import numpy.typing as npt  # noqa: E402
import ondulix as ox  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402

IMAGES = Path(__file__).resolve().parent / "images"
RES = 0.25  # ns per sample
# No date or version in the files: the same samples give the same bytes.
METADATA = {"Software": None}

README = IMAGES.parents[1] / "README.md"
# A picture of the README's table of shapes: its text is the call it draws, keywords only.
PICTURE = re.compile(r"!\[(\w+)\((.*?)\)\]\(docs/images/(\w+)\.png\)")


def readme_shapes() -> dict[str, ox.AbstractEnvelope]:
    """Each picture's file name and the envelope its text calls for (a list is an array of
    float32)."""
    shapes: dict[str, ox.AbstractEnvelope] = {}
    for cls, arguments, name in PICTURE.findall(README.read_text(encoding="utf-8")):
        call = ast.parse(f"f({arguments})", mode="eval").body
        assert isinstance(call, ast.Call) and not call.args, arguments
        kwargs: dict[str, object] = {}
        for keyword in call.keywords:
            assert keyword.arg is not None, arguments
            value = ast.literal_eval(keyword.value)
            kwargs[keyword.arg] = np.array(value, np.float32) if isinstance(value, list) else value
        shapes[name] = getattr(ox, cls)(**kwargs)
    return shapes


SHAPES = readme_shapes()


def decoded(
    env: ox.AbstractEnvelope, res: float = RES, window: tuple[float, float] | None = None
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.complex128]]:
    """Sample times and samples (as complex) of `env` on a fresh cache."""
    wc = ox.WaveCache(res)
    t0, wave = (
        ox.decode_envelope(env, wc) if window is None else ox.decode_envelope(env, wc, *window)
    )
    times = np.asarray(t0 + np.arange(wave.size) * res, dtype=np.float64)
    return times, wave.astype(np.complex128)


def save(fig: Figure, name: str) -> None:
    fig.savefig(IMAGES / f"{name}.png", dpi=80, metadata=METADATA)
    plt.close(fig)
    print(f"wrote docs/images/{name}.png")


def shape_figures(names: list[str]) -> None:
    for name in names:
        env = SHAPES[name]
        fig, ax = plt.subplots(figsize=(4.2, 2.4), layout="constrained")
        ox.plot(env, RES, 0.0, 60.0, ax=ax, lw=1.2)
        if env.is_complex():
            ax.legend(fontsize="small", loc="upper right")
        ax.axhline(0.0, color="0.8", lw=0.6, zorder=0)
        ax.set_xlabel("time (ns)")
        ax.set_title(type(env).__name__, fontsize="medium")
        save(fig, name)


def mix_figure() -> None:
    """The same mixed pulse delayed by 25 ns: dynamical keeps the carrier on absolute time,
    otherwise the carrier moves with the pulse."""
    pulse = ox.Flattop(t0=0.0, tlen=40.0, w_left=3.0, w_right=3.0, amp=1.0)
    fig, axes = plt.subplots(1, 2, figsize=(8.4, 2.6), sharey=True, layout="constrained")
    for ax, dynamical in zip(axes, (True, False), strict=True):
        mixed = ox.mix(pulse, 0.05, 0.0, dynamical)
        for dt, style in ((0.0, "-"), (25.0, "--")):
            t, wave = decoded(mixed >> dt, window=(-5.0, 75.0))
            ax.plot(t, wave.real, style, lw=1.2, label=f">> {dt:g}")
        ax.set_title(f"mix(pulse, 0.05, 0.0, dynamical={dynamical}).real", fontsize="medium")
        ax.set_xlabel("time (ns)")
    axes[0].legend(fontsize="small", loc="lower left")
    save(fig, "mix_dynamical")


def align_split_figure() -> None:
    """A pulse train from align, cut into two blocks by split."""
    x = ox.GaussianDRAG(t0=15.0, w=5.0, amp=1.0, coef=1.0, df=0.0, phase=0.0)
    train = ox.align(x, np.arange(6) * 40.0, np.array([1.0, 0.8, 0.6, 0.4, 0.2, 0.1], np.float32))
    starts, ends = np.array([0.0, 120.0]), np.array([120.0, 240.0])
    blocks = ox.split(train, starts, ends)
    fig, ax = plt.subplots(figsize=(8.4, 2.6), layout="constrained")
    for j, block in enumerate(blocks):
        t, wave = decoded(block, window=(float(starts[j]), float(ends[j])))
        ax.plot(t, np.abs(wave), lw=1.2, label=f"block {j}: split(...)[{j}]")
        ax.axvspan(starts[j], ends[j], color=f"C{j}", alpha=0.08)
    ax.set_xlabel("time (ns)")
    ax.set_ylabel("|samples|")
    ax.set_title("align(x, 40 * arange(6), amps), split at 120 ns", fontsize="medium")
    ax.legend(fontsize="small", loc="upper right")
    save(fig, "align_split")


def channels() -> dict[str, ox.AbstractEnvelope]:
    """The README's two-channel sequence at 2.4 GS/s: DRAG pulses in pairs on the drive (the
    third pair closer together), flat tops on the flux line between them."""
    drag = ox.GaussianDRAG(t0=0.0, w=8.0, amp=0.8, coef=0.5, df=0.0, phase=0.0)
    flat = ox.Flattop(t0=0.0, tlen=60.0, w_left=3.0, w_right=3.0, amp=0.5)
    pairs = np.array([[k, k + (20.0 if k == 400 else 30.0)] for k in np.arange(4) * 200.0])
    return {
        "drive": ox.align(drag, pairs.ravel()),
        "flux": ox.align(flat, np.arange(4) * 200.0 + 90.0),
    }


def waveform_table_figure() -> None:
    """Each channel's waveform table: the segments over the decoded sequence, coloured by the
    waveform they play."""
    res = 1 / 2.4
    fig, axes = plt.subplots(2, 1, figsize=(8.4, 3.6), sharex=True, layout="constrained")
    for ax, (name, env) in zip(axes, channels().items(), strict=True):
        wc = ox.WaveCache(res)
        table = ox.waveform_table(env, wc, granularity=16, min_samples=32)
        t0, wave = ox.decode_envelope(env, wc)
        ax.plot(t0 + np.arange(wave.size) * res, np.abs(wave), lw=1.0, color="k")
        for start, i in zip(table.starts.tolist(), table.index.tolist(), strict=True):
            length = table.waveforms[i].size
            ax.axvspan(start * res, (start + length) * res, color=f"C{i}", alpha=0.25)
        ax.set_ylabel(f"|{name}|")
        ax.set_title(
            f"{name}: {table.starts.size} segments, {len(table.waveforms)} stored waveforms",
            fontsize="medium",
        )
    axes[-1].set_xlabel("time (ns)")
    save(fig, "waveform_table")


def predistortion_figure() -> None:
    """A flux step through a line with two exponential distortions, before and after the
    channel's ExponentialCorrections; the distortion applied to the corrected step gives the
    step back."""
    from scipy import signal  # type: ignore[import-untyped]

    res = 1 / 2.4
    distortions = [(0.2, 150.0), (-0.1, 12.0)]
    step = ox.Rect(t0=20.0, tlen=400.0, amp=0.5)
    channel = ox.Channel(
        1.0, bits=14, filters=[ox.ExponentialCorrection(amp, tau) for amp, tau in distortions]
    )
    wc = ox.WaveCache(res)
    start, end = 0.0, 600.0
    _, ideal = channel.decode(step, wc, start, end, dtype=np.float64)
    _, plain = ox.Channel(1.0, bits=14).decode(step, wc, start, end, dtype=np.float64)
    times = start + np.arange(plain.size) * res

    def line(x: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
        # Each distortion's step response is 1 + amp * exp(-t / tau) at the sample times.
        for amp, tau in distortions:
            r = np.exp(-res / tau)
            x = signal.lfilter([1 + amp, -(r + amp)], [1.0, -r], x)
        return np.asarray(x, dtype=np.float64)

    fig, ax = plt.subplots(figsize=(8.4, 3.2), layout="constrained")
    ax.plot(times, line(plain), lw=1.0, color="C3", label="the step through the line")
    ax.plot(times, ideal, lw=1.0, color="C0", label="predistorted by the channel")
    ax.plot(times, line(ideal), lw=1.6, color="k", ls="--", label="predistorted, through the line")
    ax.set_xlabel("time (ns)")
    ax.set_title("ExponentialCorrection(0.2, 150) and (-0.1, 12) on a flux step", fontsize="medium")
    ax.legend(fontsize="small", loc="upper right")
    save(fig, "predistortion")


def main(names: list[str]) -> None:
    IMAGES.mkdir(parents=True, exist_ok=True)
    # Another Matplotlib draws the same curves into other bytes: a new shape's picture
    # alone leaves the others as they are.
    unknown = [name for name in names if name not in SHAPES]
    if unknown:
        sys.exit(f"no shape named {', '.join(unknown)}; the shapes: {', '.join(SHAPES)}")
    shape_figures(names or list(SHAPES))
    if not names:
        mix_figure()
        align_split_figure()
        waveform_table_figure()
        predistortion_figure()


if __name__ == "__main__":
    main(sys.argv[1:])
