# Generated from the built module by tools/make_stubs.py; do not edit by hand.
"""
Pulse envelopes as expression trees, sampled into NumPy arrays through a wave cache.
"""
from __future__ import annotations
import collections.abc
import numpy
import numpy.typing
import typing
import typing_extensions
__all__: list[str] = ['AbstractEnvelope', 'COMPLEXEnvProd', 'CosineDRAG', 'Custom', 'EnvMix', 'EnvShift', 'EnvSum', 'Envelope', 'Flattop', 'Gaussian', 'GaussianDRAG', 'GaussianXPower', 'MixExp', 'PowerSineCosine', 'RealEnvProd', 'Rect', 'RippleRect', 'Triangle', 'WaveCache', 'align', 'decode_envelope', 'decode_many', 'deserialization', 'from_dict', 'get_num_threads', 'mix', 'serialization', 'set_num_threads', 'split']
# The receiver's own class, for the operators that return a node of it.
_E = typing.TypeVar("_E", bound="AbstractEnvelope")
class WaveCache:
    """
    Cache for waveforms. The same envelope might yield both real and complex wave data which will be cached separately.
    """
    def __init__(self, resolution: typing.SupportsFloat | typing.SupportsIndex, max_bytes: typing.SupportsInt | typing.SupportsIndex | None = None) -> None:
        ...
    def __len__(self) -> int:
        """
        The number of cached blocks.
        """
    def __reduce_ex__(self, protocol: typing.SupportsInt | typing.SupportsIndex) -> tuple[typing.Any, ...]:
        ...
    def __repr__(self) -> str:
        ...
    def _repr_html_(self) -> str:
        """
        Jupyter's display: the text of _repr_pretty_ in a <pre> block.
        """
    def _repr_pretty_(self, p: typing.Any, cycle: bool) -> None:
        """
        IPython's display: resolution, blocks, bytes and max_bytes; repr() lists the blocks.
        """
    def clear(self) -> None:
        """
        Drops every cached block.
        """
    def resolution(self) -> float:
        """
        Get the resolution of the cache.
        """
    @property
    def nbytes(self) -> int:
        """
        The bytes the cached blocks take in memory: their samples, keys and map entries.
        """
