"""Pulse envelopes as expression trees, sampled into NumPy arrays through a wave cache."""

import importlib.metadata as _metadata

from . import _core
from ._channel import FIR, IIR, Channel, ExponentialCorrection, IQCorrection, stream

# Every public class and function of the core, whichever shapes it has, and the core's list
# of them, imported in the one form that type checkers and stubtest read as this list.
from ._core import *  # noqa: F403
from ._core import __all__ as __all__
from ._instrument import WaveformTable, decode_chunks, to_dac, waveform_table
from ._plot import plot

__version__: str
try:
    __version__ = _metadata.version("ondulix")
except _metadata.PackageNotFoundError:
    # Vendored, frozen or run from the source tree: the version the build recorded.
    __version__ = _core.__version__

# The core's public names, then what the package adds around them (a new list: the core's
# stays as it is).
__all__ = [
    *__all__,
    "Channel",
    "ExponentialCorrection",
    "FIR",
    "IIR",
    "IQCorrection",
    "WaveformTable",
    "__version__",
    "decode_chunks",
    "plot",
    "stream",
    "to_dac",
    "waveform_table",
]
