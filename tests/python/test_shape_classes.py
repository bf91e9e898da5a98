"""The Python classes of the analytic shapes: docstrings, constructors by name and by
position, and their place in the class tree."""

import numpy as np
import ondulix
import pytest

from examples import LEAF_ARGUMENTS

# (class docstring, constructor docstring) of every leaf with a field list; the arguments
# are its first example.
DOCS = {
    "Gaussian": (
        "Gaussian envelope.",
        "Parameters:\nt0 is the center of Gaussian, w is the width at half maximum, and amp is "
        "the amplitude.",
    ),
    "GaussianDRAG": (
        "Gaussian envelope shaped with DRAG.",
        "Parameters:\nt0 is the center of Gaussian, w is the width at half maximum, and amp is "
        "the amplitude.\nMathmatical formula: [Gaussin(t0, w, amp) + i * coef * "
        "GaussinDeriv(t0, w, amp)] * exp(i * (-2* pi * df * t + phase))",
    ),
    "CosineDRAG": (
        "Cosine envelope shaped with DRAG.",
        "Parameters:\nt0 is the center of Cosine, w is the width of Cosine, and amp is the "
        "amplitude.\nMathmatical formula: [Cosine(t0, w, amp) + i * coef * CosineDeriv(t0, w, "
        "amp)] * exp(i * (-2* pi * df * t + phase))",
    ),
    "Triangle": (
        "Triangle envelope.",
        "Parameters:\nt0 is the start of Triangle, tlen is the duriation, amp is the amplitude "
        "and fall indicates whether the Triangle is falling or rising.",
    ),
    "Rect": (
        "Rectangle envelope.",
        "Parameters:\nt0 is the start of Rectangle, tlen is the duriation, and amp is the "
        "amplitude.",
    ),
    "Flattop": (
        "Rectangular envelope convolved with Gaussian kernel.",
        "Parameters:\nt0 is the start of Rect, tlen is the duriation, and amp is the "
        "amplitude.\nw_left(w_right) is the width of Gaussian kernel to convolve the left(right) "
        "edge of Rect.",
    ),
    "RippleRect": (
        "Rectangular envelope with ripples convolved with Gaussian kernel.",
        "Parameters:\nt0 is the start of Rect, tlen is the duriation, and amp is the "
        "amplitude.\nripple0, ripple1, ripple2, ripple3 describe the ripples of the Rect.\nw is "
        "the width of Gaussian kernel to convolve the Rect.",
    ),
    "PowerSineCosine": (
        "Envelope with sin and cos power functions.",
        "Parameters:\nt0 is the start, tlen is the duration, amp is the amplitude.\nMathmatical "
        "formula: (sin(k*pi*t/T+phase)^m)*(cos(k*pi*t/T+phase)^n)",
    ),
    "GaussianXPower": (
        "Gaussian envelope multiplied by x^m.",
        "Parameters:\nt0 is the center, w is the width at half maximum, amp is the "
        "amplitude.\nMathmatical formula: Gaussian(t0, w) * x^m",
    ),
}
CLASSES = [
    pytest.param(getattr(ondulix, name), class_doc, init_doc, LEAF_ARGUMENTS[name][0], id=name)
    for name, (class_doc, init_doc) in DOCS.items()
]


def test_every_leaf_with_a_field_list_is_documented_here():
    assert set(DOCS) == set(LEAF_ARGUMENTS)


@pytest.mark.parametrize(("cls", "class_doc", "init_doc", "kwargs"), CLASSES)
def test_class_binding(cls, class_doc, init_doc, kwargs):
    assert cls.__doc__ == class_doc
    assert init_doc in cls.__init__.__doc__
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
