"""Output channels: the corrections between a sequence and its DAC, up to the DAC's words."""

from __future__ import annotations

import math
from collections.abc import Iterator, Mapping, Sequence
from typing import Any, Generic, Literal, NoReturn, TypeAlias, TypeVar, overload

import numpy as np
import numpy.typing as npt

from . import _core
from ._core import AbstractEnvelope, WaveCache
from ._instrument import _END_MARGIN, _grid_step, _silent, _time, _whole_number

_Codes: TypeAlias = npt.NDArray[np.int16] | npt.NDArray[np.uint16]
# The samples before codes, typed by the dtype asked for.
_Sample = TypeVar("_Sample", np.float32, np.complex64, np.float64, np.complex128)
_Coefficients: TypeAlias = tuple[list[float], list[float]]


_T = TypeVar("_T")


class _ReadOnly(Generic[_T]):
    """A read-only attribute that reads the given slot, typed `_T`; setting or deleting it
    is refused as a property without a setter refuses it."""

    __slots__ = ("_name", "_slot")

    def __init__(self, slot: str) -> None:
        self._slot = slot
        self._name = slot

    def __set_name__(self, owner: type, name: str) -> None:
        self._name = name

    @overload
    def __get__(self, instance: None, owner: type | None = None, /) -> _ReadOnly[_T]: ...
    @overload
    def __get__(self, instance: object, owner: type | None = None, /) -> _T: ...
    def __get__(self, instance: object, owner: type | None = None, /) -> Any:
        return self if instance is None else getattr(instance, self._slot)

    def __set__(self, instance: object, value: NoReturn, /) -> NoReturn:
        raise AttributeError(self._refusal(instance, "setter"))

    def __delete__(self, instance: object, /) -> NoReturn:
        raise AttributeError(self._refusal(instance, "deleter"))

    def _refusal(self, instance: object, what: str) -> str:
        return f"property {self._name!r} of {type(instance).__name__!r} object has no {what}"


def _reals(value: object, name: str, what: str) -> npt.NDArray[np.float64]:
    """`value` as a float64 array of finite real numbers, or an error naming `name`, which
    must be `what`; the caller checks the shape."""
    if value is None or isinstance(value, (str, bytes)):
        raise TypeError(f"{name} must be {what}, not {type(value).__name__}.")
    source = np.asarray(value)
    if source.dtype.kind not in "biuf":
        raise TypeError(f"{name} must hold real numbers, not an array of {source.dtype.name}.")
    v = source.astype(np.float64)
    if not np.all(np.isfinite(v)):
        raise ValueError(f"{name} must be finite; got {v.tolist()}.")
    return v


def _vector(values: object, name: str) -> npt.NDArray[np.float64]:
    """A non-empty 1-D array of finite real numbers, read-only, or an error naming `name`."""
    v = _reals(values, name, "a sequence of real numbers")
    if v.ndim != 1 or v.size == 0:
        raise ValueError(f"{name} must be a 1-D sequence of at least one number.")
    v.flags.writeable = False
    return v


def _listed(v: npt.NDArray[np.float64]) -> str:
    return repr([float(x) for x in v])


class _Compared:
    """Equal to another of its class whose `_compared` attributes are equal (arrays element by
    element), and hashed by them with its class's name."""

    __slots__ = ()
    _compared: tuple[str, ...] = ()

    def _values(self) -> tuple[Any, ...]:
        return tuple(getattr(self, name) for name in self._compared)

    def __eq__(self, other: object) -> bool:
        return isinstance(other, type(self)) and all(
            np.array_equal(a, b) if isinstance(a, np.ndarray) else a == b
            for a, b in zip(self._values(), other._values(), strict=True)
        )

    def __hash__(self) -> int:
        shown = (v.tobytes() if isinstance(v, np.ndarray) else v for v in self._values())
        return hash((type(self).__name__, *shown))


