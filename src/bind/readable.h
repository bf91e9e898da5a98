// The dict form of an envelope and its JSON value: to_dict() and from_dict()
// (dict_form.cpp). readable.cpp binds them with describe() and the displays
// (the library's persistence/describe.h).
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

// Every distinct node once, each after its children, the root last.
JsonDict to_dict(const AbstractEnvelope& root);
// The envelope of a dict that to_dict() made; refuses anything else.
EnvPtr from_dict(py::handle d);

}  // namespace ondulix::bind
