#include <span>
#include <stdexcept>
#include <vector>

#include "bind.h"

namespace ondulix::bind {

namespace {

template <class T>
using Array = py::array_t<T, py::array::forcecast>;

constexpr const char* kNotContiguous =
    "NDArray must be c contiguous. Warp the NDArray with np.ascontiguousarray";

// An array argument checked before NumPy's forced cast can take it as
// something else: None, complex numbers where real ones are wanted, dates,
// objects and strings are refused with a TypeError naming the argument, and a
// strided array of any element type is refused like a strided one of the
// target type. `Tag` names the argument and the element kinds it takes.
template <class T, class Tag>
struct CheckedArray {
  Array<T> array;
};

struct AlignDt {
  static constexpr const char* name = "align dt";
  static constexpr const char* kinds = "biuf";
  static constexpr bool complex_elsewhere = false;
};
// Complex amplitudes are left to the complex form, whole.
struct AlignRealAmp {
  static constexpr const char* name = "align amp";
  static constexpr const char* kinds = "biuf";
  static constexpr bool complex_elsewhere = true;
};
struct AlignComplexAmp {
  static constexpr const char* name = "align amp";
  static constexpr const char* kinds = "biufc";
  static constexpr bool complex_elsewhere = false;
};
struct SplitStarts {
  static constexpr const char* name = "split starts";
  static constexpr const char* kinds = "biuf";
  static constexpr bool complex_elsewhere = false;
};
struct SplitEnds {
  static constexpr const char* name = "split ends";
  static constexpr const char* kinds = "biuf";
  static constexpr bool complex_elsewhere = false;
};

}  // namespace

}  // namespace ondulix::bind

namespace pybind11::detail {

template <class T, class Tag>
struct type_caster<ondulix::bind::CheckedArray<T, Tag>> {
  using ArrayCaster = make_caster<ondulix::bind::Array<T>>;
  using Value = ondulix::bind::CheckedArray<T, Tag>;
  PYBIND11_TYPE_CASTER(Value, ArrayCaster::name);

  bool load(handle src, bool convert) {
    if (!src) return false;
    object source = reinterpret_borrow<object>(src);
    // Without conversion only an array of exactly the element type is taken,
    // as it is; the checks below belong to the converting pass.
    if (convert) {
      if (src.is_none()) {
        throw type_error(std::string(Tag::name) + " must be an array of numbers, not None.");
      }
      if (!isinstance<array>(src)) {
        try {
          source = module_::import("numpy").attr("asarray")(src);
        } catch (const error_already_set&) {
          return false;  // not array-like: no form takes it
        }
      }
      const object dtype = source.attr("dtype");
      const std::string kind = str(dtype.attr("kind"));
      if (kind == "c" && Tag::complex_elsewhere) return false;
      if (kind.size() != 1 || std::string(Tag::kinds).find(kind[0]) == std::string::npos) {
        throw type_error(
            std::string(Tag::name) + " must hold " +
            (std::string(Tag::kinds).find('c') == std::string::npos && !Tag::complex_elsewhere
                 ? "real numbers"
                 : "real or complex numbers") +
            ", not an array of " + std::string(str(dtype.attr("name"))) + ".");
      }
      if (isinstance<array>(src) && !(reinterpret_borrow<array>(src).flags() & array::c_style)) {
        throw std::runtime_error(ondulix::bind::kNotContiguous);
      }
    }
    ArrayCaster inner;
    if (!inner.load(source, convert)) return false;
    value.array = cast_op<ondulix::bind::Array<T>&&>(std::move(inner));
    return true;
  }

  static handle cast(const ondulix::bind::CheckedArray<T, Tag>& src, return_value_policy policy,
                     handle parent) {
    return ArrayCaster::cast(src.array, policy, parent);
  }
};

}  // namespace pybind11::detail

namespace ondulix::bind {

namespace {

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
  const auto times = flat_view(dt);
  const auto amps = flat_view(amp);
  // The views read the caller's arrays, which the call keeps alive.
  const ReleaseIf released(times.size() >= kReleaseFrom);
  return align<T>(env, times, amps);
}

py::list py_split(const EnvPtr& env, const CheckedArray<double, SplitStarts>& starts,
                  const CheckedArray<double, SplitEnds>& ends) {
  require_contiguous(starts.array);
  require_contiguous(ends.array);
  auto lo = flat_copy(starts.array);
  auto hi = flat_copy(ends.array);
  ReleaseIf released(lo.size() >= kReleaseFrom || large_tree(env));
  const auto entries = split(env, lo, hi);
  released.reacquire();
  py::list out;
  for (const auto& e : *entries) out.append(py::cast(e));
  return out;
}

}  // namespace

void register_batch(py::module_& m) {
  m.def(
      "align",
      [](const EnvPtr& env, const CheckedArray<double, AlignDt>& dt) {
        require_contiguous(dt.array);
        const auto times = flat_view(dt.array);
        const ReleaseIf released(times.size() >= kReleaseFrom);
        return align(env, times);
      },
      py::arg("env").none(false), py::arg("dt"),
      "FAST aligning the envelope to the given time shifts.");
  m.def(
      "align",
      [](const EnvPtr& env, const CheckedArray<double, AlignDt>& dt,
         const CheckedArray<float, AlignRealAmp>& amp) {
        return py_align<float>(env, dt.array, amp.array);
      },
      py::arg("env").none(false), py::arg("dt"), py::arg("amp"),
      "FAST aligning the envelope to the given time shifts and real amplitudes.");
  m.def(
      "align",
      [](const EnvPtr& env, const CheckedArray<double, AlignDt>& dt,
         const CheckedArray<cfloat, AlignComplexAmp>& amp) {
        return py_align<cfloat>(env, dt.array, amp.array);
      },
      py::arg("env").none(false), py::arg("dt"), py::arg("amp"),
      "FAST aligning the envelope to the given time shifts and complex amplitudes.");
  m.def("split", &py_split, py::arg("env").none(false), py::arg("starts"), py::arg("ends"),
        "Split env according to starts and ends.\nThe provided starts and ends must be pre-sorted "
        "and have the same length.");
  m.def(
      "mix",
      [](const EnvPtr& env, double df, double phase, Flag<MixDynamical> dynamical) {
        return mix(env, df, phase, dynamical.value);
      },
      py::arg("env").none(false), py::arg("df"), py::arg("phase"), py::arg("dynamical"),
      "FAST mixing the envelope by the given df and phase.\ndynamical=True means phase keeps 0 at "
      "t=0 (i.e. env * exp(i * (-2* pi * df * t + phase)).\ndynamical=False means phase keeps 0 "
      "at t=dt(env>>dt) (i.e. env * exp(i * (-2* pi * df * (t - dt) + phase)).");
}

}  // namespace ondulix::bind
