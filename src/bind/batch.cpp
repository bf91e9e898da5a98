#include <span>
#include <stdexcept>
#include <vector>

#include "bind.h"

namespace ondulix::bind {

namespace {

template <class T>
using Array = py::array_t<T, py::array::forcecast>;

// The amplitudes of the real form of align. Complex-typed input (a complex
// array or scalar, a list holding complex numbers) is refused in both passes,
// so it reaches the complex form whole instead of being cast to float32 with
// its imaginary parts dropped.
struct RealAmp {
  Array<float> array;
};

}  // namespace

}  // namespace ondulix::bind

namespace pybind11::detail {

template <>
struct type_caster<ondulix::bind::RealAmp> {
  using ArrayCaster = make_caster<ondulix::bind::Array<float>>;
  PYBIND11_TYPE_CASTER(ondulix::bind::RealAmp, ArrayCaster::name);

  bool load(handle src, bool convert) {
    if (!src || holds_complex(src)) return false;
    ArrayCaster inner;
    if (!inner.load(src, convert)) return false;
    value.array = cast_op<ondulix::bind::Array<float>&&>(std::move(inner));
    return true;
  }

  static handle cast(const ondulix::bind::RealAmp& src, return_value_policy policy, handle parent) {
    return ArrayCaster::cast(src.array, policy, parent);
  }

 private:
  static bool has_complex_dtype(handle obj) {
    if (!hasattr(obj, "dtype")) return false;
    const object dtype = obj.attr("dtype");
    if (!hasattr(dtype, "kind")) return false;
    const object kind = dtype.attr("kind");
    return kind.equal(str("c"));
  }

  static bool holds_complex(handle src) {
    if (PyComplex_Check(src.ptr())) return true;
    if (PyFloat_Check(src.ptr()) || PyLong_Check(src.ptr())) return false;
    // Arrays and NumPy scalars carry their element type.
    if (isinstance<array>(src) || hasattr(src, "dtype")) return has_complex_dtype(src);
    // Anything else (lists, nested sequences) is typed as NumPy would type it.
    try {
      return has_complex_dtype(module_::import("numpy").attr("asarray")(src));
    } catch (const error_already_set&) {
      return false;  // not array-like: the array conversion refuses it too
    }
  }
};

}  // namespace pybind11::detail

namespace ondulix::bind {

namespace {

constexpr const char* kNotContiguous =
    "NDArray must be c contiguous. Warp the NDArray with np.ascontiguousarray";

template <class T>
void require_contiguous(const Array<T>& a) {
  if (!(a.flags() & py::array::c_style)) throw std::runtime_error(kNotContiguous);
}

// The elements in memory order: any number of dimensions is taken flat and a
// zero-dimensional array is one element.
template <class T>
std::vector<T> flat_copy(const Array<T>& a) {
  const T* data = a.data();
  return std::vector<T>(data, data + a.size());
}

// The same elements read in place, for calls that only read them.
template <class T>
std::span<const T> flat_view(const Array<T>& a) {
  return {a.data(), static_cast<std::size_t>(a.size())};
}

template <class T>
EnvPtr py_align(const EnvPtr& env, const Array<double>& dt, const Array<T>& amp) {
  require_contiguous(dt);
  require_contiguous(amp);
  return align<T>(env, flat_view(dt), flat_view(amp));
}

py::list py_split(const EnvPtr& env, const Array<double>& starts, const Array<double>& ends) {
  require_contiguous(starts);
  require_contiguous(ends);
  const auto entries = split(env, flat_copy(starts), flat_copy(ends));
  py::list out;
  for (const auto& e : *entries) out.append(py::cast(e));
  return out;
}

}  // namespace

void register_batch(py::module_& m) {
  m.def(
      "align",
      [](const EnvPtr& env, const Array<double>& dt) {
        require_contiguous(dt);
        return align(env, flat_view(dt));
      },
      py::arg("env").none(false), py::arg("dt"),
      "FAST aligning the envelope to the given time shifts.");
  m.def(
      "align",
      [](const EnvPtr& env, const Array<double>& dt, const RealAmp& amp) {
        return py_align<float>(env, dt, amp.array);
      },
      py::arg("env").none(false), py::arg("dt"), py::arg("amp"),
      "FAST aligning the envelope to the given time shifts and real amplitudes.");
  m.def("align", &py_align<cfloat>, py::arg("env").none(false), py::arg("dt"), py::arg("amp"),
        "FAST aligning the envelope to the given time shifts and complex amplitudes.");
  m.def("split", &py_split, py::arg("env").none(false), py::arg("starts"), py::arg("ends"),
        "Split env according to starts and ends.\nThe provided starts and ends must be pre-sorted "
        "and have the same length.");
  m.def(
      "mix",
      [](const EnvPtr& env, double df, double phase, bool dynamical) {
        return mix(env, df, phase, dynamical);
      },
      py::arg("env").none(false), py::arg("df"), py::arg("phase"), py::arg("dynamical"),
      "FAST mixing the envelope by the given df and phase.\ndynamical=True means phase keeps 0 at "
      "t=0 (i.e. env * exp(i * (-2* pi * df * t + phase)).\ndynamical=False means phase keeps 0 "
      "at t=dt(env>>dt) (i.e. env * exp(i * (-2* pi * df * (t - dt) + phase)).");
}

}  // namespace ondulix::bind
