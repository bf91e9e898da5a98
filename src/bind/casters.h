// The one place that reaches into pybind11's own workings (type casters, function records,
// instance layout), written against the pybind11 versions that pyproject.toml pins: a new
// pybind11 is tried here first. Every binding source gets it through bind.h; each includes the
// library headers it uses.
#pragma once

#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../envelopes/core/abstract_envelope.h"
#include "../envelopes/core/envelope.h"
#include "../envelopes/sampling/wave_cache.h"

namespace py = pybind11;

namespace ondulix::bind {

// Python can make an instance without its constructor (`Gaussian.__new__(Gaussian)`, as
// unpickling does before __setstate__); it holds no C++ object. Raises TypeError naming
// the class of `instance`.
[[noreturn]] void refuse_uninitialised(py::handle instance);

// The classes this module registers.
template <class T>
concept Bound = std::derived_from<T, AbstractEnvelope> || std::same_as<T, WaveCache>;

// An argument that a rule of its own takes or refuses before bound code runs:
// `Rule::load(src, convert, value)` converts `src` into the Inner value or
// returns false (no overload takes it) or throws (a TypeError naming it);
// `Rule::name` is its type in signatures. Bound code reads it as `.value`, and
// a returned one converts as its Inner value.
template <class Inner, class Rule>
struct Checked {
  Inner value;
};

// Converts `src` with pybind11's own caster of T, as an overload taking a T would.
template <class T>
bool load_as(py::handle src, bool convert, T& value) {
  py::detail::make_caster<T> inner;
  if (!inner.load(src, convert)) return false;
  value = py::detail::cast_op<T&&>(std::move(inner));
  return true;
}

// How signatures spell the type T, or a name of one's own.
template <class T>
inline constexpr auto signature_of = py::detail::make_caster<T>::name;
template <std::size_t N>
constexpr auto signature_named(const char (&text)[N]) {
  return py::detail::const_name(text);
}

// Whether `instance` holds its C++ value (it was constructed, not only made by __new__).
inline bool holds_value(py::handle instance) {
  if (py::detail::get_type_info(Py_TYPE(instance.ptr())) == nullptr) return false;
  for (const auto& v_h :
       py::detail::values_and_holders(reinterpret_cast<py::detail::instance*>(instance.ptr()))) {
    if (!v_h.holder_constructed()) return false;
  }
  return true;
}

// The function object behind a module attribute or a class's method, or null.
inline PyCFunctionObject* function_of(py::handle attr) {
  PyObject* f = attr.ptr();
  if (PyInstanceMethod_Check(f)) f = PyInstanceMethod_GET_FUNCTION(f);
  return PyCFunction_Check(f) ? reinterpret_cast<PyCFunctionObject*>(f) : nullptr;
}

// The signatures of a bound function's overloads in their order, as pybind11
// prints them: "(a: int) -> None".
inline std::vector<std::string> overload_signatures(py::handle function) {
  std::vector<std::string> out;
  PyCFunctionObject* f = function_of(function);
  if (f == nullptr) return out;
  for (const auto* rec = py::detail::function_record_ptr_from_PyObject(f->m_self); rec != nullptr;
       rec = rec->next) {
    out.emplace_back(rec->signature);
  }
  return out;
}

// The docstring of a bound function, or null.
inline const char* docstring_of(py::handle function) {
  PyCFunctionObject* f = function_of(function);
  return f ? PYBIND11_PYCFUNCTION_GET_DOC(f) : nullptr;
}

// Gives a bound function the docstring `doc` (null: none), as pybind11 sets it.
inline void set_docstring(py::handle function, const char* doc) {
  PyCFunctionObject* f = function_of(function);
  if (f == nullptr) return;
  std::free(const_cast<char*>(PYBIND11_PYCFUNCTION_GET_DOC(f)));
  PYBIND11_PYCFUNCTION_SET_DOC(f, doc ? strdup(doc) : nullptr);
}

// pybind11 takes any function named __init__ or __setstate__ for a constructor, and
// a constructor called on an instance that holds a value returns None at once. A
// method built on `function` instead always runs, whatever instance it is called on.
inline void run_on_any_instance(py::handle function) {
  PyCFunctionObject* f = function_of(function);
  if (f == nullptr) return;
  py::detail::function_record_ptr_from_PyObject(f->m_self)->is_constructor = false;
}

// Signatures (and so the stub) spell T, a py::object subclass, as `text`, e.g.
// "typing.Any". At namespace scope, outside any namespace.
#define ONDULIX_SIGNATURE_NAME(T, text)                              \
  template <>                                                        \
  struct pybind11::detail::handle_type_name<T> {                     \
    static constexpr auto name = pybind11::detail::const_name(text); \
  }

// Loads only in the converting pass, so the overload it opens never takes a
// call that another overload would convert.
struct ConvertingPass {
  py::object value;
};

}  // namespace ondulix::bind

namespace pybind11::detail {

// Every argument of a registered class, `self` included, by reference, pointer or shared
// reference, is converted by these casters: an instance without a value is refused
// before any bound code runs, instead of reaching it as a pointer to nothing.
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

template <class Inner, class Rule>
struct type_caster<ondulix::bind::Checked<Inner, Rule>> {
  using Value = ondulix::bind::Checked<Inner, Rule>;
  PYBIND11_TYPE_CASTER(Value, Rule::name);

  bool load(handle src, bool convert) { return src && Rule::load(src, convert, value.value); }

  static handle cast(const Value& src, return_value_policy policy, handle parent) {
    return make_caster<Inner>::cast(src.value, policy, parent);
  }
};

template <>
struct type_caster<ondulix::bind::ConvertingPass> {
  PYBIND11_TYPE_CASTER(ondulix::bind::ConvertingPass, const_name("object"));

  bool load(handle src, bool convert) {
    if (!convert || !src) return false;
    value.value = reinterpret_borrow<object>(src);
    return true;
  }

  static handle cast(const ondulix::bind::ConvertingPass& src, return_value_policy, handle) {
    return src.value.inc_ref();
  }
};

}  // namespace pybind11::detail
