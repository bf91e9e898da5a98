"""The examples (examples.py) cover every class of the package that has instances, and
each builds a valid instance of its own class."""

import pickle

import ondulix as ox
import pytest

from examples import EXAMPLES, classes_with_instances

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
