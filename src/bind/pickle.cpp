#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "bind.h"

namespace ondulix::bind {

namespace {

// `env` as a T, sharing its ownership; throws when it is empty or not a T.
template <class T>
std::shared_ptr<T> safe_dynamic_cast(EnvPtr env, const std::string& name) {
  if (auto cast = std::dynamic_pointer_cast<T>(env)) return cast;
  throw std::runtime_error("Pickle deserialization failed: expected " + name);
}

// The bytes are written straight into the new bytes object, sized by the
// walk beforehand: no other copy of them is made.
py::bytes py_serialization(const EnvPtr& env) {
  const SerializationPlan plan(env);
  py::bytes out(nullptr, plan.size());
  plan.write(PyBytes_AS_STRING(out.ptr()));
  return out;
}

// Read in place from the bytes object's own buffer.
EnvPtr py_deserialization(const py::bytes& serialized) {
  return deserialization(static_cast<std::string_view>(serialized));
}

// The value of a node, as a new object with the same members; the weak
// self-reference is left empty. A root that nothing else owns (as the reader
// returns it) gives its members up instead of having them copied.
template <class T>
T value_of(std::shared_ptr<T> root) {
  if (root.use_count() == 1) return T(std::move(*root));
  return T(*root);
}

// The pickling pair of the already registered Python class `python_name`.
// The new value is the root node's value: the same members and the same
// children, so nodes shared inside the state stay shared.
template <class T>
void add_pickling(py::module_& m, const char* python_name, const char* expected) {
  py::class_<T, std::shared_ptr<T>> cls(m.attr(python_name));
  cls.def(py::pickle([](const std::shared_ptr<T>& self) { return py_serialization(self); },
                     [expected](const py::bytes& state) {
                       return value_of(safe_dynamic_cast<T>(py_deserialization(state), expected));
                     }));
}

}  // namespace

void register_pickle(py::module_& m) {
  add_pickling<Gaussian>(m, "Gaussian", "Gaussian");
  add_pickling<GaussianDRAG>(m, "GaussianDRAG", "GaussianDRAG");
  add_pickling<CosineDRAG>(m, "CosineDRAG", "CosineDRAG");
  add_pickling<Triangle>(m, "Triangle", "Triangle");
  add_pickling<Rect>(m, "Rect", "Rect");
  add_pickling<Flattop>(m, "Flattop", "Flattop");
  add_pickling<RippleRect>(m, "RippleRect", "RippleRect");
  add_pickling<PowerSineCosine>(m, "PowerSineCosine", "PowerSineCosine");
  add_pickling<GaussianXPower>(m, "GaussianXPower", "GaussianXPower");
  add_pickling<Custom>(m, "Custom", "Custom");
  add_pickling<MixExp>(m, "MixExp", "MixExp");
  add_pickling<EnvMix>(m, "EnvMix", "EnvMix");
  add_pickling<EnvShift>(m, "EnvShift", "EnvShift");
  add_pickling<EnvProd<float>>(m, "RealEnvProd", "EnvProd<REAL>");
  add_pickling<EnvProd<cfloat>>(m, "COMPLEXEnvProd", "EnvProd<COMPLEX>");
  add_pickling<EnvSum>(m, "EnvSum", "EnvSum");

  m.def("serialization", &py_serialization, py::arg("env").none(false),
        "Serializes the envelope to support pickle.dumps.");
  m.def("deserialization", &py_deserialization, py::arg("serialized"),
        "Serializes the envelope to support pickle.loads.");
}

}  // namespace ondulix::bind
