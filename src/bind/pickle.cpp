#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../envelopes/core/huge_pages.h"
#include "../envelopes/persistence/serialization.h"
#include "classes.h"

namespace ondulix::bind {

// The bytes are written straight into the new bytes object, sized by the
// walk beforehand: no other copy of them is made.
py::bytes py_serialization(const EnvPtr& env) {
  // The walk and the writing touch no Python object; the bytes object is
  // made in between, with the lock held, and written in place.
  const bool large = large_tree(env);
  std::optional<SerializationPlan> plan;
  {
    const ReleaseIf released(large);
    plan.emplace(env);
  }
  py::bytes out(nullptr, plan->size());
  char* data = PyBytes_AS_STRING(out.ptr());
  // Not yet touched: large bytes cost far fewer page faults on huge pages.
  advise_huge_pages(data, plan->size());
  {
    const ReleaseIf released(large);
    plan->write(data);
  }
  return out;
}

// Read in place from the bytes object's own buffer.
EnvPtr py_deserialization(const py::bytes& serialized) {
  // Bytes are immutable and the call keeps them alive.
  const auto data = static_cast<std::string_view>(serialized);
  const ReleaseIf released(data.size() >= kReleaseSamples);
  return deserialization(data);
}

[[noreturn]] void refuse_state(const std::string& expected) {
  throw std::runtime_error("Pickle deserialization failed: expected " + expected);
}

namespace {

// Protocols 0 and 1 would rebuild an instance through copyreg's
// _reconstructor, which makes it without the C++ side and aborts; they are
// given the reduction of protocol 2 instead (the class's own __new__, then
// __setstate__), which they encode as a call of copyreg.__newobj__. From
// protocol 2 on, object's reduction is left as it is, so those pickles stay
// byte for byte what they were; a class without a pickling pair is refused
// with its TypeError at every protocol.
py::tuple reduce_ex(const py::object& self,
                    const Integer<int, Named<"__reduce_ex__ protocol">>& protocol) {
  const py::object object = py::module_::import("builtins").attr("object");
  return object.attr("__reduce_ex__")(self, std::max(protocol.value, 2));
}

}  // namespace

void register_pickle(Functions& m, CoreClasses& core) {
  // For every registered class (the envelope classes inherit it), so that no
  // protocol reaches copyreg's reconstruction.
  core.cache.def("__reduce_ex__", &reduce_ex, py::arg("protocol"));
  core.abstract.def("__reduce_ex__", &reduce_ex, py::arg("protocol"));
  m.def("serialization", &py_serialization, py::arg("env").none(false),
        "Serializes the envelope to support pickle.dumps.");
  m.def("deserialization", &py_deserialization, py::arg("serialized"),
        "Serializes the envelope to support pickle.loads.");
}

}  // namespace ondulix::bind
