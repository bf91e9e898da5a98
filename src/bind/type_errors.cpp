#include <string>
#include <vector>

#include "bind.h"

namespace ondulix::bind {

namespace {

constexpr std::size_t kShownArguments = 8;
constexpr std::size_t kShownName = 60;

std::string clipped(std::string text) {
  if (text.size() > kShownName) text = text.substr(0, kShownName) + "...";
  return text;
}

std::string type_name(py::handle obj) { return clipped(Py_TYPE(obj.ptr())->tp_name); }

// The signatures of the overloads of `function` as the binding library prints them in
// its own message: "(a: int) -> None", or for a constructor "Gaussian(t0: float, ...)".
std::string signature_list(py::handle function, const std::string& name,
                           const std::string& class_name) {
  std::string out;
  int count = 0;
  for (std::string sig : overload_signatures(function)) {
    if (name == "__init__") {
      // "(self: ondulix.Gaussian, t0: float) -> None" as "Gaussian(t0: float)"
      const std::size_t first = sig.find(", ");
      const std::size_t close = sig.rfind(") -> ");
      sig =
          class_name + "(" +
          (first == std::string::npos || first > close ? std::string()
                                                       : sig.substr(first + 2, close - first - 2)) +
          ")";
    }
    out += "    " + std::to_string(++count) + ". " + sig + "\n";
  }
  return out;
}

std::string invoked_with(const std::vector<py::handle>& args, const py::kwargs& kwargs) {
  if (args.empty() && kwargs.empty()) return "\nInvoked with no arguments";
  std::string out = "\nInvoked with";
  if (!args.empty()) {
    out += " arguments of type: ";
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i == kShownArguments) {
        out += ", ...";
        break;
      }
      if (i > 0) out += ", ";
      out += type_name(args[i]);
    }
  }
  if (!kwargs.empty()) {
    out += args.empty() ? " kwargs: " : "; kwargs: ";
    std::size_t k = 0;
    for (const auto item : kwargs) {
      if (k == kShownArguments) {
        out += ", ...";
        break;
      }
      if (k++ > 0) out += ", ";
      out += clipped(py::str(item.first)) + "=" + type_name(item.second);
    }
  }
  return out;
}

}  // namespace

void refuse_unmatched(py::handle owner, const char* name_text) {
  const std::string name = name_text;
  const bool is_method = PyType_Check(owner.ptr());
  const std::string class_name = is_method ? std::string(py::str(owner.attr("__name__"))) : "";
  const py::object attr = owner.attr("__dict__")[py::str(name)];
  if (function_of(attr) == nullptr) return;
  const char* raw_doc = docstring_of(attr);
  const std::string doc = raw_doc ? raw_doc : "";
  const bool constructor = name == "__init__";
  const std::string head = (constructor ? class_name : name) + "(): incompatible " +
                           (constructor ? "constructor" : "function") +
                           " arguments. The following argument types are supported:\n" +
                           signature_list(attr, name, class_name);
  const py::object absent = py::module_::import("builtins").attr("object")();
  auto refuse = [head, absent, is_method, constructor](py::args args, py::kwargs kwargs) {
    std::vector<py::handle> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
      // The instance being built is not an argument of a constructor call.
      if (i == 0 && is_method && constructor) continue;
      if (args[i].ptr() == absent.ptr()) continue;
      given.push_back(args[i]);
    }
    throw py::type_error(head + invoked_with(given, kwargs));
  };
  // The first positional argument passes through ConvertingPass, which keeps
  // the overload out of the pass without conversions; the rest are collected.
  py::cpp_function last;
  if (is_method) {
    last = py::cpp_function(
        [refuse](py::handle self, ConvertingPass first, py::args rest, py::kwargs kwargs) {
          py::list all;
          all.append(self);
          all.append(first.value);
          for (const auto a : rest) all.append(a);
          refuse(py::args(py::tuple(all)), std::move(kwargs));
        },
        py::name(name.c_str()), py::is_method(owner), py::sibling(attr), py::arg("_") = absent);
  } else {
    last = py::cpp_function(
        [refuse](ConvertingPass first, py::args rest, py::kwargs kwargs) {
          py::list all;
          all.append(first.value);
          for (const auto a : rest) all.append(a);
          refuse(py::args(py::tuple(all)), std::move(kwargs));
        },
        py::name(name.c_str()), py::scope(owner), py::sibling(attr), py::arg("_") = absent);
  }
  owner.attr(py::str(name)) = last;
  set_docstring(owner.attr("__dict__")[py::str(name)], raw_doc ? doc.c_str() : nullptr);
}

}  // namespace ondulix::bind
