"""The Python classes of the analytic shapes: docstrings, constructors by name and by
position, and their place in the class tree."""

import hashlib
import re
from pathlib import Path

import numpy as np
import ondulix
import pytest

from examples import LEAF_ARGUMENTS, classes_with_instances

# Every leaf class with a field list: the classes of the package that subclass Envelope,
# have a constructor and are not Custom (whose constructor takes an array).
SHAPES = [
    c
    for c in classes_with_instances()
    if issubclass(c, ondulix.Envelope) and c is not ondulix.Custom and "__init__" in vars(c)
]


def docs(cls: type) -> tuple[str, str]:
    """The class docstring and the constructor's, after the signature pybind11 writes."""
    signature, init_doc = cls.__init__.__doc__.split("\n\n", 1)
    assert signature.startswith("__init__(self: ondulix."), signature
    return cls.__doc__, init_doc.removesuffix("\n")


# SHA-256 of the class docstring, a NUL and the constructor docstring, as they were when
# each class was published; help() shows them, so they never change. A new class joins
# once its texts are settled.
PUBLISHED_DOCS = {
    "Gaussian": "0f978b4e3d1604e26337765b3031edb523cc7de8651a35fb8290b82f13c58be9",
    "GaussianDRAG": "4d57e3ce2c3a58abbaad72f0fd2fd2ffa735d9b70d9f4ba7b66008816fe85779",
    "CosineDRAG": "b729af4efafed22882c91594c774fc7fc029a1c566bce6d8938e2359307b0be8",
    "Triangle": "b559f6ca30f0dbbad9f03a64ff9fb58fe92b4ca93aea0a21cd1fa65103dabbd0",
    "Rect": "909766f686b67eee39a105c263e795b277c172f87980618e60ea0e85060747d3",
    "Flattop": "dfbb4f2063aff790883691cad31d472d4042327283f1aaef8af2f862c190cc65",
    "RippleRect": "0d643225329612efc9f6f8e0bba6302ec17f8de34ce475925d54e3c228710618",
    "PowerSineCosine": "febc25b538d13b33c4c5980dac99d3677275860a37a45b2c8cbd308e6165d93a",
    "GaussianXPower": "2c0da3025898923839246675db9ac8df80951ec8b14af2635af42b89a50b1cef",
}


def test_the_shapes_are_found():
    assert {"Gaussian", "GaussianDRAG", "Rect"} <= {c.__name__ for c in SHAPES}
    assert ondulix.MixExp not in SHAPES


@pytest.mark.parametrize("name", sorted(PUBLISHED_DOCS))
def test_published_docstrings_are_unchanged(name):
    class_doc, init_doc = docs(getattr(ondulix, name))
    digest = hashlib.sha256(f"{class_doc}\0{init_doc}".encode()).hexdigest()
    assert digest == PUBLISHED_DOCS[name], (class_doc, init_doc)


def test_docstrings_read_as_written():
    # Two of the texts in full, typos included, beside their digests.
    assert docs(ondulix.Gaussian) == (
        "Gaussian envelope.",
        "Parameters:\nt0 is the center of Gaussian, w is the width at half maximum, and amp is "
        "the amplitude.",
    )
    assert docs(ondulix.GaussianDRAG)[1].endswith(
        "\nMathmatical formula: [Gaussin(t0, w, amp) + i * coef * GaussinDeriv(t0, w, amp)] * "
        "exp(i * (-2* pi * df * t + phase))"
    )


@pytest.mark.parametrize("cls", SHAPES, ids=lambda c: c.__name__)
def test_every_shape_has_docstrings_and_examples(cls):
    class_doc, init_doc = docs(cls)
    assert class_doc and init_doc.startswith("Parameters:\n"), (class_doc, init_doc)
    assert cls.__name__ in LEAF_ARGUMENTS, (
        f"{cls.__name__}: give its constructor arguments in LEAF_ARGUMENTS of "
        "tests/python/examples.py"
    )


@pytest.mark.parametrize("cls", SHAPES, ids=lambda c: c.__name__)
def test_class_binding(cls):
    if cls.__name__ not in LEAF_ARGUMENTS:
        pytest.fail(f"{cls.__name__} has no examples")
    kwargs = LEAF_ARGUMENTS[cls.__name__][0]
    assert issubclass(cls, ondulix.Envelope) and issubclass(cls, ondulix.AbstractEnvelope)
    by_name, by_position = cls(**kwargs), cls(*kwargs.values())
    assert type(by_name) is cls
    assert repr(by_name) == cls.__name__
    wc = ondulix.WaveCache(1e-4)
    t1, w1 = ondulix.decode_envelope(by_name, wc)
    t2, w2 = ondulix.decode_envelope(by_position, wc)
    assert t1 == t2
    np.testing.assert_array_equal(w1, w2)
    with pytest.raises(TypeError):
        cls(*list(kwargs.values())[:-1])


README = Path(__file__).resolve().parents[2] / "README.md"


@pytest.mark.parametrize("cls", [*SHAPES, ondulix.Custom], ids=lambda c: c.__name__)
def test_every_shape_has_its_picture_in_the_readme(cls):
    # docs/make_figures.py draws each picture from its text, the call it shows.
    pictures = re.findall(
        rf"!\[{cls.__name__}\(.*?\)\]\(docs/images/(\w+\.png)\)", README.read_text("utf-8")
    )
    assert len(pictures) == 1, (
        f"{cls.__name__}: add its cell, with a picture whose text is the call it draws, to the "
        "README's table of shapes"
    )
    assert (README.parent / "docs" / "images" / pictures[0]).is_file(), pictures[0]
