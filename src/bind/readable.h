// What the readable forms of an envelope share (the concrete class of a
// node, the name Python shows for it, the JSON value of the dict form), and
// the forms themselves: describe() and the displays (describe.cpp), to_dict()
// and from_dict() (dict_form.cpp). readable.cpp binds them.
#pragma once

#include <pybind11/typing.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "bind.h"

namespace ondulix::bind {

// ---- the concrete class of a node ----

// The class name Python shows for T.
template <class T>
constexpr const char* python_name() {
  if constexpr (std::is_same_v<T, Custom>)
    return "Custom";
  else if constexpr (std::is_same_v<T, EnvMix>)
    return "EnvMix";
  else if constexpr (std::is_same_v<T, EnvShift>)
    return "EnvShift";
  else if constexpr (std::is_same_v<T, EnvSum>)
    return "EnvSum";
  else if constexpr (std::is_same_v<T, EnvProd<float>>)
    return "RealEnvProd";
  else if constexpr (std::is_same_v<T, EnvProd<cfloat>>)
    return "COMPLEXEnvProd";
  else
    return T::kName;
}
template <class T>
inline constexpr const char* kPythonName = python_name<T>();

template <class Kind, class F>
decltype(auto) visit_as(const AbstractEnvelope& node, F& f) {
  return f(static_cast<const Kind&>(node));
}
// Both products share a tag; the concrete class decides.
template <template <class> class Kind, class F>
decltype(auto) visit_as(const AbstractEnvelope& node, F& f) {
  if (const auto* real = dynamic_cast<const Kind<float>*>(&node)) return f(*real);
  return f(static_cast<const Kind<cfloat>&>(node));
}

// Calls f with the node as its concrete class.
template <class F>
decltype(auto) visit(const AbstractEnvelope& node, F&& f) {
  switch (node.env_type()) {
#define ONDULIX_VISIT_KIND(kind, tag, role, samples) \
  case EnvType::kind:                                \
    return visit_as<kind>(node, f);
    ONDULIX_ENV_KINDS(ONDULIX_VISIT_KIND)
#undef ONDULIX_VISIT_KIND
  }
  throw std::logic_error("A node of no known kind.");
}

// What to_dict() returns and from_dict() takes: any JSON value, which the
// stub spells typing.Any.
inline bool any_value(PyObject*) { return true; }
class JsonValue : public py::object {
 public:
  PYBIND11_OBJECT_DEFAULT(JsonValue, py::object, any_value)
};
using JsonDict = py::typing::Dict<py::str, JsonValue>;

}  // namespace ondulix::bind

ONDULIX_SIGNATURE_NAME(ondulix::bind::JsonValue, "typing.Any");

namespace ondulix::bind {

template <class T>
concept FieldLeaf = requires {
  T::fields();
};

// One line naming the class and its parameters, children included; with a
// limit (at least 1, else a ValueError) a bounded one.
std::string describe(const AbstractEnvelope& env, std::optional<std::int64_t> limit);
// The text of IPython's display: a summary line, then a bounded describe().
std::string display(const AbstractEnvelope& env);
// `text` escaped in a <pre> block, for Jupyter.
std::string html(const std::string& text);
// The display of a cache: resolution, blocks, bytes and max_bytes.
std::string cache_summary(const WaveCache& wc);

// Every distinct node once, each after its children, the root last.
JsonDict to_dict(const AbstractEnvelope& root);
// The envelope of a dict that to_dict() made; refuses anything else.
EnvPtr from_dict(py::handle d);

}  // namespace ondulix::bind
