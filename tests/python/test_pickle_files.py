"""Pickles written by an earlier build still load, name their class in the ondulix
module, keep their serialized state and decode to the samples of the same envelope
built by its constructors."""

import pickle
import pickletools
from pathlib import Path

import numpy as np
import ondulix as ox
import pytest

from examples import ENVELOPES

PICKLES = Path(__file__).parent / "data" / "pickles"
RES = 1e-3


def stored_parts(data):
    """The (module, class name) and the state bytes that a protocol-4 pickle holds."""
    strings = [arg for op, arg, _ in pickletools.genops(data) if op.name == "SHORT_BINUNICODE"]
    states = [arg for op, arg, _ in pickletools.genops(data) if "BINBYTES" in op.name]
    assert len(strings) == 2 and len(states) == 1
    return tuple(strings), states[0]


def test_one_file_per_class():
    # Written for the classes there were then; a class added since has none.
    stored = sorted(p.stem for p in PICKLES.glob("*.pickle"))
    assert len(stored) == 16
    assert set(stored) <= {n for n, _ in ENVELOPES}


STORED = [(n, b) for n, b in ENVELOPES if (PICKLES / f"{n}.pickle").exists()]


@pytest.mark.parametrize(("name", "build"), STORED, ids=[n for n, _ in STORED])
def test_stored_pickle_loads_and_decodes_as_built(name, build):
    data = (PICKLES / f"{name}.pickle").read_bytes()
    (module, class_name), state = stored_parts(data)
    assert (module, class_name) == ("ondulix", name)
    back = pickle.loads(data)
    assert type(back) is getattr(ox, name)
    assert type(back).__module__ == "ondulix"
    assert back.__getstate__() == state
    fresh = build()
    assert repr(back) == repr(fresh)
    t0, w0 = ox.decode_envelope(fresh, ox.WaveCache(RES))
    t1, w1 = ox.decode_envelope(back, ox.WaveCache(RES))
    assert t1 == t0
    assert w1.dtype == w0.dtype
    np.testing.assert_array_equal(w1, w0)
