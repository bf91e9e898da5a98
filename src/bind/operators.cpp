#include <limits>

#include "bind.h"

namespace ondulix::bind {

namespace {

// A real number operand. pybind11's float caster, when converting, accepts
// any object with __float__, which for NumPy complex scalars drops the
// imaginary part (with a ComplexWarning); complex-typed objects are refused
// here so they reach the complex overload, or no overload at all. Text is
// refused naming the operand. An integer beyond a double's range overflows
// to an infinity of its sign, which each operator's own check answers as it
// answers a float that overflowed.
template <class T, class Tag>
struct RealRule {
  static constexpr auto name = signature_named("float");
  static bool load(py::handle src, bool convert, T& value) {
    if (PyComplex_Check(src.ptr()) || is_complex_dtype(src)) return false;
    if (convert) refuse_text(src, Tag::name(), "a number");
    if (load_as(src, convert, value)) return true;
    if (!convert || PyBool_Check(src.ptr()) || !PyIndex_Check(src.ptr())) return false;
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(src.ptr()));
    if (!index) {
      PyErr_Clear();
      return false;
    }
    const int sign = PyObject_RichCompareBool(index.ptr(), py::int_(0).ptr(), Py_LT);
    if (sign < 0) throw py::error_already_set();
    value = sign == 1 ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    return true;
  }
};
template <class T, Literal Name>
using Real = Checked<T, RealRule<T, Named<Name>>>;

[[noreturn]] void throw_divided_by_envelope() {
  throw py::value_error("Cannot divide a constant by an envelope");
}

}  // namespace

void register_operators(AbstractMethods& cls) {
  using Self = const AbstractEnvelope&;
  cls.def("__add__", [](Self self, Real<double, "The constant"> k) { return self + k.value; });
  cls.def("__add__", [](Self self, const EnvPtr& other) { return self + require_env(other); });
  cls.def("__radd__", [](Self self, Real<double, "The constant"> k) { return self + k.value; });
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
  cls.def("__sub__", [](Self self, Real<double, "The constant"> k) { return self - k.value; });
  cls.def("__sub__", [](Self self, const EnvPtr& other) { return self - require_env(other); });
  cls.def("__rsub__",
          [](Self self, Real<double, "The constant"> k) { return k.value - self.self(); });
  cls.def("__isub__",
          [](AbstractEnvelope& self, const EnvPtr& other) { return self -= require_env(other); });
  // The divisor stays in double precision until its inverse is taken.
  cls.def("__truediv__",
          [](Self self, Real<double, "EnvProd divisor"> k) { return self / k.value; });
  cls.def("__truediv__", [](Self self, std::complex<double> k) { return self / k; });
  // A number over an envelope has no envelope to build: refused as a
  // non-zero constant added to one is.
  cls.def("__rtruediv__",
          [](Self, Real<double, "The constant">) -> EnvPtr { throw_divided_by_envelope(); });
  cls.def("__rtruediv__",
          [](Self, std::complex<double>) -> EnvPtr { throw_divided_by_envelope(); });
}

}  // namespace ondulix::bind
