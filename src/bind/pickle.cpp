#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../envelopes/core/sample_memory.h"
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

namespace {

// A view of an exporter's memory, released (with the interpreter lock held)
// when it goes: until then the exporter keeps the memory where it is and,
// for a bytearray or an mmap, refuses to resize or close it.
class BufferView final {
 public:
  explicit BufferView(py::handle source) {
    // Strides and format, so that a layout the reader cannot take is refused
    // here with its own message rather than by the exporter.
    if (PyObject_GetBuffer(source.ptr(), &view_, PyBUF_RECORDS_RO) != 0) {
      throw py::error_already_set();
    }
  }
  ~BufferView() { PyBuffer_Release(&view_); }
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;

  const Py_buffer& operator*() const { return view_; }

 private:
  Py_buffer view_{};
};

// The format of an item of one byte, with or without a byte-order mark.
bool byte_format(const char* format) {
  if (format == nullptr) return true;  // unsigned bytes
  std::string_view f(format);
  if (!f.empty() && std::string_view("@=<>!").find(f.front()) != std::string_view::npos) {
    f.remove_prefix(1);
  }
  return f == "B" || f == "b" || f == "c";
}

}  // namespace

EnvPtr read_state(py::handle state, const std::string& name) {
  const BufferView view(state);
  const Py_buffer& v = *view;
  const std::string expected = name + " must be a C-contiguous buffer of bytes";
  if (v.itemsize != 1 || !byte_format(v.format)) {
    throw py::type_error(expected + "; got a buffer of items of format '" +
                         (v.format ? v.format : "B") + "'.");
  }
  if (PyBuffer_IsContiguous(&v, 'C') == 0) {
    throw py::value_error(expected + "; got a buffer that is not C-contiguous.");
  }
  const std::string_view data(static_cast<const char*>(v.buf), static_cast<std::size_t>(v.len));
  // The reader touches only these bytes, which the view holds in place until
  // it is released after the lock is taken back.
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
//
// From protocol 5 on, the state travels as a PickleBuffer over the same bytes:
// in band the pickler writes it exactly as it writes bytes, and given a
// buffer_callback it hands the bytes out of band, uncopied.
py::tuple reduce_ex(const py::object& self,
                    const Integer<int, Named<"__reduce_ex__ protocol">>& protocol) {
  const py::object object = py::module_::import("builtins").attr("object");
  py::tuple reduction = object.attr("__reduce_ex__")(self, std::max(protocol.value, 2));
  if (protocol.value < 5 || reduction.size() < 3 || !PyBytes_Check(reduction[2].ptr())) {
    return reduction;
  }
  PyObject* buffer = PyPickleBuffer_FromObject(reduction[2].ptr());
  if (buffer == nullptr) throw py::error_already_set();
  py::list parts(reduction);
  parts[2] = py::reinterpret_steal<py::object>(buffer);
  return py::tuple(parts);
}

}  // namespace

void register_pickle(Functions& m, CoreClasses& core) {
  // For every registered class (the envelope classes inherit it), so that no
  // protocol reaches copyreg's reconstruction.
  core.cache.def("__reduce_ex__", &reduce_ex, py::arg("protocol"));
  core.abstract.def("__reduce_ex__", &reduce_ex, py::arg("protocol"));
  m.def("serialization", &py_serialization, py::arg("env").none(false),
        "Serializes the envelope to support pickle.dumps.");
  m.def(
      "deserialization",
      [](const StateBuffer& serialized) {
        return read_state(serialized.value, "deserialization serialized");
      },
      py::arg("serialized"), "Serializes the envelope to support pickle.loads.");
}

}  // namespace ondulix::bind