class FIR(_Compared):
    """A finite impulse response filter: y[n] = sum over k of taps[k] * x[n - k].

    As scipy.signal.lfilter(taps, [1.0], x) computes it, in double precision.
    """

    __slots__ = ("_taps",)
    _compared = ("_taps",)

    def __init__(self, taps: npt.ArrayLike) -> None:
        self._taps = _vector(taps, "taps")

    taps = _ReadOnly[npt.NDArray[np.float64]]("_taps")

    def coefficients(
        self, resolution: float
    ) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
        """(b, a) of the recurrence on a grid of `resolution`."""
        return self._taps, np.ones(1)

    def __repr__(self) -> str:
        return f"FIR({_listed(self._taps)})"

    def __reduce__(self) -> tuple[type[FIR], tuple[list[float]]]:
        return FIR, (self._taps.tolist(),)


class IIR(_Compared):
    """An infinite impulse response filter, as scipy.signal.lfilter(b, a, x) computes it.

    a[0] y[n] = sum over k of b[k] x[n - k] - sum over k > 0 of a[k] y[n - k], computed in
    double precision with b and a divided by a[0] (transposed direct form II).
    """

    __slots__ = ("_a", "_b")
    _compared = ("_b", "_a")

    def __init__(self, b: npt.ArrayLike, a: npt.ArrayLike) -> None:
        self._b = _vector(b, "b")
        self._a = _vector(a, "a")
        if self._a[0] == 0.0:
            raise ValueError("a[0] must not be 0.")

    b = _ReadOnly[npt.NDArray[np.float64]]("_b")
    a = _ReadOnly[npt.NDArray[np.float64]]("_a")

    def coefficients(
        self, resolution: float
    ) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
        """(b, a) of the recurrence on a grid of `resolution`."""
        return self._b, self._a

    def __repr__(self) -> str:
        return f"IIR({_listed(self._b)}, {_listed(self._a)})"

    def __reduce__(self) -> tuple[type[IIR], tuple[list[float], list[float]]]:
        return IIR, (self._b.tolist(), self._a.tolist())


class ExponentialCorrection(_Compared):
    """The exact inverse of a distortion whose step response is 1 + amp * exp(-t / tau).

    At the sample times of a grid of resolution dt, with r = exp(-dt / tau), it is the
    recurrence b = [1, -r] / (1 + amp), a = [1, -(r + amp) / (1 + amp)]. amp must be above
    -1 and tau above 0; a grid where |(r + amp) / (1 + amp)| >= 1 (an unstable inverse) is
    refused when the channel is decoded.
    """

    __slots__ = ("_amp", "_tau")
    _compared = ("_amp", "_tau")

    def __init__(self, amp: float, tau: float) -> None:
        self._amp = _time(amp, "amp")
        self._tau = _time(tau, "tau")
        if self._amp <= -1.0:
            raise ValueError(f"amp must be above -1, not {self._amp}.")
        if self._tau <= 0.0:
            raise ValueError(f"tau must be above 0, not {self._tau}.")

    amp = _ReadOnly[float]("_amp")
    tau = _ReadOnly[float]("_tau")

    def coefficients(
        self, resolution: float
    ) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
        """(b, a) of the recurrence on a grid of `resolution`."""
        r = math.exp(-resolution / self._tau)
        pole = (r + self._amp) / (1.0 + self._amp)
        if not abs(pole) < 1.0:
            raise ValueError(
                f"amp={self._amp} with tau={self._tau} has an unstable inverse at resolution "
                f"{resolution}: |(r + amp) / (1 + amp)| = {abs(pole)} is not below 1."
            )
        b = np.array([1.0, -r]) / (1.0 + self._amp)
        return b, np.array([1.0, -pole])

    def __repr__(self) -> str:
        return f"ExponentialCorrection(amp={self._amp!r}, tau={self._tau!r})"

    def __reduce__(self) -> tuple[type[ExponentialCorrection], tuple[float, float]]:
        return ExponentialCorrection, (self._amp, self._tau)


_Filter: TypeAlias = FIR | IIR | ExponentialCorrection


def _pair(value: object, name: str) -> tuple[float, float]:
    v = _reals(value, name, "a pair of real numbers")
    if v.shape != (2,):
        raise ValueError(f"{name} must be a pair of numbers, not of shape {v.shape}.")
    return float(v[0]), float(v[1])


