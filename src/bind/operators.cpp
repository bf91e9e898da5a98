#include "bind.h"

namespace ondulix::bind {

namespace {

// A real number operand. pybind11's float caster, when converting, accepts
// any object with __float__, which for NumPy complex scalars drops the
// imaginary part (with a ComplexWarning); complex-typed objects are refused
// here so they reach the complex overload, or no overload at all.
template <class T>
struct RealRule {
  static constexpr auto name = py::detail::const_name("float");
  static bool load(py::handle src, bool convert, T& value) {
    if (PyComplex_Check(src.ptr()) || is_complex_dtype(src)) return false;
    py::detail::make_caster<T> inner;
    if (!inner.load(src, convert)) return false;
    value = py::detail::cast_op<T>(inner);
    return true;
  }
};
template <class T>
using Real = Checked<T, RealRule<T>>;

}  // namespace

void register_operators(AbstractClass& cls) {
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
  cls.def("__rshift__",
          [](Self self, const RealOnly<double, Named<"EnvShift dt">>& dt) { return self >> dt.value; });
}

}  // namespace ondulix::bind
