"""Pulse envelopes as expression trees, sampled into NumPy arrays through a wave cache."""

import importlib.metadata as _metadata

from . import _core
from ._channel import FIR, IIR, Channel, ExponentialCorrection, IQCorrection, stream
from ._core import (
    AbstractEnvelope,
    COMPLEXEnvProd,
    CosineDRAG,
    Custom,
    Envelope,
    EnvMix,
    EnvShift,
    EnvSum,
    Flattop,
    Gaussian,
    GaussianDRAG,
    GaussianXPower,
    MixExp,
    PowerSineCosine,
    RealEnvProd,
    Rect,
    RippleRect,
    Triangle,
    WaveCache,
    align,
    decode_envelope,
    decode_many,
    deserialization,
    from_dict,
    get_num_threads,
    mix,
    serialization,
    set_num_threads,
    split,
)
from ._instrument import WaveformTable, decode_chunks, to_dac, waveform_table
from ._plot import plot

__version__: str
try:
    __version__ = _metadata.version("ondulix")
except _metadata.PackageNotFoundError:
    # Vendored, frozen or run from the source tree: the version the build recorded.
    __version__ = _core.__version__

__all__ = [
    "AbstractEnvelope",
    "COMPLEXEnvProd",
    "Channel",
    "CosineDRAG",
    "Custom",
    "EnvMix",
    "EnvShift",
    "EnvSum",
    "Envelope",
    "ExponentialCorrection",
    "FIR",
    "Flattop",
    "Gaussian",
    "GaussianDRAG",
    "GaussianXPower",
    "IIR",
    "IQCorrection",
    "MixExp",
    "PowerSineCosine",
    "RealEnvProd",
    "Rect",
    "RippleRect",
    "Triangle",
    "WaveformTable",
    "WaveCache",
    "__version__",
    "align",
    "decode_chunks",
    "decode_envelope",
    "decode_many",
    "deserialization",
    "from_dict",
    "get_num_threads",
    "mix",
    "plot",
    "serialization",
    "set_num_threads",
    "split",
    "stream",
    "to_dac",
    "waveform_table",
]
