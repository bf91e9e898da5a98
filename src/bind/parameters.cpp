#include <charconv>
#include <cstdint>
#include <string>

#include "classes.h"

namespace ondulix::bind {

namespace {

// A single-precision value as its shortest decimal ("0.1", not
// 0.10000000149011612), spelled as Python spells the double.
double shortest(float x) {
  char buf[32];
  const auto written = std::to_chars(buf, buf + sizeof buf, x);
  double value = 0.0;
  std::from_chars(buf, written.ptr, value);
  return value;
}

}  // namespace

// Python's own text of a double: the shortest that reads back the same.
std::string text(double x) { return py::repr(py::float_(x)); }
std::string text(float x) { return text(shortest(x)); }
std::string text(cfloat z) {
  return py::repr(py::reinterpret_steal<py::object>(
      PyComplex_FromDoubles(shortest(z.real()), shortest(z.imag()))));
}
std::string text(bool b) { return b ? "True" : "False"; }
std::string text(std::int32_t i) { return std::to_string(i); }
// A child by its own describe(), the override of its most derived class.
std::string text(const EnvPtr& env) {
  return env ? py::cast(env).attr("describe")().cast<std::string>() : "None";
}

void register_introspection(AbstractMethods& cls) {
  cls.def(
      "describe", [](const EnvPtr& self) { return require_env(self)->to_string(); },
      "One line naming the class and its parameters, children included, for people to "
      "read; repr() keeps the short form.");
}

}  // namespace ondulix::bind
