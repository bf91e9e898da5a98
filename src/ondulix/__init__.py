"""Pulse envelopes as expression trees, sampled into NumPy arrays through a wave cache."""

from importlib.metadata import version as _version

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
    deserialization,
    mix,
    serialization,
    split,
)
from ._plot import plot

__version__: str = _version("ondulix")

__all__ = [
    "AbstractEnvelope",
    "COMPLEXEnvProd",
    "CosineDRAG",
    "Custom",
    "EnvMix",
    "EnvShift",
    "EnvSum",
    "Envelope",
    "Flattop",
    "Gaussian",
    "GaussianDRAG",
    "GaussianXPower",
    "MixExp",
    "PowerSineCosine",
    "RealEnvProd",
    "Rect",
    "RippleRect",
    "Triangle",
    "WaveCache",
    "__version__",
    "align",
    "decode_envelope",
    "deserialization",
    "mix",
    "plot",
    "serialization",
    "split",
]
