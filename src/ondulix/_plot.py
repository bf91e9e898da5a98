"""ondulix.plot: decoded samples drawn on Matplotlib axes (Matplotlib is optional)."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy as np

from ._core import AbstractEnvelope, WaveCache, decode_envelope

if TYPE_CHECKING:
    from matplotlib.axes import Axes

INSTALL_HINT = (
    "ondulix.plot needs Matplotlib, which is not installed: "
    "pip install matplotlib (or pip install 'ondulix[plot]')"
)


def plot(
    env: AbstractEnvelope,
    wc_or_resolution: WaveCache | float,
    start: float | None = None,
    end: float | None = None,
    ax: Axes | None = None,
    **line_options: Any,
) -> Axes:
    """Draw the decoded samples of `env` against time and return the axes.

    `wc_or_resolution` is the WaveCache to decode with, or a resolution for a fresh one.
    Without `start` and `end` the whole envelope is drawn; with either, the samples of the
    window [start, end] (the other bound defaults to env.start() or env.end()), cut or padded
    as decode_envelope does. Real samples are one line; complex samples two, I (real part)
    and Q (imaginary part), with a legend. Times are in the caller's units, the same as the
    envelope's. `ax` defaults to the current axes of pyplot; `line_options` (lw=, color=, ...)
    go to every line drawn; a `label` names the line, or for complex samples prefixes the I
    and Q labels ("x I (real)").
    """
    try:
        import matplotlib  # noqa: F401
    except ImportError as error:
        raise ImportError(INSTALL_HINT) from error
    wc = (
        wc_or_resolution if isinstance(wc_or_resolution, WaveCache) else WaveCache(wc_or_resolution)
    )
    if start is None and end is None:
        t0, wave = decode_envelope(env, wc)
    else:
        window = (env.start() if start is None else start, env.end() if end is None else end)
        t0, wave = decode_envelope(env, wc, *window)
    times = t0 + np.arange(wave.size) * wc.resolution()
    if ax is None:
        import matplotlib.pyplot as plt

        ax = plt.gca()
    if np.iscomplexobj(wave):
        label = line_options.pop("label", None)
        prefix = "" if label is None else f"{label} "
        ax.plot(times, wave.real, label=f"{prefix}I (real)", **line_options)
        ax.plot(times, wave.imag, label=f"{prefix}Q (imaginary)", **line_options)
        ax.legend()
    else:
        ax.plot(times, wave, **line_options)
    ax.set_xlabel("time")
    return ax
