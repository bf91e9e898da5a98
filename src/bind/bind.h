// Shared by every binding source; included first.
#pragma once

#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "../envelopes/envelopes.h"

namespace py = pybind11;

namespace ondulix::bind {

// Python can make an instance without its constructor (`Gaussian.__new__(Gaussian)`, as
// unpickling does before __setstate__); it holds no C++ object. Raises TypeError naming
// the class of `instance`.
[[noreturn]] void refuse_uninitialised(py::handle instance);

// The classes this module registers.
template <class T>
concept Bound = std::derived_from<T, AbstractEnvelope> || std::same_as<T, WaveCache>;

// The classes registered in `m`, in their order.
std::vector<py::object> registered_classes(const py::module_& m);

}  // namespace ondulix::bind

// Every argument of a registered class, `self` included, by reference, pointer or shared
// reference, is converted by these casters: an instance without a value is refused
// before any bound code runs, instead of reaching it as a pointer to nothing.
namespace pybind11::detail {

template <class Base>
class initialised_only : public Base {
 public:
  bool load(handle src, bool convert) {
    return this->template load_impl<initialised_only>(src, convert);
  }
  // An instance made by __new__ has no value yet; pybind11 would allocate raw
  // memory for it here and hand that on as the object.
  void load_value(value_and_holder&& v_h) {
    if (v_h.value_ptr() == nullptr)
      ondulix::bind::refuse_uninitialised(handle(reinterpret_cast<PyObject*>(v_h.inst)));
    Base::load_value(std::move(v_h));
  }
};

// pybind11 would turn None into a null pointer where a pointer is taken, as
// for the `self` of a bound member function; it is refused here instead.
template <class T>
requires ondulix::bind::Bound<T>
class type_caster<T> : public initialised_only<type_caster_base<T>> {
 public:
  bool load(handle src, bool convert) {
    return !src.is_none() && initialised_only<type_caster_base<T>>::load(src, convert);
  }
};

// None is no envelope either: an empty shared reference would reach bound
// code that dereferences it (property getters take the holder).
template <class T>
requires std::derived_from<T, ondulix::AbstractEnvelope>
class type_caster<std::shared_ptr<T>>
    : public initialised_only<copyable_holder_caster<T, std::shared_ptr<T>>> {
 public:
  bool load(handle src, bool convert) {
    using Base = initialised_only<copyable_holder_caster<T, std::shared_ptr<T>>>;
    return !src.is_none() && Base::load(src, convert);
  }
};

}  // namespace pybind11::detail

namespace ondulix::bind {

using AbstractClass = py::class_<AbstractEnvelope, std::shared_ptr<AbstractEnvelope>>;

// Registration, one function per concern, called in this order by module.cpp.
// WaveCache, AbstractEnvelope and its non-operator members, Envelope,
// decode_envelope.
AbstractClass register_core(py::module_& m);
// The arithmetic entries of AbstractEnvelope.
void register_operators(AbstractClass& cls);
// Every leaf class, each registered once and whole (classes.h).
void register_shapes(py::module_& m);
// The classes without a Python constructor, registered the same way.
void register_composites(py::module_& m);
// The pickling reduction of every class, serialization, deserialization.
void register_pickle(py::module_& m);
// Last: __init__ on a live object is refused and __setstate__ on a live
// envelope refuses a bad state, instead of either being ignored (wraps the
// complete overload set of every constructed or pickled class).
void guard_constructors(py::module_& m);
// align, split, mix.
void register_batch(py::module_& m);
// describe() of AbstractEnvelope.
void register_introspection(py::module_& m);
// Last: every function and method answers arguments that no overload takes
// with a short TypeError naming the supported signatures and the given types.
void register_short_type_errors(py::module_& m);

// A NumPy array viewing the vector without copying; its base is a capsule
// owning one shared reference to the vector.
template <class T>
py::array_t<T> vec_sp_to_array(const std::shared_ptr<std::vector<T>>& vec) {
  using Holder = std::shared_ptr<std::vector<T>>;
  auto holder = std::make_unique<Holder>(vec);
  py::capsule base(holder.get(), [](void* p) { std::unique_ptr<Holder>(static_cast<Holder*>(p)); });
  holder.release();  // the capsule owns it now
  return py::array_t<T>({static_cast<py::ssize_t>(vec->size())}, {sizeof(T)}, vec->data(), base);
}

// A NumPy array over samples the capsule at its base owns; nothing is copied.
template <class T>
py::array_t<T> samples_to_array(SampleBuffer<T> samples, std::size_t count) {
  py::capsule base(samples.get(), [](void* p) { SampleBuffer<T>(static_cast<T*>(p)); });
  T* data = samples.release();  // the capsule owns it now
  return py::array_t<T>({static_cast<py::ssize_t>(count)}, {sizeof(T)}, data, base);
}

// Releasing the interpreter lock costs a little: it pays from this many
// children, nodes, samples or bytes of native work on.
inline constexpr std::size_t kReleaseFrom = 64;
inline constexpr std::size_t kReleaseSamples = 16384;

// Holds the interpreter lock released for its lifetime when `large`. Only
// code that touches no Python object runs in that scope.
class ReleaseIf {
 public:
  explicit ReleaseIf(bool large) {
    if (large) released_.emplace();
  }
  void reacquire() { released_.reset(); }

