#include <span>
#include <stdexcept>
#include <vector>

#include "../envelopes/algebra/mix.h"
#include "../envelopes/batch/align.h"
#include "../envelopes/batch/split.h"
#include "bind.h"

namespace ondulix::bind {

namespace {

template <class T>
using Array = py::array_t<T, py::array::forcecast>;

// What an array argument holds: real numbers; real numbers, complex ones
// being left whole to another form of the call; or either.
enum class Elements { real, real_here, real_or_complex };

// An array argument checked before NumPy's forced cast can take it as
// something else: None, complex numbers where real ones are wanted, dates,
// objects and strings are refused with a TypeError naming the argument, and a
// strided array of any element type is refused like a strided one of the
// target type.
template <class T, Literal Name, Elements E>
struct ArrayRule {
  static constexpr auto name = signature_of<Array<T>>;

  static bool load(py::handle src, bool convert, Array<T>& value) {
    auto source = py::reinterpret_borrow<py::object>(src);
    // Without conversion only an array of exactly the element type is taken,
    // as it is; the checks below belong to the converting pass.
    if (convert) {
      const std::string arg = Name.chars;
      if (src.is_none()) throw py::type_error(arg + " must be an array of numbers, not None.");
      if (!py::isinstance<py::array>(src)) {
        try {
          source = py::module_::import("numpy").attr("asarray")(src);
        } catch (const py::error_already_set&) {
          return false;  // not array-like: no form takes it
        }
      }
      if (E == Elements::real_here && is_complex_dtype(source)) return false;
      const py::object dtype = source.attr("dtype");
      const std::string kind = py::str(dtype.attr("kind"));
      const std::string kinds = E == Elements::real_or_complex ? "biufc" : "biuf";
      if (kind.size() != 1 || kinds.find(kind[0]) == std::string::npos) {
        throw py::type_error(arg + " must hold " +
                             (E == Elements::real ? "real numbers" : "real or complex numbers") +
                             ", not an array of " + std::string(py::str(dtype.attr("name"))) + ".");
      }
      if (py::isinstance<py::array>(src))
        require_contiguous(py::reinterpret_borrow<py::array>(src));
    }
    return load_as(source, convert, value);
  }
};
template <class T, Literal Name, Elements E = Elements::real>
using CheckedArray = Checked<Array<T>, ArrayRule<T, Name, E>>;

using Times = CheckedArray<double, "align dt">;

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

// The form of align that takes amplitudes of type T.
template <class T, Elements E>
void def_align(Functions& m, const char* doc) {
  m.def(
      "align",
      [](const EnvPtr& env, const Times& dt, const CheckedArray<T, "align amp", E>& amp) {
        require_contiguous(dt.value);
        require_contiguous(amp.value);
        const auto times = flat_view(dt.value);
        const auto amps = flat_view(amp.value);
        // The views read the caller's arrays, which the call keeps alive.
        const ReleaseIf released(times.size() >= kReleaseFrom);
        return align<T>(env, times, amps);
      },
      py::arg("env").none(false), py::arg("dt"), py::arg("amp"), doc);
}

py::list py_split(const EnvPtr& env, const CheckedArray<double, "split starts">& starts,
                  const CheckedArray<double, "split ends">& ends) {
  require_contiguous(starts.value);
  require_contiguous(ends.value);
  auto lo = flat_copy(starts.value);
  auto hi = flat_copy(ends.value);
  ReleaseIf released(lo.size() >= kReleaseFrom || large_tree(env));
  const auto entries = split(env, lo, hi);
  released.reacquire();
  py::list out;
  for (const auto& e : *entries) out.append(py::cast(e));
  return out;
}

}  // namespace

void register_batch(Functions& m) {
  m.def(
      "align",
      [](const EnvPtr& env, const Times& dt) {
        require_contiguous(dt.value);
        const auto times = flat_view(dt.value);
        const ReleaseIf released(times.size() >= kReleaseFrom);
        return align(env, times);
      },
      py::arg("env").none(false), py::arg("dt"),
      "FAST aligning the envelope to the given time shifts.");
  def_align<float, Elements::real_here>(
      m, "FAST aligning the envelope to the given time shifts and real amplitudes.");
  def_align<cfloat, Elements::real_or_complex>(
      m, "FAST aligning the envelope to the given time shifts and complex amplitudes.");
  m.def("split", &py_split, py::arg("env").none(false), py::arg("starts"), py::arg("ends"),
        "Split env according to starts and ends.\nThe provided starts and ends must be pre-sorted "
        "and have the same length.");
  m.def(
      "mix",
      [](const EnvPtr& env, const RealOnly<double, Named<"mix df">>& df,
         const RealOnly<double, Named<"mix phase">>& phase,
         Flag<Named<"mix dynamical">> dynamical) {
        return mix(env, df.value, phase.value, dynamical.value);
      },
      py::arg("env").none(false), py::arg("df"), py::arg("phase"), py::arg("dynamical"),
      "FAST mixing the envelope by the given df and phase.\ndynamical=True means phase keeps 0 at "
      "t=0 (i.e. env * exp(i * (-2* pi * df * t + phase)).\ndynamical=False means phase keeps 0 "
      "at t=dt(env>>dt) (i.e. env * exp(i * (-2* pi * df * (t - dt) + phase)).");
}

}  // namespace ondulix::bind
