"""From a decoded sequence to an instrument: streamed chunks, waveform tables, DAC codes."""

from __future__ import annotations

import numbers
import operator
from collections.abc import Iterator
from dataclasses import dataclass
from typing import TYPE_CHECKING, Literal, TypeAlias, cast, overload

import numpy as np
import numpy.typing as npt

from . import _core
from ._core import AbstractEnvelope, WaveCache, decode_many

if TYPE_CHECKING:
    # The stub's own bases of the envelopes that always sample real, and complex.
    from ._core import _ComplexEnvelope, _RealEnvelope

_Real: TypeAlias = npt.NDArray[np.float32]
_Complex: TypeAlias = npt.NDArray[np.complex64]
_Codes: TypeAlias = npt.NDArray[np.int16]
_Samples: TypeAlias = _Real | _Complex
_Decoded: TypeAlias = _Samples | _Codes


# The most samples a decode window holds: longer chunks, granules or segments cannot be made.
_MAX_SAMPLES = 2**31


def _integer_text(value: int) -> str:
    """An integer as text, cut to its size when too long to print whole."""
    return str(value) if value.bit_length() <= 256 else f"an integer of {value.bit_length()} bits"


def _whole_number(
    value: object, name: str, least: int | None = None, most: int | None = None
) -> int:
    """`value` as an int from `least` to `most`, or an error naming `name`: a Python or NumPy
    integer (a zero-dimensional integer array too), never a bool or a float."""
    try:
        if isinstance(value, (bool, np.bool_)):
            raise TypeError
        n = operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be a whole number, not {type(value).__name__}.") from None
    if least is not None and n < least:
        raise ValueError(f"{name} must be at least {least}, not {_integer_text(n)}.")
    if most is not None and n > most:
        raise ValueError(f"{name} must be at most {most}, not {_integer_text(n)}.")
    return n


def _envelope(env: object, wc: object) -> None:
    """Refuses anything but one envelope and a cache, naming the argument."""
    if not isinstance(env, AbstractEnvelope):
        raise TypeError(f"env must be an envelope, not {type(env).__name__}.")
    if not isinstance(wc, WaveCache):
        raise TypeError(f"wc must be a WaveCache, not {type(wc).__name__}.")