 private:
  std::optional<py::gil_scoped_release> released_;
};

// A sum of at least kReleaseFrom children.
bool large_tree(const EnvPtr& env);
// Whether decoding `env` is large enough to release the lock for: a large
// tree, or a span of many samples. Never throws; an envelope it cannot
// measure counts as small.
bool worth_releasing(const EnvPtr& env, double resolution);

// An envelope argument that Python gave as None.
inline const EnvPtr& require_env(const EnvPtr& env) {
  if (!env) throw py::type_error("expected an envelope, got None");
  return env;
}

// An argument that a rule of its own takes or refuses before bound code runs:
// `Rule::load(src, convert, value)` converts `src` into the Inner value or
// returns false (no overload takes it) or throws (a TypeError naming it);
// `Rule::name` is its type in signatures. Bound code reads it as `.value`, and
// a returned one converts as its Inner value.
template <class Inner, class Rule>
struct Checked {
  Inner value;
};

// A string literal as a template argument.
template <std::size_t N>
struct Literal {
  constexpr Literal(const char (&text)[N]) { std::copy_n(text, N, chars); }
  char chars[N];
};

// An argument named in its errors by a literal, e.g. Named<"mix dynamical">.
template <Literal Text>
struct Named {
  static std::string name() { return Text.chars; }
};

// Whether `src` carries a NumPy dtype of kind 'c': complex arrays and NumPy
// complex scalars (complex64 does not derive from Python's complex).
bool is_complex_dtype(py::handle src);

// The native code reads an array's elements in memory order.
inline constexpr const char* kNotContiguous =
    "NDArray must be c contiguous. Warp the NDArray with np.ascontiguousarray";
inline void require_contiguous(const py::array& array) {
  if (!(array.flags() & py::array::c_style)) throw std::runtime_error(kNotContiguous);
}

// A bool argument that takes True, False, NumPy booleans and the integers 0
// and 1, never None or another object's truth value. `Tag::name()` names it.
template <class Tag>
struct FlagRule {
  static constexpr auto name = py::detail::const_name("bool");
  static bool load(py::handle src, bool convert, bool& value) {
    py::detail::make_caster<bool> strict;
    if (strict.load(src, false)) {  // True, False and NumPy booleans
      value = py::detail::cast_op<bool>(strict);
      return true;
    }
    if (!convert) return false;
    if (src.is_none()) throw py::type_error(Tag::name() + " must be a bool, not None.");
    if (PyLong_Check(src.ptr())) {
      const long long v = PyLong_AsLongLong(src.ptr());
      if (v == -1 && PyErr_Occurred()) PyErr_Clear();
      if (v == 0 || v == 1) {
        value = v == 1;
        return true;
      }
    }
    return false;
  }
};
template <class Tag>
using Flag = Checked<bool, FlagRule<Tag>>;

// Refuses a NumPy complex value where a real one is wanted, with a TypeError
// naming the argument: the conversion would take it by dropping its imaginary
// part, with only a warning. `array`: the argument is an array of numbers,
// given as an array or anything NumPy reads as one.
void refuse_complex(py::handle src, const std::string& name, bool array);

// A real argument, converted as Inner after refuse_complex. `Tag::name()`
// names it; its type in signatures is Inner's.
template <class Inner, class Tag>
struct RealOnlyRule {
  static constexpr auto name = py::detail::make_caster<Inner>::name;
  static bool load(py::handle src, bool convert, Inner& value) {
    if (convert) refuse_complex(src, Tag::name(), std::is_base_of_v<py::array, Inner>);
    py::detail::make_caster<Inner> inner;
    if (!inner.load(src, convert)) return false;
    value = py::detail::cast_op<Inner>(std::move(inner));
    return true;
  }
};
template <class Inner, class Tag>
using RealOnly = Checked<Inner, RealOnlyRule<Inner, Tag>>;

}  // namespace ondulix::bind

namespace pybind11::detail {

template <class Inner, class Rule>
struct type_caster<ondulix::bind::Checked<Inner, Rule>> {
  using Value = ondulix::bind::Checked<Inner, Rule>;
  PYBIND11_TYPE_CASTER(Value, Rule::name);

  bool load(handle src, bool convert) { return src && Rule::load(src, convert, value.value); }

  static handle cast(const Value& src, return_value_policy policy, handle parent) {
    return make_caster<Inner>::cast(src.value, policy, parent);
  }
};

}  // namespace pybind11::detail
