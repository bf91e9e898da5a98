#include "bind.h"

namespace ondulix::bind {

namespace {

// A real number operand. pybind11's float caster, when converting, accepts
// any object with __float__, which for NumPy complex scalars drops the
// imaginary part (with a ComplexWarning); complex-typed objects are refused
// here so they reach the complex overload, or no overload at all.
template <class T>
struct RealRule {
  static constexpr auto name = signature_named("float");
  static bool load(py::handle src, bool convert, T& value) {
    if (PyComplex_Check(src.ptr()) || is_complex_dtype(src)) return false;
    return load_as(src, convert, value);
  }
};
template <class T>
using Real = Checked<T, RealRule<T>>;

[[noreturn]] void throw_divided_by_envelope() {
  throw py::value_error("Cannot divide a constant by an envelope");
}

}  // namespace

void register_operators(AbstractMethods& cls) {
  using Self = const AbstractEnvelope&;
  cls.def("__add__", [](Self self, Real<double> k) { return self + k.value; });
  cls.def("__add__", [](Self self, const EnvPtr& other) { return self + require_env(other); });
  cls.def("__radd__", [](Self self, Real<double> k) { return self + k.value; });
  cls.def("__radd__", [](Self self, const EnvPtr& other) { return self + require_env(other); });
  cls.def("__iadd__",
          [](AbstractEnvelope& self, const EnvPtr& other) { return self += require_env(other); });
  cls.def("__mul__", [](Self self, Real<float> a) { return self * a.value; });
  cls.def("__mul__", [](Self self, cfloat z) { return self * z; });
  cls.def("__rmul__", [](Self self, Real<float> a) { return self * a.value; });
  cls.def("__rmul__", [](Self self, cfloat z) { return self * z; });
  cls.def("__rshift__", [](Self self, const RealOnly<double, Named<"EnvShift dt">>& dt) {
    return self >> dt.value;
  });
  cls.def("__neg__", [](Self self) { return -self; });
  cls.def("__sub__", [](Self self, Real<double> k) { return self - k.value; });
  cls.def("__sub__", [](Self self, const EnvPtr& other) { return self - require_env(other); });
  cls.def("__rsub__", [](Self self, Real<double> k) { return k.value - self.self(); });
  cls.def("__isub__",
          [](AbstractEnvelope& self, const EnvPtr& other) { return self -= require_env(other); });
  // The divisor stays in double precision until its inverse is taken.
  cls.def("__truediv__", [](Self self, Real<double> k) { return self / k.value; });
  cls.def("__truediv__", [](Self self, std::complex<double> k) { return self / k; });
  // A number over an envelope has no envelope to build: refused as a
  // non-zero constant added to one is.
  cls.def("__rtruediv__", [](Self, Real<double>) -> EnvPtr { throw_divided_by_envelope(); });
  cls.def("__rtruediv__",
          [](Self, std::complex<double>) -> EnvPtr { throw_divided_by_envelope(); });
}

}  // namespace ondulix::bind