def _time(value: object, name: str) -> float:
    """A real time, or an error naming `name` (complex times are refused, as align's are)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}.")
    try:
        t = float(value)
    except OverflowError:
        # An integer beyond every double is as far from finite as infinity.
        shown = _integer_text(value) if isinstance(value, int) else repr(value)
        raise ValueError(f"{name} must be finite, not {shown}.") from None
    if not np.isfinite(t):
        raise ValueError(f"{name} must be finite, not {t}.")
    return t


def _grid_step(env: AbstractEnvelope, wc: WaveCache, t: float) -> int:
    """The grid point that a window bound at `t` is aligned to, as decoding aligns it."""
    times, _ = decode_many([env], wc, [t], [t])
    return round(float(times[0]) / wc.resolution())


# Grid points past that of env.end() that decode_chunks covers by default.
_END_MARGIN = 8


def _silent(env: AbstractEnvelope) -> bool:
    return isinstance(env, _core.EnvSum) and len(env) == 0


@overload
def to_dac(
    samples: _Samples,
    full_scale: float,
    bits: int = 16,
    out: npt.NDArray[np.int16] | None = None,
    clip: Literal["raise", "warn"] = "raise",
) -> npt.NDArray[np.int16]: ...
@overload
def to_dac(
    samples: _Samples,
    full_scale: float,
    bits: int = 16,
    out: npt.NDArray[np.int16] | None = None,
    *,
    clip: Literal["clip"],
) -> tuple[npt.NDArray[np.int16], int]: ...
def to_dac(
    samples: _Samples,
    full_scale: float,
    bits: int = 16,
    out: npt.NDArray[np.int16] | None = None,
    clip: Literal["raise", "clip", "warn"] = "raise",
) -> npt.NDArray[np.int16] | tuple[npt.NDArray[np.int16], int]:
    """Turn float32 samples into the int16 codes of a DAC of `bits` bits (2 to 16).

    A code is round(x * (2**(bits - 1) - 1) / full_scale), computed in double precision
    and rounded to the nearest integer (halves to even), so full_scale gives the largest
    code and -full_scale its negative. Complex64 samples give I and Q interleaved: the codes
    have the samples' shape with a last axis of 2. `out`, when given, is that int16 array,
    written in place; it may share memory with the samples, which are then read from a copy.

    Samples beyond full scale (whose code, so rounded, is beyond the largest): clip="raise"
    refuses them with a ValueError giving how many there are and the first index, and
    writes nothing; clip="clip" saturates them and returns (codes, count); clip="warn"
    saturates them with a RuntimeWarning. NaN samples are always refused.
    """
    if not isinstance(samples, np.ndarray):
        raise TypeError(
            f"samples must be a float32 or complex64 NumPy array, not {type(samples).__name__}."
        )
    bits = _whole_number(bits, "bits")
    # A zero-dimensional array is contiguous as it is (ascontiguousarray would give it an axis).
    source = samples if samples.flags.c_contiguous else np.ascontiguousarray(samples)
    if out is None:
        shape = source.shape + ((2,) if source.dtype == np.complex64 else ())
        out = np.empty(shape, np.int16)
    elif not isinstance(out, np.ndarray):
        raise TypeError(f"out must be an int16 NumPy array, not {type(out).__name__}.")
    elif np.may_share_memory(source, out):
        # Codes written over samples not yet read: the samples are read from a copy.
        source = source.copy()
    clipped = _core._to_dac(source, out, full_scale, bits, clip)
    return (out, clipped) if clip == "clip" else out


# The chunks' type: DAC codes when dtype asks for them, else the envelope's samples.
@overload
def decode_chunks(
    env: _RealEnvelope,
    wc: WaveCache,
    chunk: int,
    start: float | None = None,
    end: float | None = None,
    out: _Real | None = None,
    *,
    dtype: None = None,
    full_scale: float | None = None,
    bits: int = 16,
    clip: Literal["raise", "clip", "warn"] = "raise",
) -> Iterator[tuple[float, _Real]]: ...
@overload
def decode_chunks(
    env: _ComplexEnvelope,
    wc: WaveCache,
    chunk: int,
    start: float | None = None,
    end: float | None = None,
    out: _Complex | None = None,
    *,
    dtype: None = None,
    full_scale: float | None = None,
    bits: int = 16,
    clip: Literal["raise", "clip", "warn"] = "raise",
) -> Iterator[tuple[float, _Complex]]: ...
@overload
def decode_chunks(
    env: AbstractEnvelope,
    wc: WaveCache,
    chunk: int,
    start: float | None = None,
    end: float | None = None,
    out: _Samples | None = None,
    *,
    dtype: None = None,
    full_scale: float | None = None,
    bits: int = 16,
    clip: Literal["raise", "clip", "warn"] = "raise",
) -> Iterator[tuple[float, _Samples]]: ...
@overload
def decode_chunks(
    env: AbstractEnvelope,
    wc: WaveCache,
    chunk: int,
    start: float | None = None,
    end: float | None = None,
    out: _Codes | None = None,
    *,
    dtype: type[np.int16],
    full_scale: float | None = None,
    bits: int = 16,
    clip: Literal["raise", "clip", "warn"] = "raise",
) -> Iterator[tuple[float, _Codes]]: ...
@overload
def decode_chunks(
    env: AbstractEnvelope,
    wc: WaveCache,
    chunk: int,
    start: float | None = None,
    end: float | None = None,
    out: _Decoded | None = None,
    *,
    dtype: type[np.int16] | None = None,
    full_scale: float | None = None,
    bits: int = 16,
    clip: Literal["raise", "clip", "warn"] = "raise",
) -> Iterator[tuple[float, _Decoded]]: ...
def decode_chunks(
    env: AbstractEnvelope,
    wc: WaveCache,
    chunk: int,
    start: float | None = None,
    end: float | None = None,
    out: _Decoded | None = None,
    *,
    dtype: type[np.int16] | None = None,
    full_scale: float | None = None,
    bits: int = 16,
    clip: Literal["raise", "clip", "warn"] = "raise",
) -> Iterator[tuple[float, _Decoded]]:
    """Decode `env` in consecutive chunks of `chunk` samples on the cache's grid.

    Yields (start_time, samples) for each chunk, from the grid point of `start` (default
    env.start()) up to that of `end`; without `end`, up to the end of a whole decode, so
    that the chunks laid end to end are decode_envelope(env, wc) bit for bit, followed by
    zeros. The last chunk is padded with zeros to `chunk` samples beyond the end. Chunks
    where nothing plays are zeros, and an empty EnvSum gives zeros (it needs `start` and
    `end`). With `out` (an array of `chunk` samples of the decode's type) every chunk is
    written into that one buffer, which each step yields again: use it before the next.
    With dtype=numpy.int16 and full_scale the chunks are DAC codes, as to_dac gives them
    (clip and bits as there; saturated samples are not counted), decoded through a small
    scratch buffer. Only what one chunk covers is sampled at a time. A chunk that fails
    leaves `out` as the chunk before left it; an `end` before `start` is refused.
    """
    _envelope(env, wc)
    chunk = _whole_number(chunk, "chunk", 1, _MAX_SAMPLES)
    codes = dtype is not None
    if codes and np.dtype(dtype) != np.int16:
        raise ValueError(f"dtype must be None or numpy.int16, not {np.dtype(dtype)}.")
    if not codes and full_scale is not None:
        raise ValueError("full_scale is given only with dtype=numpy.int16.")
    if codes:
        bits = _whole_number(bits, "bits")
        # The options are checked before the first chunk is asked for.
        _core._to_dac(np.zeros(0, np.float32), np.zeros(0, np.int16), full_scale, bits, clip)
    if _silent(env) and (start is None or end is None):
        raise ValueError("An empty EnvSum has no span: give decode_chunks both start and end.")
    lo = _grid_step(env, wc, _time(env.start() if start is None else start, "start"))
    if end is None:
        # A whole decode ends a few grid points past that of env.end() (its blocks reach
        # past the span by their sub-sample offsets and last samples); windows beyond it
        # are zeros, so a margin only adds padding.
        hi = max(lo, _grid_step(env, wc, env.end()) + _END_MARGIN)
    else:
        hi = _grid_step(env, wc, _time(end, "end"))
        if hi < lo:
            raise RuntimeError("Input end < input start!")
    shape = (chunk, 2) if codes and env.is_complex() else (chunk,)
    kind = np.int16 if codes else (np.complex64 if env.is_complex() else np.float32)
    if out is not None:
        if not isinstance(out, np.ndarray):
            raise TypeError(f"out must be a NumPy array, not {type(out).__name__}.")
        if out.dtype != kind or out.shape != shape or not out.flags.c_contiguous:
            raise ValueError(
                f"out must be a writable C-contiguous {np.dtype(kind).name} array of shape "
                f"{shape}; got {out.dtype.name} of shape {out.shape}."
            )
        if not out.flags.writeable:
            raise ValueError("out must be writable; got a read-only array.")
    return _chunks(env, wc, range(lo, hi, chunk), out, shape, kind, full_scale, bits, clip)


def _chunks(
    env: AbstractEnvelope,
    wc: WaveCache,
    steps: range,
    out: npt.NDArray[np.generic] | None,
    shape: tuple[int, ...],
    kind: type[np.generic],
    full_scale: float | None,
    bits: int,
    clip: Literal["raise", "clip", "warn"],
) -> Iterator[tuple[float, _Decoded]]:
    res = wc.resolution()
    # The tree is walked once for the whole stream; each chunk then looks up
    # only the blocks it covers.
    if kind is np.int16:
        write = _core._ChunkStream(env, wc, full_scale, bits, clip).write
    else:
        write = _core._ChunkStream(env, wc).write
    # Each chunk's first grid step; the last chunk ends at the stream's end.
    for first in steps:
        buffer = np.empty(shape, kind) if out is None else out
        t = write(first * res, min(first + steps.step, steps.stop) * res, buffer)
        yield t, cast(_Decoded, buffer)


@dataclass(frozen=True)
class WaveformTable:
    """Unique waveforms and the play list that rebuilds a sequence from them.

    Segment i starts at grid sample `starts[i]` (sample k lies at time k * resolution),
    at time `times[i]`, and plays `waveforms[index[i]]`. Every waveform's length is a
    multiple of the granularity and at least the minimum length; segments never overlap.
    """

    waveforms: list[_Samples]
    starts: npt.NDArray[np.int64]
    times: npt.NDArray[np.float64]
    index: npt.NDArray[np.int64]
    resolution: float

    def playback(self) -> tuple[float, _Samples]:
        """(start_time, samples): every waveform written at its start sample over zeros,
        from the first segment's start to the last one's end."""
        if len(self.starts) == 0:
            return 0.0, np.zeros(0, np.float32)
        first = int(self.starts[0])
        stop = max(
            int(s) + self.waveforms[i].size for s, i in zip(self.starts, self.index, strict=True)
        )
        kind = self.waveforms[0].dtype
        out = np.zeros(stop - first, kind)
        for s, i in zip(self.starts, self.index, strict=True):
            w = self.waveforms[i]
            out[int(s) - first : int(s) - first + w.size] = w
        return first * self.resolution, out


# Named as the package's own, as every class of the core is.
WaveformTable.__module__ = "ondulix"


def waveform_table(
    env: AbstractEnvelope,
    wc: WaveCache,
    granularity: int = 16,
    min_samples: int = 32,
    min_gap: int | None = None,
    max_samples: int | None = None,
) -> WaveformTable:
    """Cut the whole decode of `env` at its silent stretches into a table of waveforms.

    A stretch of at least `min_gap` zero samples (default: the larger of `granularity` and
    `min_samples`) ends a segment. Each segment starts on a multiple of `granularity`
    samples of the absolute grid and is padded with zeros to a multiple of `granularity`,
    and to at least `min_samples`; segments that the padding would make overlap are
    joined. Segments whose samples are bit-identical share one stored waveform. Playing
    the list back (WaveformTable.playback) rebuilds the whole decode, silent samples as
    zeros. With `max_samples` (a device's waveform memory), a table whose stored
    waveforms hold more samples in all is refused with a ValueError.
    """
    _envelope(env, wc)
    g = _whole_number(granularity, "granularity", 1, _MAX_SAMPLES)
    least = _whole_number(min_samples, "min_samples", 1, _MAX_SAMPLES)
    # No decode holds a longer silence: a longer gap cuts as this one does.
    gap = (
        max(g, least)
        if min_gap is None
        else min(_whole_number(min_gap, "min_gap", 1), _MAX_SAMPLES)
    )
    most = None if max_samples is None else _whole_number(max_samples, "max_samples", 0)
    res = wc.resolution()
    starts, index, found = _core._waveform_table(env, wc, g, least, gap)
    needed = sum(w.size for w in found)
    if most is not None and needed > most:
        raise ValueError(
            f"waveform_table: the stored waveforms need {needed} samples; "
            f"max_samples allows {most}."
        )
    waveforms: list[_Samples] = []
    for w in found:
        w.flags.writeable = False
        waveforms.append(cast(_Samples, w))
    times = starts.astype(np.float64) * res
    return WaveformTable(waveforms, starts, times, index, res)
