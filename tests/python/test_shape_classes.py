"""The Python classes of the analytic shapes: docstrings, constructors by name and by
position, and their place in the class tree."""

import numpy as np
import ondulix
import pytest

CLASSES = [
    pytest.param(
        ondulix.GaussianDRAG,
        "Gaussian envelope shaped with DRAG.",
        "Parameters:\nt0 is the center of Gaussian, w is the width at half maximum, and amp is "
        "the amplitude.\nMathmatical formula: [Gaussin(t0, w, amp) + i * coef * "
        "GaussinDeriv(t0, w, amp)] * exp(i * (-2* pi * df * t + phase))",
        {"t0": 10.0, "w": 2.0, "amp": 1.0, "coef": 0.5, "df": 0.01, "phase": 0.3},
        id="GaussianDRAG",
    ),
    pytest.param(
        ondulix.CosineDRAG,
        "Cosine envelope shaped with DRAG.",
        "Parameters:\nt0 is the center of Cosine, w is the width of Cosine, and amp is the "
        "amplitude.\nMathmatical formula: [Cosine(t0, w, amp) + i * coef * CosineDeriv(t0, w, "
        "amp)] * exp(i * (-2* pi * df * t + phase))",
        {"t0": 10.0, "w": 2.0, "amp": 1.0, "coef": 0.5, "df": 0.01, "phase": 0.3},
        id="CosineDRAG",
    ),
    pytest.param(
        ondulix.Triangle,
        "Triangle envelope.",
        "Parameters:\nt0 is the start of Triangle, tlen is the duriation, amp is the amplitude "
        "and fall indicates whether the Triangle is falling or rising.",
        {"t0": 1.0, "tlen": 4.0, "amp": 0.5, "fall": True},
        id="Triangle",
    ),
    pytest.param(
        ondulix.Rect,
        "Rectangle envelope.",
        "Parameters:\nt0 is the start of Rectangle, tlen is the duriation, and amp is the "
        "amplitude.",
        {"t0": 1.0, "tlen": 4.0, "amp": 0.5},
        id="Rect",
    ),
    pytest.param(
        ondulix.Flattop,
        "Rectangular envelope convolved with Gaussian kernel.",
        "Parameters:\nt0 is the start of Rect, tlen is the duriation, and amp is the "
        "amplitude.\nw_left(w_right) is the width of Gaussian kernel to convolve the left(right) "
        "edge of Rect.",
        {"t0": 1.0, "tlen": 4.0, "w_left": 1.0, "w_right": 2.0, "amp": 0.5},
        id="Flattop",
    ),
    pytest.param(
        ondulix.RippleRect,
        "Rectangular envelope with ripples convolved with Gaussian kernel.",
        "Parameters:\nt0 is the start of Rect, tlen is the duriation, and amp is the "
        "amplitude.\nripple0, ripple1, ripple2, ripple3 describe the ripples of the Rect.\nw is "
        "the width of Gaussian kernel to convolve the Rect.",
        {
            "t0": 1.0,
            "tlen": 8.0,
            "amp": 0.5,
            "w": 1.0,
            "ripple0": 0.1,
            "ripple1": 0.2,
            "ripple2": 0.3,
            "ripple3": 0.4,
        },
        id="RippleRect",
    ),
    pytest.param(
        ondulix.PowerSineCosine,
        "Envelope with sin and cos power functions.",
        "Parameters:\nt0 is the start, tlen is the duration, amp is the amplitude.\nMathmatical "
        "formula: (sin(k*pi*t/T+phase)^m)*(cos(k*pi*t/T+phase)^n)",
        {"t0": 1.0, "tlen": 8.0, "amp": 0.5, "m": 2, "n": 1, "k": 1.0, "phase": 0.1},
        id="PowerSineCosine",
    ),
    pytest.param(
        ondulix.GaussianXPower,
        "Gaussian envelope multiplied by x^m.",
        "Parameters:\nt0 is the center, w is the width at half maximum, amp is the "
        "amplitude.\nMathmatical formula: Gaussian(t0, w) * x^m",
        {"t0": 10.0, "w": 2.0, "amp": 1.0, "m": 2},
        id="GaussianXPower",
    ),
]


@pytest.mark.parametrize(("cls", "class_doc", "init_doc", "kwargs"), CLASSES)
def test_class_binding(cls, class_doc, init_doc, kwargs):
    assert cls.__doc__ == class_doc
    assert init_doc in cls.__init__.__doc__
    assert issubclass(cls, ondulix.Envelope) and issubclass(cls, ondulix.AbstractEnvelope)
    by_name, by_position = cls(**kwargs), cls(*kwargs.values())
    assert type(by_name) is cls
    assert repr(by_name) == cls.__name__
    wc = ondulix.WaveCache(0.5)
    t1, w1 = ondulix.decode_envelope(by_name, wc)
    t2, w2 = ondulix.decode_envelope(by_position, wc)
    assert t1 == t2
    np.testing.assert_array_equal(w1, w2)
    with pytest.raises(TypeError):
        cls(*list(kwargs.values())[:-1])
