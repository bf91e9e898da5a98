#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bind.h"

namespace ondulix::bind {

namespace {

// The binding library answers arguments that no overload takes with a
// TypeError that prints repr() of every argument: a cache after a long
// session, a sum of a million pulses or a long list make that message
// megabytes long. Every bound function therefore gets one last overload,
// tried only after every other one failed with conversions allowed, that
// raises the same message with the arguments' types in place of their text.

// Loads only in the converting pass, so the overload it opens never takes a
// call that another overload would convert.
struct ConvertingPass {
  py::object value;
};

}  // namespace

}  // namespace ondulix::bind

namespace pybind11::detail {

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

namespace ondulix::bind {

namespace {

constexpr std::size_t kShownArguments = 8;
constexpr std::size_t kShownName = 60;

std::string clipped(std::string text) {
  if (text.size() > kShownName) text = text.substr(0, kShownName) + "...";
  return text;
}

std::string type_name(py::handle obj) { return clipped(Py_TYPE(obj.ptr())->tp_name); }

// The signatures that the function's docstring lists, as the binding
// library prints them in its own message: "(a: int) -> None", or for a
// constructor "Gaussian(t0: float, ...)".
std::string signature_list(const std::string& doc, const std::string& name,
                           const std::string& class_name) {
  std::string out;
  std::size_t begin = 0;
  int count = 0;
  while (begin < doc.size()) {
    std::size_t end = doc.find('\n', begin);
    if (end == std::string::npos) end = doc.size();
    std::string line = doc.substr(begin, end - begin);
    begin = end + 1;
    const std::size_t dot = line.find(". ");
    if (dot != std::string::npos && dot > 0 && line.find_first_not_of("0123456789") == dot) {
      line = line.substr(dot + 2);
    }
    if (line.rfind(name + "(", 0) != 0 || line.find(") -> ") == std::string::npos) continue;
    if (line.rfind(name + "(*args, **kwargs)", 0) == 0) continue;
    std::string sig = line.substr(name.size());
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

// The function object behind a module attribute or a class's method.
PyCFunctionObject* function_of(py::handle attr) {
  PyObject* f = attr.ptr();
  if (PyInstanceMethod_Check(f)) f = PyInstanceMethod_GET_FUNCTION(f);
  return PyCFunction_Check(f) ? reinterpret_cast<PyCFunctionObject*>(f) : nullptr;
}

void keep_doc(py::handle attr, const char* doc) {
  PyCFunctionObject* f = function_of(attr);
  std::free(const_cast<char*>(PYBIND11_PYCFUNCTION_GET_DOC(f)));
  PYBIND11_PYCFUNCTION_SET_DOC(f, doc ? strdup(doc) : nullptr);
}

// Adds the last overload to `owner.name` (a module function, or a method of
// the class `owner` when `is_method`), keeping its docstring as it was.
void add_short_type_error(py::handle owner, const std::string& name, bool is_method,
                          const std::string& class_name) {
  const py::object attr = owner.attr("__dict__")[py::str(name)];
  PyCFunctionObject* f = function_of(attr);
  if (!f) return;
  const char* raw_doc = PYBIND11_PYCFUNCTION_GET_DOC(f);
  const std::string doc = raw_doc ? raw_doc : "";
  const bool constructor = name == "__init__";
  const std::string head = (constructor ? class_name : name) + "(): incompatible " +
                           (constructor ? "constructor" : "function") +
                           " arguments. The following argument types are supported:\n" +
                           signature_list(doc, name, class_name);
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
  keep_doc(owner.attr("__dict__")[py::str(name)], raw_doc ? doc.c_str() : nullptr);
}

}  // namespace

void register_short_type_errors(py::module_& m) {
  const py::dict members = m.attr("__dict__");
  std::vector<std::pair<py::object, std::string>> functions;
  for (const auto item : members) {
    const py::object value = py::reinterpret_borrow<py::object>(item.second);
    if (PyCFunction_Check(value.ptr())) functions.emplace_back(value, py::str(item.first));
  }
  const std::vector<py::object> classes = registered_classes(m);
  for (const auto& [fn, name] : functions) add_short_type_error(m, name, false, "");
  for (const auto& cls : classes) {
    const std::string class_name = py::str(cls.attr("__name__"));
    std::vector<std::string> names;
    for (const auto item : py::dict(cls.attr("__dict__"))) {
      const std::string name = py::str(item.first);
      if (name == "_pybind11_conduit_v1_") continue;
      if (function_of(item.second)) names.push_back(name);
    }
    for (const auto& name : names) add_short_type_error(cls, name, true, class_name);
  }
}

}  // namespace ondulix::bind
