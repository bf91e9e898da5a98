"""The operands the envelope operators take (Python and NumPy scalars, zero for a sum)
and the ones they refuse, and the composite classes no one constructs."""

import math
import warnings

import numpy as np
import ondulix as ox
import pytest
from gaussian_sums import T0, W, assert_decodes_to
from gaussian_sums import wc as cache_on_their_grid

# The cache these tests decode on, in place of the shared fixture of the same name.
wc = cache_on_their_grid


class TestScalarOperands:
    @pytest.mark.parametrize(
        "z",
        [1j, np.complex64(1j), np.complex128(1j)],
        ids=["python", "complex64", "complex128"],
    )
    @pytest.mark.parametrize("side", ["left", "right"])
    def test_complex_scalar_builds_complex_product(self, wc, z, side):
        # Under warnings-as-errors a ComplexWarning would hide a dropped
        # imaginary part, so warnings are recorded here instead.
        g = ox.Gaussian(T0, W, 1.0)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            p = g * z if side == "right" else z * g
        assert caught == []
        assert type(p) is ox.COMPLEXEnvProd
        assert_decodes_to(p, wc, [(T0, 0.0, 1j)])

    @pytest.mark.parametrize(
        "a",
        [2, 2.0, np.float32(2.0), np.float64(2.0), np.int64(2)],
        ids=["int", "float", "float32", "float64", "int64"],
    )
    def test_real_scalar_builds_real_product(self, wc, a):
        g = ox.Gaussian(T0, W, 1.0)
        for p in (g * a, a * g):
            assert type(p) is ox.RealEnvProd
            assert_decodes_to(p, wc, [(T0, 0.0, 2.0)])

    @pytest.mark.parametrize(
        "k",
        [0.0, -0.0, 0, np.float64(0.0)],
        ids=["zero", "negative_zero", "int_zero", "float64_zero"],
    )
    def test_adding_zero_returns_the_envelope(self, k):
        g = ox.Gaussian(T0, W, 1.0)
        assert g + k is g
        assert k + g is g

    @pytest.mark.parametrize(
        "k", [1.0, 1e-300, -2, math.nan, math.inf], ids=["one", "tiny", "int", "nan", "inf"]
    )
    def test_adding_non_zero_constant_raises(self, k):
        g = ox.Gaussian(T0, W, 1.0)
        with pytest.raises(ValueError, match="^Cannot add a non-zero constant to an envelope$"):
            g + k
        with pytest.raises(ValueError, match="^Cannot add a non-zero constant to an envelope$"):
            k + g

    @pytest.mark.parametrize(
        "k", [0j, np.complex64(0), np.complex64(1j)], ids=["complex_zero", "c64_zero", "c64_j"]
    )
    def test_adding_complex_constant_raises_type_error(self, k):
        # Its imaginary part is never dropped on the way to a real zero.
        g = ox.Gaussian(T0, W, 1.0)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            with pytest.raises(TypeError):
                g + k
        assert caught == []


class TestErrors:
    @pytest.mark.parametrize(
        "op",
        [
            lambda g: g * g,
            lambda g: g + "a",
            lambda g: "a" + g,
            lambda g: g >> "a",
            lambda g: g >> g,
            lambda g: g >> 1j,
            lambda g: g * "2",
        ],
        ids=[
            "env_times_env",
            "add_string",
            "radd_string",
            "shift_string",
            "shift_env",
            "shift_cx",
            "mul_str",
        ],
    )
    def test_wrong_operand_types(self, op):
        with pytest.raises(TypeError):
            op(ox.Gaussian(T0, W, 1.0))

    def test_in_place_add_of_a_number(self):
        g = ox.Gaussian(T0, W, 1.0)
        with pytest.raises(TypeError):
            g += 1.0
        s = g + g
        with pytest.raises(TypeError):
            s += 0.0
        assert repr(s) == "EnvSum(Gaussian, Gaussian)"

    @pytest.mark.parametrize(
        "op",
        [
            lambda g: g + None,
            lambda g: None + g,
            lambda g: g * None,
            lambda g: g >> None,
            lambda g: g.__iadd__(None),
            lambda g: (g + g).__iadd__(None),
            lambda g: (g + g) + None,
        ],
        ids=["add", "radd", "mul", "shift", "iadd_leaf", "iadd_sum", "add_to_sum"],
    )
    def test_none_operand(self, op):
        with pytest.raises(TypeError):
            op(ox.Gaussian(T0, W, 1.0))

    @pytest.mark.parametrize("name", ["EnvShift", "RealEnvProd", "COMPLEXEnvProd", "EnvSum"])
    def test_composites_have_no_constructor(self, name):
        with pytest.raises(TypeError, match=f"^ondulix.{name}: No constructor defined!$"):
            getattr(ox, name)()

    @pytest.mark.parametrize("name", ["EnvShift", "RealEnvProd", "COMPLEXEnvProd", "EnvSum"])
    def test_composite_classes(self, name):
        cls = getattr(ox, name)
        assert issubclass(cls, ox.AbstractEnvelope)
        assert not issubclass(cls, ox.Envelope)
