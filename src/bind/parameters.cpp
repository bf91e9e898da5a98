#include <pybind11/typing.h>

#include <charconv>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "bind.h"

namespace ondulix::bind {

namespace {

// Python's own text of a double: the shortest that reads back the same.
std::string text(double x) { return py::repr(py::float_(x)); }

// A single-precision value as its shortest decimal ("0.1", not
// 0.10000000149011612), spelled as Python spells the double.
double shortest(float x) {
  char buf[32];
  const auto written = std::to_chars(buf, buf + sizeof buf, x);
  double value = 0.0;
  std::from_chars(buf, written.ptr, value);
  return value;
}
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

// The parameters of the Python class of T: each a read-only property and, in
// the same order, a "name=value" part of the line its describe() returns.
// Getters take the holder, so an instance made by __new__ alone, which holds
// nothing, is refused instead of read.
template <class T>
class Parameters {
 public:
  using Text = std::function<std::string(const T&)>;
  using Reopened = py::class_<T, std::shared_ptr<T>>;

  Parameters(py::module_& m, const char* python_name)
      : cls_(m.attr(python_name)), name_(python_name) {}

  // A member stored by the constructor, read back with its stored type.
  template <class C, class V>
  Parameters& stored(const char* name, V C::*member, const char* doc = "") {
    cls_.def_property_readonly(
        name,
        [member](const std::shared_ptr<T>& self) -> std::remove_cv_t<V> { return (*self).*member; },
        doc);
    return part(name, [member](const T& self) { return text(self.*member); });
  }

  // A child envelope, returned under its most derived Python class.
  template <class Get>
  Parameters& child(const char* name, Get get, const char* doc) {
    cls_.def_property_readonly(
        name, [get](const std::shared_ptr<T>& self) { return get(*self); }, doc);
    return part(name, [get](const T& self) { return text(get(self)); });
  }

  // A part of the line only; an empty name gives a bare value.
  Parameters& part(const char* name, Text value) {
    parts_.emplace_back(name, std::move(value));
    return *this;
  }

  Reopened& cls() { return cls_; }

  // Last: the class's describe(), which overrides that of AbstractEnvelope.
  void describe() {
    cls_.def(
        "describe",
        [name = name_, parts = parts_](const std::shared_ptr<T>& self) {
          std::string out = name + "(";
          for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) out += ", ";
            if (!parts[i].first.empty()) out += parts[i].first + "=";
            out += parts[i].second(*self);
          }
          return out + ")";
        },
        "One line naming the class and its parameters, children included.");
  }

 private:
  Reopened cls_;
  std::string name_;
  std::vector<std::pair<std::string, Text>> parts_;
};

// The samples a Custom was built from, as a read-only view that keeps them alive.
std::variant<py::array_t<float>, py::array_t<cfloat>> custom_data(
    const std::shared_ptr<Custom>& self) {
  auto read_only = [](py::array array) {
    array.attr("setflags")(py::arg("write") = false);
    return array;
  };
  if (self->complex_data) {
    return py::array_t<cfloat>(read_only(vec_sp_to_array(self->complex_data)));
  }
  return py::array_t<float>(read_only(vec_sp_to_array(self->real_data)));
}

// The sample type and count of a Custom's data, e.g. "float32[9]".
std::string custom_data_text(const Custom& self) {
  return self.complex_data ? "complex64[" + std::to_string(self.complex_data->size()) + "]"
                           : "float32[" + std::to_string(self.real_data->size()) + "]";
}

}  // namespace

