#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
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

// A parameter of an overload as its signature spells it, and whether it
// takes a real number or an integer.
struct Parameter {
  enum class Kind { other, real, integer };
  std::string name;
  Kind kind = Kind::other;
  bool optional = false;
  bool keyword_only = false;
};

// "(a: int, *, b: float = 0.5) -> None" as its parameters.
std::vector<Parameter> parameters_of(const std::string& signature) {
  std::vector<Parameter> out;
  if (signature.empty() || signature[0] != '(') return out;
  std::vector<std::string> parts(1);
  int depth = 0;
  for (std::size_t i = 1; i < signature.size(); ++i) {
    const char c = signature[i];
    if (c == ')' && depth == 0) break;
    depth += (c == '(' || c == '[') - (c == ')' || c == ']');
    if (c == ',' && depth == 0) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  bool keyword_only = false;
  for (std::string part : parts) {
    part.erase(0, part.find_first_not_of(' '));
    if (part == "*") keyword_only = true;
    if (part.empty() || part == "*" || part == "/") continue;
    Parameter p;
    const std::size_t colon = part.find(": ");
    const std::size_t equals = part.find(" = ");
    p.name = part.substr(0, std::min(colon, equals));
    const std::string type = colon == std::string::npos
                                 ? ""
                                 : part.substr(colon + 2, equals - std::min(equals, colon + 2));
    p.optional = equals != std::string::npos;
    p.keyword_only = keyword_only;
    if (type.find("omplex") == std::string::npos) {
      if (type == "float" || type.find("SupportsFloat") != std::string::npos) {
        p.kind = Parameter::Kind::real;
      } else if (type == "int" || type.find("SupportsInt") != std::string::npos) {
        p.kind = Parameter::Kind::integer;
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

// The refusal of `value` as the number `p` takes, named "<owner> <p>", or
// null when it might take it.
std::exception_ptr number_refusal(const Parameter& p, py::handle value, const std::string& owner) {
  const std::string name = owner + " " + p.name;
  try {
    if (p.kind == Parameter::Kind::real) refuse_real(value, name);
    if (p.kind == Parameter::Kind::integer) {
      refuse_non_integer(value, name, "an integer");
      refuse_integer(value, name, std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max(), 64);
    }
  } catch (const py::builtin_exception&) {
    return std::current_exception();
  }
  return nullptr;
}

// Where every overload that the call's arguments fit refuses one of them as
// a number it cannot take, that refusal (the first overload's), which names
// the argument; null otherwise. `first` is the parameter the first of `args`
// fills (1 for a constructor, whose instance is not among them).
std::exception_ptr number_refusal(const std::vector<std::vector<Parameter>>& overloads,
                                  std::size_t first, const std::vector<py::handle>& args,
                                  const py::kwargs& kwargs, const std::string& owner) {
  std::exception_ptr found;
  for (const auto& params : overloads) {
    std::vector<py::handle> bound(params.size());
    bool fits = first + args.size() <= params.size();
    for (std::size_t i = 0; fits && i < args.size(); ++i) {
      fits = !params[first + i].keyword_only;
      bound[first + i] = args[i];
    }
    for (const auto item : kwargs) {
      const std::string key = py::str(item.first);
      const auto p = std::find_if(params.begin(), params.end(),
                                  [&](const Parameter& q) { return q.name == key; });
      if (p == params.end() || bound[static_cast<std::size_t>(p - params.begin())]) {
        fits = false;
        break;
      }
      bound[static_cast<std::size_t>(p - params.begin())] = item.second;
    }
    for (std::size_t i = first; fits && i < params.size(); ++i)
      fits = bound[i] || params[i].optional;
    if (!fits) continue;
    std::exception_ptr refusal;
    for (std::size_t i = first; !refusal && i < params.size(); ++i) {
      if (bound[i]) refusal = number_refusal(params[i], bound[i], owner);
    }
    if (!refusal) return nullptr;  // refused for some other reason
    if (!found) found = refusal;
  }
  return found;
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
  std::vector<std::vector<Parameter>> overloads;
  for (const std::string& sig : overload_signatures(attr)) overloads.push_back(parameters_of(sig));
  const std::string caller = constructor ? class_name : name;
  auto refuse = [head, absent, is_method, constructor, overloads, caller](py::args args,
                                                                          py::kwargs kwargs) {
    std::vector<py::handle> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
      // The instance being built is not an argument of a constructor call.
      if (i == 0 && is_method && constructor) continue;
      if (args[i].ptr() == absent.ptr()) continue;
      given.push_back(args[i]);
    }
    // A number that no overload could take is named rather than listed.
    if (const auto refusal =
            number_refusal(overloads, constructor ? 1 : 0, given, kwargs, caller)) {
      std::rethrow_exception(refusal);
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
