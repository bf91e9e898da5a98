#include "bind.h"

namespace ondulix::bind {

namespace {

// A real number operand. pybind11's float caster, when converting, accepts
// any object with __float__, which for NumPy complex scalars drops the
// imaginary part (with a ComplexWarning); complex-typed objects are refused
// here so they reach the complex overload, or no overload at all.
template <class T>
struct Real {
  T value;
};

}  // namespace

}  // namespace ondulix::bind

namespace pybind11::detail {

template <class T>
struct type_caster<ondulix::bind::Real<T>> {
  PYBIND11_TYPE_CASTER(ondulix::bind::Real<T>, const_name("float"));

  bool load(handle src, bool convert) {
    if (!src) return false;
    if (PyComplex_Check(src.ptr()) || is_complex_dtype(src)) return false;
    make_caster<T> inner;
    if (!inner.load(src, convert)) return false;
    value.value = cast_op<T>(inner);
    return true;
  }

  static handle cast(const ondulix::bind::Real<T>& src, return_value_policy policy, handle parent) {
    return make_caster<T>::cast(src.value, policy, parent);
  }

 private:
  // NumPy complex scalars (complex64 does not derive from Python's complex)
  // and complex arrays both carry a dtype of kind 'c'.
  static bool is_complex_dtype(handle src) {
    if (PyFloat_Check(src.ptr()) || PyLong_Check(src.ptr())) return false;
    if (!hasattr(src, "dtype")) return false;
    const object dtype = src.attr("dtype");
    if (!hasattr(dtype, "kind")) return false;
    const object kind = dtype.attr("kind");
    return kind.equal(str("c"));
  }
};

}  // namespace pybind11::detail

namespace ondulix::bind {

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
  cls.def("__rshift__", [](Self self, double dt) { return self >> dt; });
}

}  // namespace ondulix::bind