class IQCorrection(_Compared):
    """[I', Q'] = matrix @ [I, Q] + offset, in double precision, on an IQ channel's samples."""

    __slots__ = ("_matrix", "_offset")
    _compared = ("_matrix", "_offset")

    def __init__(self, matrix: npt.ArrayLike, offset: tuple[float, float] = (0.0, 0.0)) -> None:
        m = _reals(matrix, "matrix", "a 2x2 array of real numbers")
        if m.shape != (2, 2):
            raise ValueError(f"matrix must be of shape (2, 2), not {m.shape}.")
        m.flags.writeable = False
        self._matrix = m
        self._offset = _pair(offset, "offset")

    @classmethod
    def from_imbalance(
        cls, gain: float, phase: float, offset: tuple[float, float] = (0.0, 0.0)
    ) -> IQCorrection:
        """The correction of a mixer whose Q path has `gain` times the I path's amplitude
        and whose Q carrier is skewed by `phase` radians from quadrature.

        Such a mixer plays [I, Q] as [I - gain * sin(phase) * Q, gain * cos(phase) * Q];
        the matrix is the inverse of that map, [[1, tan(phase)], [0, 1 / (gain *
        cos(phase))]], so that the mixer plays the [I, Q] asked for. gain must be above 0
        and |phase| below pi / 2. `offset` is added after the matrix (the negated DC
        leakage of the I and Q ports).
        """
        g = _time(gain, "gain")
        p = _time(phase, "phase")
        if g <= 0.0:
            raise ValueError(f"gain must be above 0, not {g}.")
        if not abs(p) < math.pi / 2:
            raise ValueError(f"phase must lie strictly between -pi/2 and pi/2, not {p}.")
        return cls([[1.0, math.tan(p)], [0.0, 1.0 / (g * math.cos(p))]], offset)

    matrix = _ReadOnly[npt.NDArray[np.float64]]("_matrix")
    offset = _ReadOnly[tuple[float, float]]("_offset")

    def __repr__(self) -> str:
        return f"IQCorrection({self._matrix.tolist()!r}, offset={self._offset!r})"

    def __reduce__(
        self,
    ) -> tuple[type[IQCorrection], tuple[list[list[float]], tuple[float, float]]]:
        return IQCorrection, (self._matrix.tolist(), self._offset)


def _intervals(value: object, name: str) -> npt.NDArray[np.float64]:
    v = _reals(value, name, "an (n, 2) array of times")
    if v.size == 0:
        v = v.reshape(0, 2)
    if v.ndim != 2 or v.shape[1] != 2:
        raise ValueError(
            f"{name} must be an (n, 2) array of [start, end) times, not of shape {v.shape}."
        )
    backwards = np.nonzero(v[:, 1] < v[:, 0])[0]
    if backwards.size:
        i = int(backwards[0])
        raise ValueError(f"{name}[{i}] ends before it starts: {v[i].tolist()}.")
    v.flags.writeable = False
    return v


_CLIPS = ("raise", "clip", "warn")


