"""The examples (examples.py) cover every class of the package that has instances, and
each builds a valid instance of its own class."""

import pickle
import re
from pathlib import Path

import numpy as np
import ondulix as ox
import pytest

from examples import EXAMPLES, LEAF_ARGUMENTS, classes_with_instances


def narrowed_decodes() -> dict[str, np.dtype]:
    """The classes whose decodes the stub types as float32 or as complex64, with that type
    (the public classes that it derives from its own bases _Real... or _Complex..., written
    from ALWAYS_REAL and ALWAYS_COMPLEX of tools/make_stubs.py)."""
    stub = (Path(__file__).parents[2] / "src/ondulix/_core.pyi").read_text()
    dtypes = {"Real": np.dtype(np.float32), "Complex": np.dtype(np.complex64)}
    found = re.findall(r"^class ([A-Z]\w*)\(_(Real|Complex)\w*, ", stub, re.M)
    assert found, "the stub narrows no class"
    return {name: dtypes[kind] for name, kind in found}


NARROWED = narrowed_decodes()

CASES = [
    pytest.param(name, build, id=f"{name}-{i}")
    for name, builders in EXAMPLES.items()
    for i, build in enumerate(builders)
]


def test_every_class_with_instances_has_an_example():
    names = {c.__name__ for c in classes_with_instances()}
    assert names, "no class found in the package"
    assert set(EXAMPLES) == names
    assert {"Gaussian", "EnvSum", "MixExp", "WaveCache"} <= names


@pytest.mark.parametrize(("name", "build"), CASES)
def test_an_example_is_a_valid_instance_of_its_class(name, build):
    value = build()
    assert type(value) is getattr(ox, name)
    assert build() is not value
    if isinstance(value, ox.AbstractEnvelope):
        back = pickle.loads(pickle.dumps(value))
        assert ox.serialization(back) == ox.serialization(value)


@pytest.mark.parametrize("name", sorted(set(LEAF_ARGUMENTS) | set(NARROWED)))
def test_the_stub_types_decodes_as_the_samples_come_out(name):
    # A leaf's samples are real or complex by its class alone, so the stub must narrow
    # its decodes; a class it narrows must decode to that type in every example.
    dtypes = {ox.decode_envelope(build(), ox.WaveCache(1e-4))[1].dtype for build in EXAMPLES[name]}
    assert len(dtypes) == 1
    assert NARROWED.get(name) == dtypes.pop(), (
        f"{name}: list it in ALWAYS_REAL or ALWAYS_COMPLEX of tools/make_stubs.py, then make stubs"
    )
