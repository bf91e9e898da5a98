// The pieces of the dict form that each leaf's own source (leaf_binding.h)
// instantiates for its field list: one node's fields written out, and read
// back through the constructor by a NodeReader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "readable.h"

namespace ondulix::bind {

// ---- to_dict() ----

py::object field_value(double x);
py::object field_value(float x);
py::object field_value(bool b);
py::object field_value(std::int32_t i);

// A leaf's dictionary: its kind, then its fields in their order.
template <FieldLeaf T>
py::dict fields_dict(const T& leaf) {
  py::dict d;
  d["kind"] = T::kName;
  std::apply([&](const auto&... f) { ((d[f.name] = field_value(leaf.*(f.member))), ...); },
             T::fields());
  return d;
}

// ---- from_dict() ----

std::string type_name(py::handle value);
// A Python int, not a bool, as a signed 64-bit value; nullopt when it is none.
std::optional<std::int64_t> as_int(py::handle value, bool& overflow);
// An int as shown_integer() cuts it: repr() of a long one would raise.
std::string text_of(py::handle value);

// Reads one node's fields, naming the node in every error: "nodes[3] (Gaussian) ".
class NodeReader {
 public:
  NodeReader(py::dict node, std::size_t index, const char* kind, const std::vector<EnvPtr>& built)
      : node_(std::move(node)), index_(index), kind_(kind), built_(built) {}

  std::string where() const { return "nodes[" + std::to_string(index_) + "] (" + kind_ + ")"; }
  [[noreturn]] void value_error(const std::string& what) const {
    throw py::value_error(where() + " " + what);
  }
  [[noreturn]] void type_error(const std::string& what) const {
    throw py::type_error(where() + " " + what);
  }

  // Refuses a field other than "kind" and `names`.
  void only(std::initializer_list<const char*> names) const {
    for (const auto item : node_) {
      const std::string key = py::str(item.first);
      if (key == "kind") continue;
      bool known = false;
      for (const char* name : names) known = known || key == name;
      if (!known) value_error("has a field it does not take: " + text_of(item.first));
    }
  }

  py::handle get(const char* name) const {
    PyObject* value = PyDict_GetItemString(node_.ptr(), name);
    if (value == nullptr) value_error("is missing its field '" + std::string(name) + "'");
    return value;
  }

  double number(py::handle value, const std::string& name) const {
    if (PyFloat_Check(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
    if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
      const double v = PyLong_AsDouble(value.ptr());
      if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        value_error(name + " is too large for a double (got " + text_of(value) + ")");
      }
      return v;
    }
    type_error(name + " must be a number, not " + type_name(value));
  }
  cfloat complex_pair(py::handle value, const std::string& name) const {
    if (!(PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) || py::len(value) != 2) {
      type_error(name + " must be a pair [re, im] of numbers, not " +
                 (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())
                      ? "one of " + std::to_string(py::len(value)) + " items"
                      : type_name(value)));
    }
    const py::sequence parts = py::reinterpret_borrow<py::sequence>(value);
    return {static_cast<float>(number(parts[0], name + "[0]")),
            static_cast<float>(number(parts[1], name + "[1]"))};
  }

  template <class V>
  V read(const char* name) const {
    const py::handle value = get(name);
    if constexpr (std::is_same_v<V, double>) {
      return number(value, name);
    } else if constexpr (std::is_same_v<V, float>) {
      return static_cast<float>(number(value, name));
    } else if constexpr (std::is_same_v<V, cfloat>) {
      return complex_pair(value, name);
    } else if constexpr (std::is_same_v<V, bool>) {
      if (!PyBool_Check(value.ptr())) {
        type_error(std::string(name) + " must be true or false, not " + type_name(value));
      }
      return value.ptr() == Py_True;
    } else {
      static_assert(std::is_same_v<V, std::int32_t>, "a field of a type nodes do not hold");
      bool overflow = false;
      const auto v = as_int(value, overflow);
      if (!v && !overflow) {
        type_error(std::string(name) + " must be an integer, not " + type_name(value));
      }
      if (overflow || *v < std::numeric_limits<std::int32_t>::min() ||
          *v > std::numeric_limits<std::int32_t>::max()) {
        value_error(std::string(name) + " must be a 32-bit integer (got " + text_of(value) + ")");
      }
      return static_cast<std::int32_t>(*v);
    }
  }

  // The index of a child, which must come before this node.
  std::size_t child_index(py::handle value, const std::string& name) const {
    bool overflow = false;
    const auto v = as_int(value, overflow);
    if (!v && !overflow) type_error(name + " must be the index of a node, not " + type_name(value));
    if (overflow || *v < 0 || static_cast<std::uint64_t>(*v) >= index_) {
      const std::string earlier = index_ == 0
                                      ? "the first node has none"
                                      : "nodes[0] to nodes[" + std::to_string(index_ - 1) + "]";
      value_error(name + " must refer to a node before it, " + earlier + " (got " + text_of(value) +
                  "): children come before their parents");
    }
    return static_cast<std::size_t>(*v);
  }
  std::size_t child(const char* name) const { return child_index(get(name), name); }
  const EnvPtr& node(std::size_t index) const { return built_[index]; }

  // Builds the node, turning the constructor's refusal into an error naming
  // it; `owner` is the name the library's message begins with.
  template <class Make>
  auto construct(const char* owner, Make make) const -> decltype(make()) {
    try {
      return make();
    } catch (const std::invalid_argument& e) {
      refuse(owner, e.what());
    } catch (const std::runtime_error& e) {
      refuse(owner, e.what());
    }
  }

  const py::dict& dict() const { return node_; }

 private:
  [[noreturn]] void refuse(const char* owner, std::string_view message) const {
    const std::string prefix = std::string(owner) + " ";
    if (message.starts_with(prefix)) message.remove_prefix(prefix.size());
    if (message.ends_with('.')) message.remove_suffix(1);
    value_error(std::string(message));
  }

  py::dict node_;
  std::size_t index_;
  const char* kind_;
  const std::vector<EnvPtr>& built_;
};

// The children a node names, as the reader's bounds count them: each of
// `nodes` used `times` times, and the nodes and references of its own that
// a run stands for.
struct Links {
  std::vector<std::size_t> nodes;
  std::uint64_t times = 1;
  std::uint64_t own_nodes = 0, own_references = 0;
};

// A leaf through its constructor, its fields in their order.
template <class T>
EnvPtr read_leaf(const NodeReader& r, Links&) {
  return std::apply(
      [&](const auto&... f) {
        r.only({f.name...});
        // A braced list reads the fields in their order.
        std::tuple<typename std::decay_t<decltype(f)>::Value...> values{
            r.template read<typename std::decay_t<decltype(f)>::Value>(f.name)...};
        return r.construct(T::kName, [&] {
          return std::apply([](const auto&... v) -> EnvPtr { return std::make_shared<T>(v...); },
                            values);
        });
      },
      T::fields());
}

}  // namespace ondulix::bind