class Channel:
    """One output of a DAC of `bits` bits whose largest code plays `full_scale`.

    Decoding an envelope through it does, in this order:

    1. decodes the envelope shifted by `delay` (the envelope algebra's shift, `env >>
       delay`; markers shift with it);
    2. runs the `filters` (FIR, IIR, ExponentialCorrection) in order on each real
       component, in double precision, their state carried from chunk to chunk;
    3. a complex channel (a complex envelope, or any envelope when `iq` is given) gets the
       IQ correction `iq` (an IQCorrection; none when None);
    4. a real channel gets `offset` added;
    5. makes codes as to_dac makes them: round(x * (2**(bits - 1) - 1) / full_scale),
       halves to even; `clip` answers codes beyond the end codes as to_dac does ("raise",
       "clip" or "warn"), NaN samples are always refused;
    6. sets the marker bits: `markers` maps a bit (from `bits` to 15) to an (n, 2) array
       of [start, end) times; the bit is set on grid samples with start <= t < end, the
       edge rule of Rect.

    Words are int16 codes, (n, 2) for I and Q, or uint16 when markers are given: the code
    in the low `bits` bits in two's complement, the marker bits above (on both the I and
    the Q word of an IQ channel).
    """

    __slots__ = (
        "_bits",
        "_clip",
        "_delay",
        "_filters",
        "_full_scale",
        "_iq",
        "_markers",
        "_offset",
    )

    def __init__(
        self,
        full_scale: float,
        bits: int = 16,
        *,
        filters: Sequence[_Filter] = (),
        iq: IQCorrection | None = None,
        offset: float = 0.0,
        markers: Mapping[int, npt.ArrayLike] | None = None,
        delay: float = 0.0,
        clip: Literal["raise", "clip", "warn"] = "raise",
    ) -> None:
        fs = _time(full_scale, "full_scale")
        self._bits = _whole_number(bits, "bits")
        if not 2 <= self._bits <= 16:
            raise ValueError(f"bits must be from 2 to 16, not {self._bits}.")
        if not fs > 0.0 or not math.isfinite((2 ** (self._bits - 1) - 1) / fs):
            raise ValueError(
                f"full_scale must be a number above 0 whose codes per unit are finite, not {fs}."
            )
        self._full_scale = fs
        if isinstance(filters, (str, bytes)) or not isinstance(filters, Sequence):
            raise TypeError(
                f"filters must be a sequence of FIR, IIR or ExponentialCorrection, "
                f"not {type(filters).__name__}."
            )
        for i, f in enumerate(filters):
            if not isinstance(f, (FIR, IIR, ExponentialCorrection)):
                raise TypeError(
                    f"filters[{i}] must be an FIR, IIR or ExponentialCorrection, "
                    f"not {type(f).__name__}."
                )
        self._filters: tuple[_Filter, ...] = tuple(filters)
        if iq is not None and not isinstance(iq, IQCorrection):
            raise TypeError(f"iq must be an IQCorrection or None, not {type(iq).__name__}.")
        self._iq = iq
        self._offset = _time(offset, "offset")
        self._delay = _time(delay, "delay")
        if not isinstance(clip, str) or clip not in _CLIPS:
            raise ValueError(f"clip must be 'raise', 'clip' or 'warn', not {clip!r}.")
        self._clip: Literal["raise", "clip", "warn"] = clip
        self._markers: dict[int, npt.NDArray[np.float64]] | None = None
        if markers is not None:
            if not isinstance(markers, Mapping):
                raise TypeError(
                    f"markers must be a mapping of bits to intervals, not {type(markers).__name__}."
                )
            found: dict[int, npt.NDArray[np.float64]] = {}
            for bit, intervals in markers.items():
                b = _whole_number(bit, "a marker bit")
                if not self._bits <= b <= 15:
                    raise ValueError(f"markers: bit {b} must be from bits ({self._bits}) to 15.")
                found[b] = _intervals(intervals, f"markers[{b}]")
            self._markers = dict(sorted(found.items()))

    full_scale = _ReadOnly[float]("_full_scale")
    bits = _ReadOnly[int]("_bits")
    filters = _ReadOnly[tuple[_Filter, ...]]("_filters")
    iq = _ReadOnly[IQCorrection | None]("_iq")
    offset = _ReadOnly[float]("_offset")
    delay = _ReadOnly[float]("_delay")
    clip = _ReadOnly[Literal["raise", "clip", "warn"]]("_clip")

    @property
    def markers(self) -> dict[int, npt.NDArray[np.float64]] | None:
        return None if self._markers is None else dict(self._markers)

    def _arguments(self) -> dict[str, object]:
        return {
            "filters": self._filters,
            "iq": self._iq,
            "offset": self._offset,
            "markers": self._markers,
            "delay": self._delay,
            "clip": self._clip,
        }

    def __repr__(self) -> str:
        parts = [repr(self._full_scale), f"bits={self._bits}"]
        if self._filters:
            parts.append(f"filters={self._filters!r}")
        if self._iq is not None:
            parts.append(f"iq={self._iq!r}")
        if self._offset != 0.0:
            parts.append(f"offset={self._offset!r}")
        if self._markers is not None:
            shown = ", ".join(f"{b}: {v.tolist()!r}" for b, v in self._markers.items())
            parts.append(f"markers={{{shown}}}")
        if self._delay != 0.0:
            parts.append(f"delay={self._delay!r}")
        if self._clip != "raise":
            parts.append(f"clip={self._clip!r}")
        return f"Channel({', '.join(parts)})"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Channel):
            return False
        same_markers = (self._markers is None) == (other._markers is None) and (
            self._markers is None
            or other._markers is None
            or (
                self._markers.keys() == other._markers.keys()
                and all(np.array_equal(v, other._markers[b]) for b, v in self._markers.items())
            )
        )
        return (
            self._full_scale == other._full_scale
            and self._bits == other._bits
            and self._filters == other._filters
            and self._iq == other._iq
            and self._offset == other._offset
            and self._delay == other._delay
            and self._clip == other._clip
            and same_markers
        )

    __hash__ = None  # type: ignore[assignment]

    def __reduce__(self) -> tuple[object, ...]:
        markers = (
            None if self._markers is None else {b: v.tolist() for b, v in self._markers.items()}
        )
        return _rebuild, (
            self._full_scale,
            self._bits,
            self._filters,
            self._iq,
            self._offset,
            markers,
            self._delay,
            self._clip,
        )

    def _is_iq(self, env: AbstractEnvelope) -> bool:
        return self._iq is not None or env.is_complex()

    def _run(
        self, env: AbstractEnvelope, wc: WaveCache
    ) -> tuple[_core._ChannelRun, AbstractEnvelope]:
        """A fresh run (zero filter state) of this channel for `env`, and `env` delayed."""
        if not isinstance(env, AbstractEnvelope):
            raise TypeError(f"env must be an envelope, not {type(env).__name__}.")
        if not isinstance(wc, WaveCache):
            raise TypeError(f"wc must be a WaveCache, not {type(wc).__name__}.")
        iq = self._is_iq(env)
        if iq and self._offset != 0.0:
            raise ValueError(
                "offset is for a real channel: give an IQ channel's offsets as "
                "iq=IQCorrection(matrix, offset=(i, q))."
            )
        res = wc.resolution()
        filters: list[_Coefficients] = []
        for f in self._filters:
            b, a = f.coefficients(res)
            filters.append((b.tolist(), a.tolist()))
        correction = self._iq if self._iq is not None else IQCorrection(np.eye(2))
        run = _core._ChannelRun(
            filters,
            iq,
            [float(x) for x in correction.matrix.ravel()],
            list(correction.offset),
            self._offset,
            self._full_scale,
            self._bits,
            self._clip,
            list((self._markers or {}).items()),
            self._delay,
            res,
        )
        delayed = env >> self._delay if self._delay != 0.0 else env
        return run, delayed

    def _words(self, env: AbstractEnvelope, n: int) -> npt.NDArray[np.generic]:
        kind = np.uint16 if self._markers is not None else np.int16
        return np.empty((n, 2) if self._is_iq(env) else (n,), kind)

    def _span(
        self,
        env: AbstractEnvelope,
        wc: WaveCache,
        start: float | None,
        end: float | None,
        what: str,
    ) -> tuple[int, int]:
        delayed = env >> self._delay if self._delay != 0.0 else env
        return _span(delayed, wc, start, end, what)

    @overload
    def decode(
        self,
        env: AbstractEnvelope,
        wc: WaveCache,
        start: float | None = None,
        end: float | None = None,
        dtype: None = None,
    ) -> tuple[float, _Codes]: ...
    @overload
    def decode(
        self,
        env: AbstractEnvelope,
        wc: WaveCache,
        start: float | None = None,
        end: float | None = None,
        dtype: type[_Sample] = ...,
    ) -> tuple[float, npt.NDArray[_Sample]]: ...
    def decode(
        self,
        env: AbstractEnvelope,
        wc: WaveCache,
        start: float | None = None,
        end: float | None = None,
        dtype: type[_Sample] | None = None,
    ) -> tuple[float, _Codes | npt.NDArray[_Sample]]:
        """(start_time, words) of `env` through the channel, from the grid point of `start`
        to that of `end`.

        Without `start`, from that of the delayed envelope's start; without `end`, up to
        a few grid points past that of its end, as decode_chunks covers it (give `end` to
        keep a filter's tail). Where the envelope does not reach, its samples are zeros.
        The filters start from zero state at the first sample. With dtype=numpy.float32
        (numpy.complex64 for an IQ channel) it gives the corrected samples before codes,
        offset included; with numpy.float64 (numpy.complex128) the same in the double
        precision they are computed in.
        """
        run, delayed = self._run(env, wc)
        if dtype is not None:
            iq = self._is_iq(env)
            allowed = (np.complex64, np.complex128) if iq else (np.float32, np.float64)
            try:
                kind = np.dtype(dtype)
            except TypeError:
                kind = None
            if kind not in [np.dtype(k) for k in allowed]:
                names = " or ".join(f"numpy.{np.dtype(k).name}" for k in allowed)
                raise ValueError(
                    f"dtype must be None, {names} for this {'IQ' if iq else 'real'} channel, "
                    f"not {dtype!r}."
                )
        lo, hi = self._span(env, wc, start, end, "Channel.decode")
        res = wc.resolution()
        out = np.empty(hi - lo, dtype) if dtype is not None else self._words(env, hi - lo)
        t = _core._output_step([run], [delayed], wc, lo * res, hi * res, [out], ["Channel.decode"])
        return t, out  # type: ignore[return-value]

    def stream(
        self,
        env: AbstractEnvelope,
        wc: WaveCache,
        chunk: int,
        start: float | None = None,
        end: float | None = None,
        out: npt.NDArray[np.int16] | npt.NDArray[np.uint16] | None = None,
    ) -> Iterator[tuple[float, _Codes]]:
        """Yield (start_time, words) of `env` through the channel in chunks of `chunk`
        samples, over the window that decode covers for the same `start` and `end`.

        Laid end to end the chunks are decode's words bit for bit, the filters' state
        carried from each chunk to the next; the last chunk is shorter when the window
        ends inside it. With `out` (an array of one chunk's words) every chunk is written
        into that buffer, which each step yields again (the last one a view of its
        start): use it before the next. Only one chunk is decoded at a time.
        """
        chunk = _whole_number(chunk, "chunk", 1)
        run, delayed = self._run(env, wc)
        lo, hi = self._span(env, wc, start, end, "Channel.stream")
        if out is not None:
            model = self._words(env, chunk)
            if not isinstance(out, np.ndarray):
                raise TypeError(f"out must be a NumPy array, not {type(out).__name__}.")
            if out.dtype != model.dtype or out.shape != model.shape or not out.flags.c_contiguous:
                raise ValueError(
                    f"out must be a writable C-contiguous {model.dtype.name} array of shape "
                    f"{model.shape}; got {out.dtype.name} of shape {out.shape}."
                )
            if not out.flags.writeable:
                raise ValueError("out must be writable; got a read-only array.")
        return self._chunks(run, delayed, env, wc, range(lo, hi, chunk), out)

    def _chunks(
        self,
        run: _core._ChannelRun,
        delayed: AbstractEnvelope,
        env: AbstractEnvelope,
        wc: WaveCache,
        steps: range,
        out: npt.NDArray[np.generic] | None,
    ) -> Iterator[tuple[float, _Codes]]:
        res = wc.resolution()
        # Each chunk's first grid step; the last chunk ends at the stream's end.
        for first in steps:
            last = min(first + steps.step, steps.stop)
            words = self._words(env, last - first) if out is None else out[: last - first]
            t = _core._output_step(
                [run],
                [delayed],
                wc,
                first * res,
                last * res,
                [words],
                [f"Channel.stream, the chunk at {first * res}"],
            )
            yield t, words  # type: ignore[misc]