void register_introspection(py::module_& m) {
  AbstractClass(m.attr("AbstractEnvelope"))
      .def(
          "describe", [](const EnvPtr& self) { return require_env(self)->to_string(); },
          "One line naming the class and its parameters, children included, for people to "
          "read; repr() keeps the short form.");

  // Every leaf: its constructor arguments, in their order (amp is single
  // precision, so it reads back rounded to float32).
  Parameters<Gaussian>(m, "Gaussian")
      .stored("t0", &Gaussian::t0)
      .stored("w", &Gaussian::w)
      .stored("amp", &Gaussian::amp)
      .describe();
  Parameters<GaussianDRAG>(m, "GaussianDRAG")
      .stored("t0", &GaussianDRAG::t0)
      .stored("w", &GaussianDRAG::w)
      .stored("amp", &GaussianDRAG::amp)
      .stored("coef", &GaussianDRAG::coef)
      .stored("df", &GaussianDRAG::df)
      .stored("phase", &GaussianDRAG::phase)
      .describe();
  Parameters<CosineDRAG>(m, "CosineDRAG")
      .stored("t0", &CosineDRAG::t0)
      .stored("w", &CosineDRAG::w)
      .stored("amp", &CosineDRAG::amp)
      .stored("coef", &CosineDRAG::coef)
      .stored("df", &CosineDRAG::df)
      .stored("phase", &CosineDRAG::phase)
      .describe();
  Parameters<Triangle>(m, "Triangle")
      .stored("t0", &Triangle::t0)
      .stored("tlen", &Triangle::tlen)
      .stored("amp", &Triangle::amp)
      .stored("fall", &Triangle::fall)
      .describe();
  Parameters<Rect>(m, "Rect")
      .stored("t0", &Rect::t0)
      .stored("tlen", &Rect::tlen)
      .stored("amp", &Rect::amp)
      .describe();
  Parameters<Flattop>(m, "Flattop")
      .stored("t0", &Flattop::t0)
      .stored("tlen", &Flattop::tlen)
      .stored("w_left", &Flattop::w_left)
      .stored("w_right", &Flattop::w_right)
      .stored("amp", &Flattop::amp)
      .describe();
  Parameters<RippleRect>(m, "RippleRect")
      .stored("t0", &RippleRect::t0)
      .stored("tlen", &RippleRect::tlen)
      .stored("amp", &RippleRect::amp)
      .stored("w", &RippleRect::w)
      .stored("ripple0", &RippleRect::ripple0)
      .stored("ripple1", &RippleRect::ripple1)
      .stored("ripple2", &RippleRect::ripple2)
      .stored("ripple3", &RippleRect::ripple3)
      .describe();
  Parameters<PowerSineCosine>(m, "PowerSineCosine")
      .stored("t0", &PowerSineCosine::t0)
      .stored("tlen", &PowerSineCosine::tlen)
      .stored("amp", &PowerSineCosine::amp)
      .stored("m", &PowerSineCosine::m)
      .stored("n", &PowerSineCosine::n)
      .stored("k", &PowerSineCosine::k)
      .stored("phase", &PowerSineCosine::phase)
      .describe();
  Parameters<GaussianXPower>(m, "GaussianXPower")
      .stored("t0", &GaussianXPower::t0)
      .stored("w", &GaussianXPower::w)
      .stored("amp", &GaussianXPower::amp)
      .stored("m", &GaussianXPower::m)
      .describe();
  // `start` is the method of every envelope; the argument of that name reads
  // back as t_start. The samples appear in describe() as their type and count.
  Parameters<Custom> custom(m, "Custom");
  custom
      .stored("t_start", &Custom::t_start,
              "The constructor's start argument, the time of the first sample (also what "
              "start() returns).")
      .stored("dt", &Custom::dt)
      .part("data", custom_data_text);
  custom.cls().def_property_readonly(
      "data", &custom_data, "The samples as stored (float32 or complex64), a read-only view.");
  custom.describe();

  Parameters<MixExp>(m, "MixExp")
      .stored("df", &MixExp::df)
      .stored("phase", &MixExp::phase)
      .stored("dynamical", &MixExp::dynamical)
      .describe();
  Parameters<EnvMix>(m, "EnvMix")
      .child(
          "env", [](const EnvMix& e) { return e.env(); }, "The envelope that is mixed.")
      .child(
          "carrier", [](const EnvMix& e) { return e.carrier(); },
          "The carrier it is multiplied by, a MixExp.")
      .describe();
  Parameters<EnvShift>(m, "EnvShift")
      .child(
          "env", [](const EnvShift& e) { return e.env(); }, "The envelope that is delayed.")
      .stored("dt", &EnvShift::dt)
      .describe();
  Parameters<EnvProd<float>>(m, "RealEnvProd")
      .child(
          "env", [](const EnvProd<float>& e) { return e.env(); }, "The envelope that is scaled.")
      .stored("amp", &EnvProd<float>::amp)
      .describe();
  Parameters<EnvProd<cfloat>>(m, "COMPLEXEnvProd")
      .child(
          "env", [](const EnvProd<cfloat>& e) { return e.env(); }, "The envelope that is scaled.")
      .stored("amp", &EnvProd<cfloat>::amp)
      .describe();

  // A sum's children, positional in describe().
  Parameters<EnvSum> sum(m, "EnvSum");
  sum.part("", [](const EnvSum& self) {
    std::string out;
    for (const auto& env : self.envs()) out += (out.empty() ? "" : ", ") + text(env);
    return out;
  });
  sum.cls()
      .def_property_readonly(
          "envs",
          [](const std::shared_ptr<EnvSum>& self) {
            // One snapshot: an append meanwhile shows whole or not at all.
            const SumChildren envs = self->envs();
            py::typing::Tuple<AbstractEnvelope, py::ellipsis> children(envs.size());
            for (std::size_t i = 0; i < envs.size(); ++i) children[i] = py::cast(envs[i]);
            return children;
          },
          "The children in order, as a tuple.")
      .def("__len__", [](const std::shared_ptr<EnvSum>& self) { return self->envs().size(); });
  sum.describe();
}

}  // namespace ondulix::bind
