#include <limits>

#include "../envelopes/algebra/shift_prod.h"
#include "bind.h"

namespace ondulix::bind {

namespace {

// A real number operand. pybind11's float caster, when converting, accepts
// any object with __float__, which for NumPy complex scalars drops the
// imaginary part (with a ComplexWarning); complex-typed objects are refused
// here so they reach the complex overload, or no overload at all. Text, and
// an integer beyond a double's range, are refused naming the operand; a
// constant that counts only as zero or not (`kOnlyNonZero`) takes such an
// integer as the infinity of its sign, which the operator refuses as it
// refuses every other constant but 0.
template <class T, class Tag, bool kOnlyNonZero>
struct RealRule {
  static constexpr auto name = signature_named("float");
  static bool load(py::handle src, bool convert, T& value) {
    if (PyComplex_Check(src.ptr()) || is_complex_dtype(src)) return false;
    if (convert) refuse_text(src, Tag::name(), "a number");
    if (load_as(src, convert, value)) return true;
    if (!convert) return false;
    if constexpr (!kOnlyNonZero) {
      refuse_real(src, Tag::name());
    } else if (!PyBool_Check(src.ptr()) && PyIndex_Check(src.ptr())) {
      const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(src.ptr()));
      if (!index) {
        PyErr_Clear();
        return false;
      }
      const int negative = PyObject_RichCompareBool(index.ptr(), py::int_(0).ptr(), Py_LT);
      if (negative < 0) throw py::error_already_set();
      value =
          negative == 1 ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
      return true;
    }
    return false;
  }
};
template <class T, Literal Name>
using Real = Checked<T, RealRule<T, Named<Name>, false>>;
using Constant = Checked<double, RealRule<double, Named<"The constant">, true>>;

[[noreturn]] void throw_divided_by_envelope() {
  throw py::value_error("Cannot divide a constant by an envelope");
}

}  // namespace

void register_operators(AbstractMethods& cls) {
  using Self = const AbstractEnvelope&;
  cls.def("__add__", [](Self self, Constant k) { return self + k.value; });
  cls.def("__add__", [](Self self, const EnvPtr& other) { return self + require_env(other); });
  cls.def("__radd__", [](Self self, Constant k) { return self + k.value; });
  cls.def("__radd__", [](Self self, const EnvPtr& other) { return self + require_env(other); });
  cls.def("__iadd__",
          [](AbstractEnvelope& self, const EnvPtr& other) { return self += require_env(other); });
  cls.def("__mul__", [](Self self, Real<float, "EnvProd factor"> a) { return self * a.value; });
  cls.def("__mul__", [](Self self, cfloat z) { return self * z; });
  cls.def("__rmul__", [](Self self, Real<float, "EnvProd factor"> a) { return self * a.value; });
  cls.def("__rmul__", [](Self self, cfloat z) { return self * z; });
  cls.def("__rshift__", [](Self self, const RealOnly<double, Named<"EnvShift dt">>& dt) {
    return self >> dt.value;
  });
  cls.def("__neg__", [](Self self) { return -self; });
  cls.def("__sub__", [](Self self, Constant k) { return self - k.value; });
  cls.def("__sub__", [](Self self, const EnvPtr& other) { return self - require_env(other); });
  cls.def("__rsub__", [](Self self, Constant k) { return k.value - self.self(); });
  cls.def("__isub__",
          [](AbstractEnvelope& self, const EnvPtr& other) { return self -= require_env(other); });
  // The divisor stays in double precision until its inverse is taken.
  cls.def("__truediv__",
          [](Self self, Real<double, "EnvProd divisor"> k) { return self / k.value; });
  cls.def("__truediv__", [](Self self, std::complex<double> k) { return self / k; });
  // A number over an envelope has no envelope to build: refused as a
  // non-zero constant added to one is.
  cls.def("__rtruediv__", [](Self, Constant) -> EnvPtr { throw_divided_by_envelope(); });
  cls.def("__rtruediv__",
          [](Self, std::complex<double>) -> EnvPtr { throw_divided_by_envelope(); });
}

}  // namespace ondulix::bind
