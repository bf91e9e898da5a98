// The readable forms of an envelope and what they share (the JSON value of
// the dict form): describe() and the displays (describe.cpp), to_dict() and
// from_dict() (dict_form.cpp). readable.cpp binds them; the two that open
// every kind of node reach its concrete class through node_class.h.
#pragma once

#include <pybind11/typing.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "bind.h"

namespace ondulix::bind {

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
