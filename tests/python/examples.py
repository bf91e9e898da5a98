"""Valid instances of every class of the package, one place for all the tests that need
one of each: the pickle tables and the stored pickles (tests/python/data/make_pickles.py),
the read-back and class tests, the sweep of every callable and the fuzz seeds.

The first example of an envelope class is the one pickled into tests/python/data: it is
never changed, or the stored bytes would no longer match. A new class adds its entry here;
test_examples.py fails for a class of the package without one.
"""

from __future__ import annotations

import re
import struct
from collections.abc import Callable
from pathlib import Path

import numpy as np
import ondulix as ox

# The first tag that the kind table (src/envelopes/core/types.h) has not given out: a
# record that starts with it names no kind. A new kind takes it, and this follows.
FIRST_FREE_TAG = 1 + max(
    int(tag)
    for tag in re.findall(
        r"X\(\w+, (\d+), \w+, \w+\)",
        (Path(__file__).parents[2] / "src/envelopes/core/types.h").read_text(),
    )
)

# The constructor arguments, by name, of the examples of every leaf with a field list.
LEAF_ARGUMENTS: dict[str, list[dict[str, object]]] = {
    "Gaussian": [{"t0": 0.02, "w": 0.005, "amp": 0.5}, {"t0": 0.5, "w": 0.125, "amp": 0.1}],
    "GaussianDRAG": [
        {"t0": 0.02, "w": 0.01, "amp": 0.75, "coef": 0.5, "df": 20.0, "phase": 0.3},
        {"t0": 0.5, "w": 0.125, "amp": 0.3, "coef": 0.7, "df": 20.0, "phase": -0.3},
    ],
    "CosineDRAG": [
        {"t0": 0.02, "w": 0.01, "amp": 0.75, "coef": 0.5, "df": 20.0, "phase": 0.3},
        {"t0": 0.5, "w": 0.25, "amp": 0.3, "coef": 0.7, "df": 20.0, "phase": 1.5},
    ],
    "Triangle": [
        {"t0": 0.0, "tlen": 0.02, "amp": 0.5, "fall": True},
        {"t0": 0.0, "tlen": 0.2, "amp": 0.5, "fall": False},
    ],
    "Rect": [{"t0": 0.001, "tlen": 0.02, "amp": 0.25}, {"t0": 1.0, "tlen": 4.0, "amp": 0.1}],
    "Flattop": [
        {"t0": 0.01, "tlen": 0.02, "w_left": 0.002, "w_right": 0.003, "amp": 1.0},
        {"t0": 0.01, "tlen": 0.02, "w_left": 0.002, "w_right": 0.003, "amp": 1.1},
    ],
    "RippleRect": [
        {
            "t0": 0.01,
            "tlen": 0.02,
            "amp": 1.0,
            "w": 0.002,
            "ripple0": 0.1,
            "ripple1": 0.2,
            "ripple2": 0.3,
            "ripple3": 0.4,
        },
        {
            "t0": 0.01,
            "tlen": 0.02,
            "amp": 0.9,
            "w": 0.002,
            "ripple0": 0.1,
            "ripple1": 0.2,
            "ripple2": 0.3,
            "ripple3": 0.4,
        },
    ],
    "PowerSineCosine": [
        {"t0": 0.0, "tlen": 0.02, "amp": 1.0, "m": 2, "n": 3, "k": 1.0, "phase": 0.1},
        {"t0": 1.0, "tlen": 8.0, "amp": 0.5, "m": 2, "n": 1, "k": 1.0, "phase": 0.1},
    ],
    "GaussianXPower": [
        {"t0": 0.02, "w": 0.005, "amp": 1.0, "m": 2},
        {"t0": 0.02, "w": 0.005, "amp": 1.0, "m": -2},
    ],
}


def leaf() -> ox.Gaussian:
    """The Gaussian that the composites' examples are built over."""
    return ox.Gaussian(0.02, 0.005, 0.5)


def _leaf_builders(name: str) -> list[Callable[[], object]]:
    cls = getattr(ox, name)
    return [lambda kwargs=kwargs: cls(**kwargs) for kwargs in LEAF_ARGUMENTS[name]]


# Every class that has instances: its examples, each built anew by every call.
EXAMPLES: dict[str, list[Callable[[], object]]] = {
    **{name: _leaf_builders(name) for name in LEAF_ARGUMENTS},
    "Custom": [
        lambda: ox.Custom(0.001, 2e-3, np.array([1 + 1j, -2j, 0.5, 3 - 1j], dtype=np.complex64)),
        lambda: ox.Custom(0.0, 0.5, np.array([1.0, 2.0, 3.0], dtype=np.float32)),
    ],
    # Python never builds a carrier itself: a stored one, read back.
    "MixExp": [
        lambda: ox.deserialization(struct.pack("<QBddddB", 1, 10, 0.0, 0.01, 50.0, 0.2, 0)),
    ],
    "EnvMix": [
        lambda: ox.mix(leaf() >> 0.003, 40.0, 0.3, False),
        lambda: ox.mix(env=leaf(), df=0.1, phase=0.2, dynamical=True),
    ],
    "EnvShift": [lambda: leaf() >> 0.0123],
    "RealEnvProd": [lambda: (leaf() * 0.5) >> 0.01],
    "COMPLEXEnvProd": [lambda: leaf() * (0.5 - 0.25j)],
    "EnvSum": [
        lambda: leaf() + (ox.Rect(0.0, 0.01, 1.0) * 2j) + (leaf() >> 0.004),
        lambda: leaf() + leaf(),
    ],
    "WaveCache": [lambda: ox.WaveCache(1e-3)],
}

# (class name, builder) of the first example of every envelope class.
ENVELOPES: list[tuple[str, Callable[[], object]]] = [
    (name, builders[0]) for name, builders in EXAMPLES.items() if name != "WaveCache"
]


def classes_with_instances() -> list[type]:
    """The compiled classes of the package that have instances: those with a constructor
    or a pickling pair of their own (AbstractEnvelope and Envelope have neither)."""

    def own_constructor(c: type) -> bool:
        return (getattr(vars(c).get("__init__"), "__doc__", None) or "").startswith("__init__(")

    return [
        c
        for c in vars(ox).values()
        if isinstance(c, type)
        and getattr(ox._core, c.__name__, None) is c
        and (own_constructor(c) or "__getstate__" in vars(c))
    ]
