#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "../envelopes/core/types.h"
#include "../envelopes/shapes/custom.h"
#include "classes.h"
#include "leaf_binding.h"

namespace ondulix::bind {

namespace {

// A NumPy array viewing the vector without copying; its base is a capsule
// owning one shared reference to the vector.
template <class T>
py::array_t<T> vec_sp_to_array(const WavePtr<T>& vec) {
  using Holder = WavePtr<T>;
  auto holder = std::make_unique<Holder>(vec);
  py::capsule base(holder.get(), [](void* p) { std::unique_ptr<Holder>(static_cast<Holder*>(p)); });
  holder.release();  // the capsule owns it now
  return py::array_t<T>({static_cast<py::ssize_t>(vec->size())}, {sizeof(T)}, vec->data(), base);
}

// Copies the array, cast to Inter, into a new vector of Stored samples.
template <class Stored, class Inter>
std::shared_ptr<Custom> custom_from(double start, double dt, const py::array& data) {
  // When NumPy can't convert the data, ensure() returns an empty object instead of throwing, hence
  // the test that follows. An array already of type Inter comes back as it is, strides included.
  // The object is declared before the release guard, so it is destroyed after it, with the lock
  // held again.
  const auto cast = py::array_t<Inter, py::array::forcecast>::ensure(data);
  if (!cast) throw std::runtime_error("Custom envelope data must be a numeric 1-D array.");
  // A slice such as a[::2] of matching type still has gaps between its samples, while the copies
  // below read src[0] to src[n - 1] as neighbours.
  require_contiguous(cast);
  const auto n = static_cast<std::size_t>(cast.size());
  const Inter* src = cast.data();
  // The copy and the digest touch no Python object; `cast` keeps the
  // samples alive meanwhile.
  const ReleaseIf released(n >= kReleaseSamples);
  auto samples = std::make_shared<Wave<Stored>>(n);
  if constexpr (std::is_same_v<Stored, Inter>) {
    std::copy(src, src + n, samples->begin());
  } else if constexpr (std::is_same_v<Stored, float>) {
    // Each sample is rounded to single precision, so a double 0.1 is stored as about 0.100000001.
    for (std::size_t i = 0; i < n; ++i) (*samples)[i] = static_cast<float>(src[i]);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      (*samples)[i] = cfloat(static_cast<float>(src[i].real()), static_cast<float>(src[i].imag()));
    }
  }
  return std::make_shared<Custom>(start, dt, std::move(samples));
}

// The checks in their order, then the data type decides the conversion.
std::shared_ptr<Custom> make_custom(const RealOnly<double, Named<"Custom start">>& start_arg,
                                    const RealOnly<double, Named<"Custom dt">>& dt_arg,
                                    const py::array& data) {
  const double start = start_arg.value;
  const double dt = dt_arg.value;
  if (data.ndim() != 1) throw std::runtime_error("Custom envelope data must be a 1-D array.");
  if (data.size() == 0) throw std::runtime_error("Custom envelope data must not be empty.");
  if (!(dt > 0) || !std::isfinite(dt)) {
    throw std::runtime_error("Custom envelope dt must be positive.");
  }
  using cdouble = std::complex<double>;
  const py::dtype type = data.dtype();
  const char kind = type.kind();
  if (type.equal(py::dtype::of<float>())) return custom_from<float, float>(start, dt, data);
  if (type.equal(py::dtype::of<double>())) return custom_from<float, double>(start, dt, data);
  if (kind == 'f') return custom_from<float, double>(start, dt, data);
  if (type.equal(py::dtype::of<cfloat>())) return custom_from<cfloat, cfloat>(start, dt, data);
  if (type.equal(py::dtype::of<cdouble>())) return custom_from<cfloat, cdouble>(start, dt, data);
  if (kind == 'b' || kind == 'i' || kind == 'u') {
    return custom_from<float, double>(start, dt, data);
  }
  if (kind == 'c') return custom_from<cfloat, cdouble>(start, dt, data);
  throw std::runtime_error("Custom envelope data must be a numeric 1-D array.");
}

// The samples a Custom was built from, as a read-only view that keeps them alive.
std::variant<py::array_t<float>, py::array_t<cfloat>> custom_data(
    const std::shared_ptr<Custom>& self) {
  // The by-value parameter is another handle to the same NumPy array, so clearing the flag acts on
  // the array returned. A write through it would change samples whose digest was already taken.
  auto read_only = [](py::array array) {
    array.attr("setflags")(py::arg("write") = false);
    return array;
  };
  // A set complex_data pointer marks a complex envelope; otherwise the samples are read from
  // real_data.
  if (self->complex_data) {
    return py::array_t<cfloat>(read_only(vec_sp_to_array(self->complex_data)));
  }
  return py::array_t<float>(read_only(vec_sp_to_array(self->real_data)));
}

// `start` is the method of every envelope; the argument of that name reads
// back as t_start.
void register_custom(py::module_& m) {
  Registration<Custom, Envelope> custom(
      m, "Custom", "Custom envelope from arbitrary waveform data.", py::init(&make_custom),
      "Custom envelope from arbitrary waveform.\nParameters:\nstart is the start time, dt is "
      "the sample interval of the input data, and data is a 1-D numeric array "
      "(float32/float64/complex64/complex128 and other integer or boolean dtypes are accepted "
      "via promotion).",
      py::arg("start"), py::arg("dt"), py::arg("data"));
  custom
      .stored("t_start", &Custom::t_start,
              "The constructor's start argument, the time of the first sample (also what "
              "start() returns).")
      .stored("dt", &Custom::dt);
  custom.cls().def_property_readonly(
      "data", &custom_data, "The samples as stored (float32 or complex64), a read-only view.");
  custom.finish();
}

// A leaf with a field list registers from it, with the docstrings beside its
// class, in its own source (leaf_binding.h).
template <EnvType Kind>
void register_leaf_kind(py::module_& m) {
  if constexpr (Kind == EnvType::Custom) {
    register_custom(m);
  } else {
    leaf_binding(KindTag<Kind>{}).register_class(m);
  }
}

}  // namespace

void register_shapes(py::module_& m) {
  // Every leaf, in the kind table's order.
#define ONDULIX_REGISTER_leaf(kind) register_leaf_kind<EnvType::kind>(m);
#define ONDULIX_REGISTER_carrier(kind)
#define ONDULIX_REGISTER_composite(kind)
#define ONDULIX_REGISTER(kind, tag, role, samples) ONDULIX_REGISTER_##role(kind)
  ONDULIX_ENV_KINDS(ONDULIX_REGISTER)
#undef ONDULIX_REGISTER
#undef ONDULIX_REGISTER_composite
#undef ONDULIX_REGISTER_carrier
#undef ONDULIX_REGISTER_leaf
}

}  // namespace ondulix::bind