class AbstractEnvelope:
    @typing.overload
    def __add__(self: _E, arg0: float) -> _E:
        ...
    @typing.overload
    def __add__(self, arg0: _RealEnvelope) -> EnvSum:
        ...
    @typing.overload
    def __add__(self, arg0: _ComplexEnvelope) -> _ComplexSum:
        ...
    @typing.overload
    def __add__(self, arg0: AbstractEnvelope) -> EnvSum:
        ...
    @typing.overload
    def __sub__(self: _E, arg0: float) -> _E:
        ...
    @typing.overload
    def __sub__(self, arg0: _RealEnvelope) -> EnvSum:
        ...
    @typing.overload
    def __sub__(self, arg0: _ComplexEnvelope) -> _ComplexSum:
        ...
    @typing.overload
    def __sub__(self, arg0: AbstractEnvelope) -> EnvSum:
        ...
    @typing.overload  # type: ignore[misc]
    def __iadd__(self, arg0: _RealEnvelope) -> EnvSum:
        ...
    @typing.overload
    def __iadd__(self, arg0: _ComplexEnvelope) -> _ComplexSum:
        ...
    @typing.overload
    def __iadd__(self, arg0: AbstractEnvelope) -> EnvSum:
        ...
    @typing.overload  # type: ignore[misc]
    def __isub__(self, arg0: _RealEnvelope) -> EnvSum:
        ...
    @typing.overload
    def __isub__(self, arg0: _ComplexEnvelope) -> _ComplexSum:
        ...
    @typing.overload
    def __isub__(self, arg0: AbstractEnvelope) -> EnvSum:
        ...
    @typing.overload
    def __radd__(self: _E, arg0: float) -> _E:
        ...
    @typing.overload
    def __radd__(self, arg0: _ComplexEnvelope) -> _ComplexSum:
        ...
    @typing.overload
    def __radd__(self, arg0: AbstractEnvelope) -> EnvSum:
        ...
    @typing.overload
    def __mul__(self, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> AbstractEnvelope:
        ...
    @typing.overload
    def __mul__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> COMPLEXEnvProd | _ComplexSum:
        ...
    @typing.overload
    def __mul__(self, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> AbstractEnvelope:
        ...
    @typing.overload
    def __rmul__(self, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> AbstractEnvelope:
        ...
    @typing.overload
    def __rmul__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> COMPLEXEnvProd | _ComplexSum:
        ...
    @typing.overload
    def __rmul__(self, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> AbstractEnvelope:
        ...
    @typing.overload
    def __truediv__(self, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> AbstractEnvelope:
        ...
    @typing.overload
    def __truediv__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> COMPLEXEnvProd | _ComplexSum:
        ...
    @typing.overload
    def __truediv__(self, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> AbstractEnvelope:
        ...
    def __neg__(self) -> AbstractEnvelope:
        ...
    def __rsub__(self, arg0: float) -> AbstractEnvelope:
        ...
    def __rshift__(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> AbstractEnvelope:
        ...
    def copy(self: _E) -> _E:
        ...
    def __copy__(self: _E) -> _E:
        ...
    @typing.overload
    def __rtruediv__(self, arg0: float) -> AbstractEnvelope:
        ...
    @typing.overload
    def __rtruediv__(self, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> AbstractEnvelope:
        ...
    def __reduce_ex__(self, protocol: typing.SupportsInt | typing.SupportsIndex) -> tuple[typing.Any, ...]:
        ...
    def __repr__(self) -> str:
        ...
    def _repr_html_(self) -> str:
        """
        Jupyter's display: the text of _repr_pretty_ in a <pre> block.
        """
    def _repr_pretty_(self, p: typing.Any, cycle: bool) -> None:
        """
        IPython's display: the class, pulse count, span and sample type, then a bounded describe().
        """
    def describe(self, limit: typing.SupportsInt | typing.SupportsIndex | None = None) -> str:
        """
        One line naming the class and its parameters, children included, for people to read; repr() keeps the short form. With a limit, a sum shows its first and last children (at most limit of them) and how many lie between, and nodes nested deeper than limit levels show as Name(...).
        """
    def end(self) -> float:
        ...
    def equals(self, other: AbstractEnvelope) -> bool:
        """
        Whether the two trees are equal node for node: the same kinds, exactly the same stored values, children equal in order. Sharing is ignored; == stays identity.
        """
    def is_complex(self) -> bool:
        ...
    def start(self) -> float:
        ...
    def to_dict(self) -> dict[str, typing.Any]:
        """
        The tree as a JSON-ready dict: format, version, the nodes (each distinct node once, after its children, named by its constructor's arguments) and the index of the root. ondulix.from_dict() rebuilds it exactly.
        """
class _RealEnvelope(AbstractEnvelope):
    """
    An envelope that always samples real. Only in the stub: the module has no such class.
    """
    @typing.overload
    def __add__(self: _E, arg0: float) -> _E:
        ...
    @typing.overload
    def __add__(self, arg0: _RealEnvelope) -> _RealSum:
        ...
    @typing.overload
    def __add__(self, arg0: _ComplexEnvelope) -> _ComplexSum:
        ...
    @typing.overload
    def __add__(self, arg0: AbstractEnvelope) -> EnvSum:
        ...
    @typing.overload
    def __sub__(self: _E, arg0: float) -> _E:
        ...
    @typing.overload
    def __sub__(self, arg0: _RealEnvelope) -> _RealSum:
        ...
    @typing.overload
    def __sub__(self, arg0: _ComplexEnvelope) -> _ComplexSum:
        ...
    @typing.overload
    def __sub__(self, arg0: AbstractEnvelope) -> EnvSum:
        ...
    @typing.overload  # type: ignore[misc, override]
    def __iadd__(self, arg0: _RealEnvelope) -> _RealSum:
        ...
    @typing.overload
    def __iadd__(self, arg0: _ComplexEnvelope) -> _ComplexSum:
        ...
    @typing.overload
    def __iadd__(self, arg0: AbstractEnvelope) -> EnvSum:
        ...
    @typing.overload  # type: ignore[misc, override]
    def __isub__(self, arg0: _RealEnvelope) -> _RealSum:
        ...
    @typing.overload
    def __isub__(self, arg0: _ComplexEnvelope) -> _ComplexSum:
        ...
    @typing.overload
    def __isub__(self, arg0: AbstractEnvelope) -> EnvSum:
        ...
class _ComplexEnvelope(AbstractEnvelope):
    """
    An envelope that always samples complex. Only in the stub: the module has no such class.
    """
    @typing.overload
    def __add__(self: _E, arg0: float) -> _E:
        ...
    @typing.overload
    def __add__(self, arg0: _RealEnvelope) -> _ComplexSum:
        ...
    @typing.overload
    def __add__(self, arg0: _ComplexEnvelope) -> _ComplexSum:
        ...
    @typing.overload
    def __add__(self, arg0: AbstractEnvelope) -> _ComplexSum:
        ...
    @typing.overload
    def __sub__(self: _E, arg0: float) -> _E:
        ...
    @typing.overload
    def __sub__(self, arg0: _RealEnvelope) -> _ComplexSum:
        ...
    @typing.overload
    def __sub__(self, arg0: _ComplexEnvelope) -> _ComplexSum:
        ...
    @typing.overload
    def __sub__(self, arg0: AbstractEnvelope) -> _ComplexSum:
        ...
    @typing.overload  # type: ignore[misc, override]
    def __iadd__(self, arg0: _RealEnvelope) -> _ComplexSum:
        ...
    @typing.overload
    def __iadd__(self, arg0: _ComplexEnvelope) -> _ComplexSum:
        ...
    @typing.overload
    def __iadd__(self, arg0: AbstractEnvelope) -> _ComplexSum:
        ...
    @typing.overload  # type: ignore[misc, override]
    def __isub__(self, arg0: _RealEnvelope) -> _ComplexSum:
        ...
    @typing.overload
    def __isub__(self, arg0: _ComplexEnvelope) -> _ComplexSum:
        ...
    @typing.overload
    def __isub__(self, arg0: AbstractEnvelope) -> _ComplexSum:
        ...
class _RealTerm(_RealEnvelope):
    """
    A real leaf, or a shift of one. Only in the stub: the module has no such class.
    """
    @typing.overload
    def __mul__(self, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> _RealScaled:
        ...
    @typing.overload
    def __mul__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> COMPLEXEnvProd:
        ...
    @typing.overload
    def __mul__(self, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> _RealScaled | COMPLEXEnvProd:
        ...
    @typing.overload
    def __rmul__(self, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> _RealScaled:
        ...
    @typing.overload
    def __rmul__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> COMPLEXEnvProd:
        ...
    @typing.overload
    def __rmul__(self, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> _RealScaled | COMPLEXEnvProd:
        ...
    @typing.overload
    def __truediv__(self, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> _RealScaled:
        ...
    @typing.overload
    def __truediv__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> COMPLEXEnvProd:
        ...
    @typing.overload
    def __truediv__(self, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> _RealScaled | COMPLEXEnvProd:
        ...
    def __neg__(self) -> _RealScaled:
        ...
    def __rsub__(self, arg0: float) -> _RealScaled:
        ...
    def __rshift__(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> _RealShift:
        ...
class _ComplexTerm(_ComplexEnvelope):
    """
    A complex leaf or mix, or a shift of one. Only in the stub: the module has no such class.
    """
    @typing.overload
    def __mul__(self, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> _ComplexScaled:
        ...
    @typing.overload
    def __mul__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> COMPLEXEnvProd:
        ...
    @typing.overload
    def __mul__(self, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> _ComplexScaled | COMPLEXEnvProd:
        ...
    @typing.overload
    def __rmul__(self, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> _ComplexScaled:
        ...
    @typing.overload
    def __rmul__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> COMPLEXEnvProd:
        ...
    @typing.overload
    def __rmul__(self, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> _ComplexScaled | COMPLEXEnvProd:
        ...
    @typing.overload
    def __truediv__(self, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> _ComplexScaled:
        ...
    @typing.overload
    def __truediv__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> COMPLEXEnvProd:
        ...
    @typing.overload
    def __truediv__(self, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> _ComplexScaled | COMPLEXEnvProd:
        ...
    def __neg__(self) -> _ComplexScaled:
        ...
    def __rsub__(self, arg0: float) -> _ComplexScaled:
        ...
    def __rshift__(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> _ComplexShift:
        ...
class Envelope(AbstractEnvelope):
    @typing.overload
    def __mul__(self, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> RealEnvProd:
        ...
    @typing.overload
    def __mul__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> COMPLEXEnvProd:
        ...
    @typing.overload
    def __mul__(self, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> RealEnvProd | COMPLEXEnvProd:
        ...
    @typing.overload
    def __rmul__(self, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> RealEnvProd:
        ...
    @typing.overload
    def __rmul__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> COMPLEXEnvProd:
        ...
    @typing.overload
    def __rmul__(self, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> RealEnvProd | COMPLEXEnvProd:
        ...
    @typing.overload
    def __truediv__(self, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> RealEnvProd:
        ...
    @typing.overload
    def __truediv__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> COMPLEXEnvProd:
        ...
    @typing.overload
    def __truediv__(self, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> RealEnvProd | COMPLEXEnvProd:
        ...
    def __neg__(self) -> RealEnvProd:
        ...
    def __rsub__(self, arg0: float) -> RealEnvProd:
        ...
    def __rshift__(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> EnvShift:
        ...
class Gaussian(_RealTerm, Envelope):
    """
    Gaussian envelope.
    """
    def __getstate__(self) -> bytes:
        ...
    def __init__(self, t0: typing.SupportsFloat | typing.SupportsIndex, w: typing.SupportsFloat | typing.SupportsIndex, amp: typing.SupportsFloat | typing.SupportsIndex) -> None:
        """
        Parameters:
        t0 is the center of Gaussian, w is the width at half maximum, and amp is the amplitude.
        """
    def __setstate__(self, arg0: typing_extensions.Buffer) -> None:
        ...
    @property
    def amp(self) -> float:
        ...
    @property
    def t0(self) -> float:
        ...
    @property
    def w(self) -> float:
        ...
class GaussianDRAG(_ComplexTerm, Envelope):
    """
    Gaussian envelope shaped with DRAG.
    """
    def __getstate__(self) -> bytes:
        ...
    def __init__(self, t0: typing.SupportsFloat | typing.SupportsIndex, w: typing.SupportsFloat | typing.SupportsIndex, amp: typing.SupportsFloat | typing.SupportsIndex, coef: typing.SupportsFloat | typing.SupportsIndex, df: typing.SupportsFloat | typing.SupportsIndex, phase: typing.SupportsFloat | typing.SupportsIndex) -> None:
        """
        Parameters:
        t0 is the center of Gaussian, w is the width at half maximum, and amp is the amplitude.
        Mathmatical formula: [Gaussin(t0, w, amp) + i * coef * GaussinDeriv(t0, w, amp)] * exp(i * (-2* pi * df * t + phase))
        """
    def __setstate__(self, arg0: typing_extensions.Buffer) -> None:
        ...
    @property
    def amp(self) -> float:
        ...
    @property
    def coef(self) -> float:
        ...
    @property
    def df(self) -> float:
        ...
    @property
    def phase(self) -> float:
        ...
    @property
    def t0(self) -> float:
        ...
    @property
    def w(self) -> float:
        ...
class CosineDRAG(_ComplexTerm, Envelope):
    """
    Cosine envelope shaped with DRAG.
    """
    def __getstate__(self) -> bytes:
        ...
    def __init__(self, t0: typing.SupportsFloat | typing.SupportsIndex, w: typing.SupportsFloat | typing.SupportsIndex, amp: typing.SupportsFloat | typing.SupportsIndex, coef: typing.SupportsFloat | typing.SupportsIndex, df: typing.SupportsFloat | typing.SupportsIndex, phase: typing.SupportsFloat | typing.SupportsIndex) -> None:
        """
        Parameters:
        t0 is the center of Cosine, w is the width of Cosine, and amp is the amplitude.
        Mathmatical formula: [Cosine(t0, w, amp) + i * coef * CosineDeriv(t0, w, amp)] * exp(i * (-2* pi * df * t + phase))
        """
    def __setstate__(self, arg0: typing_extensions.Buffer) -> None:
        ...
    @property
    def amp(self) -> float:
        ...
    @property
    def coef(self) -> float:
        ...
    @property
    def df(self) -> float:
        ...
    @property
    def phase(self) -> float:
        ...
    @property
    def t0(self) -> float:
        ...
    @property
    def w(self) -> float:
        ...
class Triangle(_RealTerm, Envelope):
    """
    Triangle envelope.
    """
    def __getstate__(self) -> bytes:
        ...
    def __init__(self, t0: typing.SupportsFloat | typing.SupportsIndex, tlen: typing.SupportsFloat | typing.SupportsIndex, amp: typing.SupportsFloat | typing.SupportsIndex, fall: bool) -> None:
        """
        Parameters:
        t0 is the start of Triangle, tlen is the duriation, amp is the amplitude and fall indicates whether the Triangle is falling or rising.
        """
    def __setstate__(self, arg0: typing_extensions.Buffer) -> None:
        ...
    @property
    def amp(self) -> float:
        ...
    @property
    def fall(self) -> bool:
        ...
    @property
    def t0(self) -> float:
        ...
    @property
    def tlen(self) -> float:
        ...
class Rect(_RealTerm, Envelope):
    """
    Rectangle envelope.
    """
    def __getstate__(self) -> bytes:
        ...
    def __init__(self, t0: typing.SupportsFloat | typing.SupportsIndex, tlen: typing.SupportsFloat | typing.SupportsIndex, amp: typing.SupportsFloat | typing.SupportsIndex) -> None:
        """
        Parameters:
        t0 is the start of Rectangle, tlen is the duriation, and amp is the amplitude.
        """
    def __setstate__(self, arg0: typing_extensions.Buffer) -> None:
        ...
    @property
    def amp(self) -> float:
        ...
    @property
    def t0(self) -> float:
        ...
    @property
    def tlen(self) -> float:
        ...
class Flattop(_RealTerm, Envelope):
    """
    Rectangular envelope convolved with Gaussian kernel.
    """
    def __getstate__(self) -> bytes:
        ...
    def __init__(self, t0: typing.SupportsFloat | typing.SupportsIndex, tlen: typing.SupportsFloat | typing.SupportsIndex, w_left: typing.SupportsFloat | typing.SupportsIndex, w_right: typing.SupportsFloat | typing.SupportsIndex, amp: typing.SupportsFloat | typing.SupportsIndex) -> None:
        """
        Parameters:
        t0 is the start of Rect, tlen is the duriation, and amp is the amplitude.
        w_left(w_right) is the width of Gaussian kernel to convolve the left(right) edge of Rect.
        """
    def __setstate__(self, arg0: typing_extensions.Buffer) -> None:
        ...
    @property
    def amp(self) -> float:
        ...
    @property
    def t0(self) -> float:
        ...
    @property
    def tlen(self) -> float:
        ...
    @property
    def w_left(self) -> float:
        ...
    @property
    def w_right(self) -> float:
        ...
class RippleRect(_RealTerm, Envelope):
    """
    Rectangular envelope with ripples convolved with Gaussian kernel.
    """
    def __getstate__(self) -> bytes:
        ...
    def __init__(self, t0: typing.SupportsFloat | typing.SupportsIndex, tlen: typing.SupportsFloat | typing.SupportsIndex, amp: typing.SupportsFloat | typing.SupportsIndex, w: typing.SupportsFloat | typing.SupportsIndex, ripple0: typing.SupportsFloat | typing.SupportsIndex, ripple1: typing.SupportsFloat | typing.SupportsIndex, ripple2: typing.SupportsFloat | typing.SupportsIndex, ripple3: typing.SupportsFloat | typing.SupportsIndex) -> None:
        """
        Parameters:
        t0 is the start of Rect, tlen is the duriation, and amp is the amplitude.
        ripple0, ripple1, ripple2, ripple3 describe the ripples of the Rect.
        w is the width of Gaussian kernel to convolve the Rect.
        """
    def __setstate__(self, arg0: typing_extensions.Buffer) -> None:
        ...
    @property
    def amp(self) -> float:
        ...
    @property
    def ripple0(self) -> float:
        ...
    @property
    def ripple1(self) -> float:
        ...
    @property
    def ripple2(self) -> float:
        ...
    @property
    def ripple3(self) -> float:
        ...
    @property
    def t0(self) -> float:
        ...
    @property
    def tlen(self) -> float:
        ...
    @property
    def w(self) -> float:
        ...
class PowerSineCosine(_RealTerm, Envelope):
    """
    Envelope with sin and cos power functions.
    """
    def __getstate__(self) -> bytes:
        ...
    def __init__(self, t0: typing.SupportsFloat | typing.SupportsIndex, tlen: typing.SupportsFloat | typing.SupportsIndex, amp: typing.SupportsFloat | typing.SupportsIndex, m: typing.SupportsInt | typing.SupportsIndex, n: typing.SupportsInt | typing.SupportsIndex, k: typing.SupportsFloat | typing.SupportsIndex, phase: typing.SupportsFloat | typing.SupportsIndex) -> None:
        """
        Parameters:
        t0 is the start, tlen is the duration, amp is the amplitude.
        Mathmatical formula: (sin(k*pi*t/T+phase)^m)*(cos(k*pi*t/T+phase)^n)
        """
    def __setstate__(self, arg0: typing_extensions.Buffer) -> None:
        ...
    @property
    def amp(self) -> float:
        ...
    @property
    def k(self) -> float:
        ...
    @property
    def m(self) -> int:
        ...
    @property
    def n(self) -> int:
        ...
    @property
    def phase(self) -> float:
        ...
    @property
    def t0(self) -> float:
        ...
    @property
    def tlen(self) -> float:
        ...
class GaussianXPower(_RealTerm, Envelope):
    """
    Gaussian envelope multiplied by x^m.
    """
    def __getstate__(self) -> bytes:
        ...
    def __init__(self, t0: typing.SupportsFloat | typing.SupportsIndex, w: typing.SupportsFloat | typing.SupportsIndex, amp: typing.SupportsFloat | typing.SupportsIndex, m: typing.SupportsInt | typing.SupportsIndex) -> None:
        """
        Parameters:
        t0 is the center, w is the width at half maximum, amp is the amplitude.
        Mathmatical formula: Gaussian(t0, w) * x^m
        """
    def __setstate__(self, arg0: typing_extensions.Buffer) -> None:
        ...
    @property
    def amp(self) -> float:
        ...
    @property
    def m(self) -> int:
        ...
    @property
    def t0(self) -> float:
        ...
    @property
    def w(self) -> float:
        ...
class Custom(Envelope):
    """
    Custom envelope from arbitrary waveform data.
    """
    def __getstate__(self) -> bytes:
        ...
    def __init__(self, start: typing.SupportsFloat | typing.SupportsIndex, dt: typing.SupportsFloat | typing.SupportsIndex, data: numpy.typing.NDArray[numpy.bool_ | numpy.number[typing.Any]]) -> None:
        """
        Custom envelope from arbitrary waveform.
        Parameters:
        start is the start time, dt is the sample interval of the input data, and data is a 1-D numeric array (float32/float64/complex64/complex128 and other integer or boolean dtypes are accepted via promotion).
        """
    def __setstate__(self, arg0: typing_extensions.Buffer) -> None:
        ...
    @property
    def data(self) -> numpy.typing.NDArray[numpy.float32] | numpy.typing.NDArray[numpy.complex64]:
        """
        The samples as stored (float32 or complex64), a read-only view.
        """
    @property
    def dt(self) -> float:
        ...
    @property
    def t_start(self) -> float:
        """
        The constructor's start argument, the time of the first sample (also what start() returns).
        """
class MixExp(AbstractEnvelope):
    def __getstate__(self) -> bytes:
        ...
    def __setstate__(self, arg0: typing_extensions.Buffer) -> None:
        ...
    @property
    def df(self) -> float:
        ...
    @property
    def dynamical(self) -> bool:
        ...
    @property
    def phase(self) -> float:
        ...
class EnvMix(_ComplexTerm, AbstractEnvelope):
    def __getstate__(self) -> bytes:
        ...
    def __setstate__(self, arg0: typing_extensions.Buffer) -> None:
        ...
    @property
    def carrier(self) -> MixExp:
        """
        The carrier it is multiplied by, a MixExp.
        """
    @property
    def env(self) -> AbstractEnvelope:
        """
        The envelope that is mixed.
        """
class EnvShift(AbstractEnvelope):
    @typing.overload
    def __mul__(self, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> RealEnvProd:
        ...
    @typing.overload
    def __mul__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> COMPLEXEnvProd:
        ...
    @typing.overload
    def __mul__(self, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> RealEnvProd | COMPLEXEnvProd:
        ...
    @typing.overload
    def __rmul__(self, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> RealEnvProd:
        ...
    @typing.overload
    def __rmul__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> COMPLEXEnvProd:
        ...
    @typing.overload
    def __rmul__(self, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> RealEnvProd | COMPLEXEnvProd:
        ...
    @typing.overload
    def __truediv__(self, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> RealEnvProd:
        ...
    @typing.overload
    def __truediv__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> COMPLEXEnvProd:
        ...
    @typing.overload
    def __truediv__(self, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> RealEnvProd | COMPLEXEnvProd:
        ...
    def __neg__(self) -> RealEnvProd:
        ...
    def __rsub__(self, arg0: float) -> RealEnvProd:
        ...
    def __rshift__(self: _E, arg0: typing.SupportsFloat | typing.SupportsIndex) -> _E:
        ...
    def __getstate__(self) -> bytes:
        ...
    def __setstate__(self, arg0: typing_extensions.Buffer) -> None:
        ...
    @property
    def dt(self) -> float:
        ...
    @property
    def env(self) -> AbstractEnvelope:
        """
        The envelope that is delayed.
        """
class RealEnvProd(AbstractEnvelope):
    @typing.overload
    def __mul__(self: _E, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> _E:
        ...
    @typing.overload
    def __mul__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> COMPLEXEnvProd:
        ...
    @typing.overload
    def __mul__(self: _E, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> _E | COMPLEXEnvProd:
        ...
    @typing.overload
    def __rmul__(self: _E, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> _E:
        ...
    @typing.overload
    def __rmul__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> COMPLEXEnvProd:
        ...
    @typing.overload
    def __rmul__(self: _E, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> _E | COMPLEXEnvProd:
        ...
    @typing.overload
    def __truediv__(self: _E, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> _E:
        ...
    @typing.overload
    def __truediv__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> COMPLEXEnvProd:
        ...
    @typing.overload
    def __truediv__(self: _E, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> _E | COMPLEXEnvProd:
        ...
    def __neg__(self: _E) -> _E:
        ...
    def __rsub__(self: _E, arg0: float) -> _E:
        ...
    def __rshift__(self: _E, arg0: typing.SupportsFloat | typing.SupportsIndex) -> _E:
        ...
    def __getstate__(self) -> bytes:
        ...
    def __setstate__(self, arg0: typing_extensions.Buffer) -> None:
        ...
    @property
    def amp(self) -> float:
        ...
    @property
    def env(self) -> AbstractEnvelope:
        """
        The envelope that is scaled.
        """
class COMPLEXEnvProd(_ComplexEnvelope, AbstractEnvelope):
    def __mul__(self: _E, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> _E:
        ...
    def __rmul__(self: _E, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> _E:
        ...
    def __truediv__(self: _E, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> _E:
        ...
    def __neg__(self: _E) -> _E:
        ...
    def __rsub__(self: _E, arg0: float) -> _E:
        ...
    def __rshift__(self: _E, arg0: typing.SupportsFloat | typing.SupportsIndex) -> _E:
        ...
    def __getstate__(self) -> bytes:
        ...
    def __setstate__(self, arg0: typing_extensions.Buffer) -> None:
        ...
    @property
    def amp(self) -> complex:
        ...
    @property
    def env(self) -> AbstractEnvelope:
        """
        The envelope that is scaled.
        """
class EnvSum(AbstractEnvelope):
    @typing.overload
    def __mul__(self: _E, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> _E:
        ...
    @typing.overload
    def __mul__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> _ComplexSum:
        ...
    @typing.overload
    def __mul__(self: _E, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> _E | _ComplexSum:
        ...
    @typing.overload
    def __rmul__(self: _E, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> _E:
        ...
    @typing.overload
    def __rmul__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> _ComplexSum:
        ...
    @typing.overload
    def __rmul__(self: _E, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> _E | _ComplexSum:
        ...
    @typing.overload
    def __truediv__(self: _E, arg0: float | numpy.floating[typing.Any] | numpy.integer[typing.Any]) -> _E:
        ...
    @typing.overload
    def __truediv__(self, arg0: complex | numpy.complexfloating[typing.Any, typing.Any]) -> _ComplexSum:
        ...
    @typing.overload
    def __truediv__(self: _E, arg0: complex | typing.SupportsComplex | typing.SupportsFloat | typing.SupportsIndex) -> _E | _ComplexSum:
        ...
    def __neg__(self: _E) -> _E:
        ...
    def __rsub__(self: _E, arg0: float) -> _E:
        ...
    def __rshift__(self: _E, arg0: typing.SupportsFloat | typing.SupportsIndex) -> _E:
        ...
    def __getstate__(self) -> bytes:
        ...
    def __len__(self) -> int:
        ...
    def __setstate__(self, arg0: typing_extensions.Buffer) -> None:
        ...
    @property
    def envs(self) -> tuple[AbstractEnvelope, ...]:
        """
        The children in order, as a tuple.
        """
class _RealShift(_RealTerm, EnvShift):
    """
    A shift of a real envelope. Only in the stub: the module has no such class.
    """
    @property
    def env(self) -> _RealEnvelope:
        ...
class _ComplexShift(_ComplexTerm, EnvShift):
    """
    A shift of a complex envelope. Only in the stub: the module has no such class.
    """
    @property
    def env(self) -> _ComplexEnvelope:
        ...
class _RealScaled(_RealEnvelope, RealEnvProd):
    """
    A real product of a real envelope. Only in the stub: the module has no such class.
    """
    @property
    def env(self) -> _RealEnvelope:
        ...
class _ComplexScaled(_ComplexEnvelope, RealEnvProd):
    """
    A real product of a complex envelope. Only in the stub: the module has no such class.
    """
    @property
    def env(self) -> _ComplexEnvelope:
        ...
class _RealSum(_RealEnvelope, EnvSum):
    """
    A sum of real envelopes. Only in the stub: the module has no such class.
    """
    @property
    def envs(self) -> tuple[_RealEnvelope, ...]:
        ...
class _ComplexSum(_ComplexEnvelope, EnvSum):
    """
    A sum of which a child samples complex. Only in the stub: the module has no such class.
    """
class _ChunkStream:
    """
    The chunks of decode_chunks: windows of env in time order, as DAC codes when full_scale is given.
    """
    def __init__(self, env: AbstractEnvelope, wc: WaveCache, full_scale: typing.SupportsFloat | None = None, bits: typing.SupportsInt | typing.SupportsIndex = 16, clip: str = 'raise') -> None:
        ...
    def write(self, start: typing.SupportsFloat | typing.SupportsIndex, end: typing.SupportsFloat | typing.SupportsIndex, buffer: numpy.ndarray) -> float:
        """
        Decodes the window [start, end) into the start of buffer (as codes when the stream has a full_scale), zeros where the envelope does not reach, then zeros the rest of buffer; returns the window's start time.
        """
class _ChannelRun:
    """
    A channel's pass through consecutive windows, its filters' state carried over.
    """
    def __init__(self, filters: collections.abc.Sequence[tuple[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex]]], complex: bool, matrix: typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(4)"], iq_offset: typing.Annotated[collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], "FixedSize(2)"], offset: typing.SupportsFloat | typing.SupportsIndex, full_scale: typing.SupportsFloat | None, bits: typing.SupportsInt | typing.SupportsIndex, clip: str, markers: collections.abc.Sequence[tuple[typing.SupportsInt | typing.SupportsIndex, numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike]], delay: typing.SupportsFloat | typing.SupportsIndex, resolution: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
def _output_step(runs: collections.abc.Sequence[_ChannelRun], envs: collections.abc.Sequence[AbstractEnvelope], wc: WaveCache, start: typing.SupportsFloat | typing.SupportsIndex, end: typing.SupportsFloat | typing.SupportsIndex, outs: collections.abc.Sequence[numpy.ndarray], wheres: collections.abc.Sequence[str]) -> float:
    """
    Advances every run by the window [start, end) of its envelope, written into its out, the channels in parallel, and returns the window's start time.
    """
def _to_dac(samples: numpy.ndarray, out: numpy.ndarray, full_scale: typing.SupportsFloat | None, bits: typing.SupportsInt | typing.SupportsIndex, clip: str) -> int:
    """
    Writes the codes of float32 or complex64 samples into out (int16, I and Q interleaved for complex samples) and returns how many were saturated.
    """
def _waveform_table(env: AbstractEnvelope, wc: WaveCache, granularity: typing.SupportsInt | typing.SupportsIndex, min_samples: typing.SupportsInt | typing.SupportsIndex, min_gap: typing.SupportsInt | typing.SupportsIndex) -> tuple[numpy.typing.NDArray[numpy.int64], numpy.typing.NDArray[numpy.int64], list[numpy.typing.NDArray[typing.Any]]]:
    """
    (starts, index, waveforms): the segments of the whole decode of env, cut where at least min_gap zero samples follow a run of sound, their absolute grid samples, and the index of each one's waveform among the bit-identical ones.
    """
@typing.overload
def align(env: _RealEnvelope, dt: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike) -> _RealSum:
    """
    FAST aligning the envelope to the given time shifts.
    """
@typing.overload
def align(env: _ComplexEnvelope, dt: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike) -> _ComplexSum:
    """
    FAST aligning the envelope to the given time shifts.
    """
@typing.overload
def align(env: AbstractEnvelope, dt: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike) -> EnvSum:
    """
    FAST aligning the envelope to the given time shifts.
    """
@typing.overload
def align(env: _ComplexEnvelope, dt: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike, amp: numpy.typing.NDArray[numpy.float32] | numpy.typing.ArrayLike) -> _ComplexSum:
    """
    FAST aligning the envelope to the given time shifts and real amplitudes.
    """
@typing.overload
def align(env: AbstractEnvelope, dt: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike, amp: numpy.typing.NDArray[numpy.float32] | numpy.typing.ArrayLike) -> EnvSum:
    """
    FAST aligning the envelope to the given time shifts and real amplitudes.
    """
@typing.overload
def align(env: AbstractEnvelope, dt: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike, amp: numpy.typing.NDArray[numpy.complex64] | numpy.typing.ArrayLike) -> _ComplexSum:
    """
    FAST aligning the envelope to the given time shifts and complex amplitudes.
    """
@typing.overload
def decode_envelope(env: _RealEnvelope, wc: WaveCache) -> tuple[float, numpy.typing.NDArray[numpy.float32]]:
    """
    Decodes the envelope and returns (start_time, wave) where wave is a numpy array (zero-copy view of the internal buffer).
    Start and end are extracted from env.start() and env.end().
    """
@typing.overload
def decode_envelope(env: _ComplexEnvelope, wc: WaveCache) -> tuple[float, numpy.typing.NDArray[numpy.complex64]]:
    """
    Decodes the envelope and returns (start_time, wave) where wave is a numpy array (zero-copy view of the internal buffer).
    Start and end are extracted from env.start() and env.end().
    """
@typing.overload
def decode_envelope(env: AbstractEnvelope, wc: WaveCache) -> tuple[float, numpy.typing.NDArray[numpy.float32] | numpy.typing.NDArray[numpy.complex64]]:
    """
    Decodes the envelope and returns (start_time, wave) where wave is a numpy array (zero-copy view of the internal buffer).
    Start and end are extracted from env.start() and env.end().
    """
@typing.overload
def decode_envelope(env: _RealEnvelope, wc: WaveCache, start: typing.SupportsFloat | typing.SupportsIndex, end: typing.SupportsFloat | typing.SupportsIndex) -> tuple[float, numpy.typing.NDArray[numpy.float32]]:
    """
    Decodes the envelope and returns (start_time, wave) where wave is a numpy array (zero-copy view of the internal buffer).
    """
@typing.overload
def decode_envelope(env: _ComplexEnvelope, wc: WaveCache, start: typing.SupportsFloat | typing.SupportsIndex, end: typing.SupportsFloat | typing.SupportsIndex) -> tuple[float, numpy.typing.NDArray[numpy.complex64]]:
    """
    Decodes the envelope and returns (start_time, wave) where wave is a numpy array (zero-copy view of the internal buffer).
    """
@typing.overload
def decode_envelope(env: AbstractEnvelope, wc: WaveCache, start: typing.SupportsFloat | typing.SupportsIndex, end: typing.SupportsFloat | typing.SupportsIndex) -> tuple[float, numpy.typing.NDArray[numpy.float32] | numpy.typing.NDArray[numpy.complex64]]:
    """
    Decodes the envelope and returns (start_time, wave) where wave is a numpy array (zero-copy view of the internal buffer).
    """
@typing.overload
def decode_envelope(env: _RealEnvelope, wc: WaveCache, start: typing.SupportsFloat | typing.SupportsIndex, end: typing.SupportsFloat | typing.SupportsIndex, out: numpy.ndarray) -> tuple[float, numpy.typing.NDArray[numpy.float32]]:
    """
    Decodes the envelope into out, a writable one-dimensional C-contiguous array of exactly the window's length (float32, or complex64 for a complex envelope), and returns (start_time, out).
    """
@typing.overload
def decode_envelope(env: _ComplexEnvelope, wc: WaveCache, start: typing.SupportsFloat | typing.SupportsIndex, end: typing.SupportsFloat | typing.SupportsIndex, out: numpy.ndarray) -> tuple[float, numpy.typing.NDArray[numpy.complex64]]:
    """
    Decodes the envelope into out, a writable one-dimensional C-contiguous array of exactly the window's length (float32, or complex64 for a complex envelope), and returns (start_time, out).
    """
@typing.overload
def decode_envelope(env: AbstractEnvelope, wc: WaveCache, start: typing.SupportsFloat | typing.SupportsIndex, end: typing.SupportsFloat | typing.SupportsIndex, out: numpy.ndarray) -> tuple[float, numpy.typing.NDArray[numpy.float32] | numpy.typing.NDArray[numpy.complex64]]:
    """
    Decodes the envelope into out, a writable one-dimensional C-contiguous array of exactly the window's length (float32, or complex64 for a complex envelope), and returns (start_time, out).
    """
@typing.overload
def decode_many(envs: collections.abc.Sequence[_RealEnvelope], wc: WaveCache, starts: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike, ends: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike, out: numpy.ndarray | None = None, dtype: None = None, full_scale: typing.SupportsFloat | None = None, bits: typing.SupportsInt | typing.SupportsIndex = 16, clip: str = 'raise') -> tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float32]]:
    """
    Decodes each envelope in its own window [starts[i], ends[i]), all windows of one length, in parallel, and returns (start_times, samples): a float64 array and a 2-D array with one row per envelope (complex64 if any envelope is complex, else float32). out, when given, is that 2-D array, written in place.
    A window that an envelope does not reach gives zeros. With dtype=numpy.int16 and full_scale, the rows are DAC codes (as to_dac gives them, of shape (len(envs), n, 2) when any envelope is complex), decoded through a small scratch buffer.
    """
@typing.overload
def decode_many(envs: collections.abc.Sequence[_ComplexEnvelope], wc: WaveCache, starts: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike, ends: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike, out: numpy.ndarray | None = None, dtype: None = None, full_scale: typing.SupportsFloat | None = None, bits: typing.SupportsInt | typing.SupportsIndex = 16, clip: str = 'raise') -> tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.complex64]]:
    """
    Decodes each envelope in its own window [starts[i], ends[i]), all windows of one length, in parallel, and returns (start_times, samples): a float64 array and a 2-D array with one row per envelope (complex64 if any envelope is complex, else float32). out, when given, is that 2-D array, written in place.
    A window that an envelope does not reach gives zeros. With dtype=numpy.int16 and full_scale, the rows are DAC codes (as to_dac gives them, of shape (len(envs), n, 2) when any envelope is complex), decoded through a small scratch buffer.
    """
@typing.overload
def decode_many(envs: collections.abc.Sequence[AbstractEnvelope], wc: WaveCache, starts: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike, ends: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike, out: numpy.ndarray | None = None, *, dtype: type[numpy.int16], full_scale: typing.SupportsFloat | None = None, bits: typing.SupportsInt | typing.SupportsIndex = 16, clip: str = 'raise') -> tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.int16]]:
    """
    Decodes each envelope in its own window [starts[i], ends[i]), all windows of one length, in parallel, and returns (start_times, samples): a float64 array and a 2-D array with one row per envelope (complex64 if any envelope is complex, else float32). out, when given, is that 2-D array, written in place.
    A window that an envelope does not reach gives zeros. With dtype=numpy.int16 and full_scale, the rows are DAC codes (as to_dac gives them, of shape (len(envs), n, 2) when any envelope is complex), decoded through a small scratch buffer.
    """
@typing.overload
def decode_many(envs: collections.abc.Sequence[AbstractEnvelope], wc: WaveCache, starts: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike, ends: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike, out: numpy.ndarray | None, dtype: type[numpy.int16], full_scale: typing.SupportsFloat | None = None, bits: typing.SupportsInt | typing.SupportsIndex = 16, clip: str = 'raise') -> tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.int16]]:
    """
    Decodes each envelope in its own window [starts[i], ends[i]), all windows of one length, in parallel, and returns (start_times, samples): a float64 array and a 2-D array with one row per envelope (complex64 if any envelope is complex, else float32). out, when given, is that 2-D array, written in place.
    A window that an envelope does not reach gives zeros. With dtype=numpy.int16 and full_scale, the rows are DAC codes (as to_dac gives them, of shape (len(envs), n, 2) when any envelope is complex), decoded through a small scratch buffer.
    """
@typing.overload
def decode_many(envs: collections.abc.Sequence[AbstractEnvelope], wc: WaveCache, starts: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike, ends: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike, out: numpy.ndarray | None = None, dtype: None = None, full_scale: typing.SupportsFloat | None = None, bits: typing.SupportsInt | typing.SupportsIndex = 16, clip: str = 'raise') -> tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float32] | numpy.typing.NDArray[numpy.complex64]]:
    """
    Decodes each envelope in its own window [starts[i], ends[i]), all windows of one length, in parallel, and returns (start_times, samples): a float64 array and a 2-D array with one row per envelope (complex64 if any envelope is complex, else float32). out, when given, is that 2-D array, written in place.
    A window that an envelope does not reach gives zeros. With dtype=numpy.int16 and full_scale, the rows are DAC codes (as to_dac gives them, of shape (len(envs), n, 2) when any envelope is complex), decoded through a small scratch buffer.
    """
@typing.overload
def decode_many(envs: collections.abc.Sequence[AbstractEnvelope], wc: WaveCache, starts: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike, ends: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike, out: numpy.ndarray | None = None, dtype: type[numpy.int16] | None = None, full_scale: typing.SupportsFloat | None = None, bits: typing.SupportsInt | typing.SupportsIndex = 16, clip: str = 'raise') -> tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float32] | numpy.typing.NDArray[numpy.complex64] | numpy.typing.NDArray[numpy.int16]]:
    """
    Decodes each envelope in its own window [starts[i], ends[i]), all windows of one length, in parallel, and returns (start_times, samples): a float64 array and a 2-D array with one row per envelope (complex64 if any envelope is complex, else float32). out, when given, is that 2-D array, written in place.
    A window that an envelope does not reach gives zeros. With dtype=numpy.int16 and full_scale, the rows are DAC codes (as to_dac gives them, of shape (len(envs), n, 2) when any envelope is complex), decoded through a small scratch buffer.
    """
def deserialization(serialized: typing_extensions.Buffer) -> AbstractEnvelope:
    """
    Serializes the envelope to support pickle.loads.
    """
def from_dict(d: dict[str, typing.Any]) -> AbstractEnvelope:
    """
    Rebuilds the envelope of a dict that to_dict() made (or that was read from its JSON). Refuses anything else with a ValueError or TypeError naming the place.
    """
def get_num_threads() -> int:
    """
    The number of threads a decode may use: by default OMP_NUM_THREADS where it is set, else the cores this process may run on.
    """
@typing.overload
def mix(env: EnvSum, df: typing.SupportsFloat | typing.SupportsIndex, phase: typing.SupportsFloat | typing.SupportsIndex, dynamical: bool) -> _ComplexSum:
    """
    FAST mixing the envelope by the given df and phase.
    dynamical=True means phase keeps 0 at t=0 (i.e. env * exp(i * (-2* pi * df * t + phase)).
    dynamical=False means phase keeps 0 at t=dt(env>>dt) (i.e. env * exp(i * (-2* pi * df * (t - dt) + phase)).
    """
@typing.overload
def mix(env: RealEnvProd, df: typing.SupportsFloat | typing.SupportsIndex, phase: typing.SupportsFloat | typing.SupportsIndex, dynamical: bool) -> _ComplexScaled:
    """
    FAST mixing the envelope by the given df and phase.
    dynamical=True means phase keeps 0 at t=0 (i.e. env * exp(i * (-2* pi * df * t + phase)).
    dynamical=False means phase keeps 0 at t=dt(env>>dt) (i.e. env * exp(i * (-2* pi * df * (t - dt) + phase)).
    """
@typing.overload
def mix(env: COMPLEXEnvProd, df: typing.SupportsFloat | typing.SupportsIndex, phase: typing.SupportsFloat | typing.SupportsIndex, dynamical: bool) -> COMPLEXEnvProd:
    """
    FAST mixing the envelope by the given df and phase.
    dynamical=True means phase keeps 0 at t=0 (i.e. env * exp(i * (-2* pi * df * t + phase)).
    dynamical=False means phase keeps 0 at t=dt(env>>dt) (i.e. env * exp(i * (-2* pi * df * (t - dt) + phase)).
    """
@typing.overload
def mix(env: Envelope | EnvShift | EnvMix, df: typing.SupportsFloat | typing.SupportsIndex, phase: typing.SupportsFloat | typing.SupportsIndex, dynamical: bool) -> EnvMix:
    """
    FAST mixing the envelope by the given df and phase.
    dynamical=True means phase keeps 0 at t=0 (i.e. env * exp(i * (-2* pi * df * t + phase)).
    dynamical=False means phase keeps 0 at t=dt(env>>dt) (i.e. env * exp(i * (-2* pi * df * (t - dt) + phase)).
    """
@typing.overload
def mix(env: AbstractEnvelope, df: typing.SupportsFloat | typing.SupportsIndex, phase: typing.SupportsFloat | typing.SupportsIndex, dynamical: bool) -> _ComplexEnvelope:
    """
    FAST mixing the envelope by the given df and phase.
    dynamical=True means phase keeps 0 at t=0 (i.e. env * exp(i * (-2* pi * df * t + phase)).
    dynamical=False means phase keeps 0 at t=dt(env>>dt) (i.e. env * exp(i * (-2* pi * df * (t - dt) + phase)).
    """
def serialization(env: AbstractEnvelope) -> bytes:
    """
    Serializes the envelope to support pickle.dumps.
    """
def set_num_threads(n: typing.SupportsInt | typing.SupportsIndex) -> None:
    """
    Sets how many threads one decode (or decode_many) may use; 1 decodes on the calling thread alone.
    """
@typing.overload
def split(env: _RealEnvelope, starts: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike, ends: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike) -> list[_RealEnvelope]:
    """
    Split env according to starts and ends.
    The provided starts and ends must be pre-sorted and have the same length.
    """
@typing.overload
def split(env: AbstractEnvelope, starts: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike, ends: numpy.typing.NDArray[numpy.float64] | numpy.typing.ArrayLike) -> list[AbstractEnvelope]:
    """
    Split env according to starts and ends.
    The provided starts and ends must be pre-sorted and have the same length.
    """
__version__: str