def _rebuild(
    full_scale: float,
    bits: int,
    filters: tuple[_Filter, ...],
    iq: IQCorrection | None,
    offset: float,
    markers: dict[int, list[list[float]]] | None,
    delay: float,
    clip: Literal["raise", "clip", "warn"],
) -> Channel:
    return Channel(
        full_scale,
        bits,
        filters=filters,
        iq=iq,
        offset=offset,
        markers=markers,
        delay=delay,
        clip=clip,
    )


def _span(
    env: AbstractEnvelope, wc: WaveCache, start: float | None, end: float | None, what: str
) -> tuple[int, int]:
    """The grid points [lo, hi) that a window of `env` covers, as decode_chunks takes them."""
    if _silent(env) and (start is None or end is None):
        raise ValueError(f"An empty EnvSum has no span: give {what} both start and end.")
    lo = _grid_step(env, wc, _time(env.start() if start is None else start, "start"))
    if end is None:
        hi = max(lo, _grid_step(env, wc, env.end()) + _END_MARGIN)
    else:
        hi = max(lo, _grid_step(env, wc, _time(end, "end")))
    return lo, hi


def stream(
    channels: Mapping[str, tuple[AbstractEnvelope, Channel]],
    wc: WaveCache,
    chunk: int,
    start: float | None = None,
    end: float | None = None,
) -> Iterator[tuple[float, dict[str, _Codes]]]:
    """Stream several channels in lockstep: yield (start_time, {name: words}) per chunk.

    `channels` maps names to (env, Channel). Every chunk covers the same grid window for
    every channel, from the grid point of `start` to that of `end`; without them, from
    the earliest start to the latest end that Channel.decode would cover for any of them.
    Each channel's chunks laid end to end are its Channel.decode over that window, bit
    for bit. The channels are decoded and corrected in parallel.
    """
    if not isinstance(channels, Mapping) or len(channels) == 0:
        raise (ValueError if isinstance(channels, Mapping) else TypeError)(
            "channels must be a non-empty mapping of names to (env, Channel)."
        )
    chunk = _whole_number(chunk, "chunk", 1)
    names: list[str] = []
    runs: list[_core._ChannelRun] = []
    delayed: list[AbstractEnvelope] = []
    envs: list[AbstractEnvelope] = []
    models: list[Channel] = []
    spans: list[tuple[int, int]] = []
    for name, entry in channels.items():
        if not isinstance(name, str):
            raise TypeError(f"channels' names must be strings, not {type(name).__name__}.")
        if not isinstance(entry, tuple) or len(entry) != 2 or not isinstance(entry[1], Channel):
            raise TypeError(f"channels[{name!r}] must be a pair (env, Channel).")
        env, channel = entry
        run, shifted = channel._run(env, wc)
        names.append(name)
        runs.append(run)
        delayed.append(shifted)
        envs.append(env)
        models.append(channel)
        spans.append(channel._span(env, wc, start, end, "stream"))
    lo = min(s[0] for s in spans)
    hi = max(s[1] for s in spans)
    return _lockstep(names, runs, delayed, envs, models, wc, chunk, lo, hi)


def _lockstep(
    names: list[str],
    runs: list[_core._ChannelRun],
    delayed: list[AbstractEnvelope],
    envs: list[AbstractEnvelope],
    models: list[Channel],
    wc: WaveCache,
    chunk: int,
    lo: int,
    hi: int,
) -> Iterator[tuple[float, dict[str, _Codes]]]:
    res = wc.resolution()
    for first in range(lo, hi, chunk):
        last = min(first + chunk, hi)
        outs = [c._words(e, last - first) for c, e in zip(models, envs, strict=True)]
        where = [f"stream, channel {n!r}, the chunk at {first * res}" for n in names]
        t = _core._output_step(runs, delayed, wc, first * res, last * res, outs, where)
        yield t, dict(zip(names, outs, strict=True))  # type: ignore[arg-type]


# Named as the package's own, as every class of the core is.
for _public in (FIR, IIR, ExponentialCorrection, IQCorrection, Channel, stream):
    _public.__module__ = "ondulix"
