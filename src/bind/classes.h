// One registration per envelope class: the Python class, its docstrings, its
// pickling pair and its read-only properties. A leaf with a field
// list registers in one line with register_leaf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bind.h"

namespace ondulix::bind {

// The halves of every pickling pair: the state is the serialized bytes.
py::bytes py_serialization(const EnvPtr& env);

// Serialized bytes, taken as any object with the buffer protocol (bytes,
// bytearray, memoryview, PickleBuffer, mmap, a NumPy array; read_state checks
// its layout) and handed out as the bytes object it holds.
struct StateBufferRule {
  static constexpr auto name = py::detail::io_name("typing_extensions.Buffer", "bytes");
  static bool load(py::handle src, bool, py::object& value) {
    if (PyObject_CheckBuffer(src.ptr()) == 0) return false;
    value = py::reinterpret_borrow<py::object>(src);
    return true;
  }
};
using StateBuffer = Checked<py::object, StateBufferRule>;

// The tree that the bytes of `state` hold, read in place: a C-contiguous
// buffer of single bytes, else a TypeError or ValueError naming it `name`.
EnvPtr read_state(py::handle state, const std::string& name);
// Throws the error of a state that does not hold the class `expected`.
[[noreturn]] void refuse_state(const std::string& expected);

// The value of a node, as a new object with the same members; the weak
// self-reference is left empty. A root that nothing else owns (as the reader
// returns it) gives its members up instead of having them copied.
template <class T>
T value_of(std::shared_ptr<T> root) {
  if (root.use_count() == 1) return T(std::move(*root));
  return T(*root);
}

// The Python class of T, derived from the class of Base. Each parameter is a
// read-only property. Getters take the holder, so an instance made by __new__
// alone, which holds nothing, is refused instead of read.
template <class T, class Base = AbstractEnvelope>
class Registration {
 public:
  using Class = py::class_<T, Base, std::shared_ptr<T>>;

  // A class that Python does not construct; `expected` names it in the error
  // for a state that holds another class.
  Registration(py::module_& m, const char* name, const char* expected = nullptr)
      : methods_(Class(m, name)) {
    add_pickling(expected ? expected : name);
  }

  // A class with a constructor: `init` is a py::init and `args` its arguments.
  template <class Init, class... Args>
  Registration(py::module_& m, const char* name, const char* class_doc, Init&& init,
               const char* init_doc, const Args&... args)
      : methods_(Class(m, name)) {
    methods_.init(std::forward<Init>(init), args..., init_doc);
    cls().attr("__doc__") = class_doc;
    add_pickling(name);
  }

  // A member stored by the constructor, read back with its stored type.
  template <class C, class V>
  Registration& stored(const char* name, V C::*member, const char* doc = "") {
    cls().def_property_readonly(
        name,
        [member](const std::shared_ptr<T>& self) -> std::remove_cv_t<V> { return (*self).*member; },
        doc);
    return *this;
  }

  // The fields of T::fields() that Python reads back, in their order.
  Registration& fields() {
    std::apply([this](const auto&... f) { ((f.property ? stored(f.name, f.member) : *this), ...); },
               T::fields());
    return *this;
  }

  // A child envelope, returned under its most derived Python class.
  template <class Get>
  Registration& child(const char* name, Get get, const char* doc) {
    cls().def_property_readonly(
        name, [get](const std::shared_ptr<T>& self) { return get(*self); }, doc);
    return *this;
  }

  Class& cls() { return methods_.scope(); }

  // A method of the class's own.
  template <class F, class... Extra>
  Registration& def(const char* name, F&& f, const Extra&... extra) {
    methods_.def(name, std::forward<F>(f), extra...);
    return *this;
  }

  // Last: every method's short TypeError and the guards of its constructors.
  void finish() { methods_.finish(); }

 private:
  // The new value is the root node's value: the same members and the same
  // children, so nodes shared inside the state stay shared.
  void add_pickling(std::string expected) {
    cls().def(py::pickle(
        [](const std::shared_ptr<T>& self) { return StateBuffer{py_serialization(self)}; },
        [expected = std::move(expected)](const StateBuffer& state) {
          auto root = std::dynamic_pointer_cast<T>(read_state(state.value, "__setstate__ state"));
          if (!root) refuse_state(expected);
          return value_of(std::move(root));
        }));
    methods_.note("__getstate__").note("__setstate__");
  }

  Overloads<Class> methods_;
};

// The Python name of a leaf's field: "Triangle fall".
template <class T, std::size_t I>
struct FieldName {
  static std::string name() { return std::string(T::kName) + " " + std::get<I>(T::fields()).name; }
};

template <class T, std::size_t I>
using FieldValue = typename std::tuple_element_t<I, decltype(T::fields())>::Value;

// How Python passes a field: a bool through the strict Flag caster, a
// floating-point one refusing NumPy complex values, an integer one refusing
// floats, any other value as it is stored.
template <class T, std::size_t I>
using FieldArg = std::conditional_t<
    std::is_same_v<FieldValue<T, I>, bool>, Flag<FieldName<T, I>>,
    std::conditional_t<
        std::is_floating_point_v<FieldValue<T, I>>, RealOnly<FieldValue<T, I>, FieldName<T, I>>,
        std::conditional_t<std::is_integral_v<FieldValue<T, I>>,
                           Integer<FieldValue<T, I>, FieldName<T, I>>, FieldValue<T, I>>>>;

template <class V>
V arg_value(V v) {
  return v;
}
template <class Inner, class Rule>
Inner arg_value(Checked<Inner, Rule> checked) {
  return checked.value;
}

// A leaf with a field list: its constructor takes the fields in their order,
// its properties are those that Python reads back, and its docstrings are the
// class's kClassDoc and kInitDoc.
template <class T>
void register_leaf(py::module_& m) {
  constexpr auto fields = T::fields();
  const auto each_field = [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto init =
        py::init([](FieldArg<T, I>... args) { return std::make_shared<T>(arg_value(args)...); });
    Registration<T, Envelope>(m, T::kName, T::kClassDoc, std::move(init), T::kInitDoc,
                              py::arg(std::get<I>(fields).name)...)
        .fields()
        .finish();
  };
  each_field(std::make_index_sequence<std::tuple_size_v<decltype(fields)>>());
}

}  // namespace ondulix::bind
