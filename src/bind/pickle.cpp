#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// pybind11 runs __init__ and a function named __setstate__ as constructors,
// and a constructor called on an object that already holds a value returns
// at once: a live object would take any arguments or state silently. The
// entry Python sees instead passes a fresh instance to that constructor
// unchanged. For a live one, __init__ is refused; __setstate__ reads the
// state into a throwaway instance of the same class, so the state is refused
// exactly as unpickling refuses it, and the live object is never touched.
// The entry keeps the constructor's name and text.
struct ConstructorEntry {
  PyMethodDef def;
  std::string name;
  std::string doc;
  py::object constructor;  // pybind11's own entry of the class
  bool setstate;
};

bool holds_value(PyObject* self) {
  const auto* tinfo = py::detail::get_type_info(Py_TYPE(self));
  if (tinfo == nullptr) return false;
  for (const auto& v_h :
       py::detail::values_and_holders(reinterpret_cast<py::detail::instance*>(self))) {
    if (!v_h.holder_constructed()) return false;
  }
  return true;
}

PyObject* guarded_constructor(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  const auto& entry = *static_cast<ConstructorEntry*>(PyCapsule_GetPointer(capsule, nullptr));
  PyObject* const constructor = entry.constructor.ptr();
  if (nargs < 1 || !holds_value(args[0])) {
    return PyObject_Vectorcall(constructor, args, nargs, kwnames);
  }
  PyTypeObject* const type = Py_TYPE(args[0]);
  if (!entry.setstate) {
    PyErr_Format(PyExc_TypeError,
                 "%s object is already initialised: its constructor cannot run again.",
                 type->tp_name);
    return nullptr;
  }
  PyObject* const no_args = PyTuple_New(0);
  if (no_args == nullptr) return nullptr;
  PyObject* const fresh = type->tp_new(type, no_args, nullptr);
  Py_DECREF(no_args);
  if (fresh == nullptr) return nullptr;
  std::vector<PyObject*> call(args, args + nargs + (kwnames ? PyTuple_GET_SIZE(kwnames) : 0));
  call[0] = fresh;
  PyObject* const result = PyObject_Vectorcall(constructor, call.data(), nargs, kwnames);
  Py_DECREF(fresh);
  if (result == nullptr) return nullptr;
  Py_DECREF(result);
  Py_RETURN_NONE;
}

void guard_constructor(const py::object& cls, const char* name) {
  auto entry = std::make_unique<ConstructorEntry>();
  entry->name = name;
  entry->constructor = cls.attr(name);
  entry->doc = py::str(entry->constructor.attr("__doc__"));
  entry->setstate = entry->name == "__setstate__";
  entry->def = {entry->name.c_str(),
                reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&guarded_constructor)),
                METH_FASTCALL | METH_KEYWORDS, entry->doc.c_str()};
  py::capsule owner(entry.get(), [](void* p) {
    std::unique_ptr<ConstructorEntry>(static_cast<ConstructorEntry*>(p));
  });
  PyMethodDef* const def = &entry.release()->def;
  const py::object module_name = cls.attr("__module__");
  const auto function = py::reinterpret_steal<py::object>(
      PyCMethod_New(def, owner.ptr(), module_name.ptr(), nullptr));
  if (!function) throw py::error_already_set();
  const auto method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
  if (!method) throw py::error_already_set();
  cls.attr(name) = method;
}

// Protocols 0 and 1 would rebuild an instance through copyreg's
// _reconstructor, which makes it without the C++ side and aborts; they are
// given the reduction of protocol 2 instead (the class's own __new__, then
// __setstate__), which they encode as a call of copyreg.__newobj__. From
// protocol 2 on, object's reduction is left as it is, so those pickles stay
// byte for byte what they were; a class without a pickling pair is refused
// with its TypeError at every protocol.
py::tuple reduce_ex(const py::object& self, int protocol) {
  const py::object object = py::module_::import("builtins").attr("object");
  return object.attr("__reduce_ex__")(self, std::max(protocol, 2));
}

}  // namespace

// Every class with a pickling pair has a __setstate__ of its own, and every
// class with a Python constructor an __init__ that pybind11 documents by its
// signatures; that of a class without one already refuses every call.
void guard_constructors(py::module_& m) {
  for (const auto& cls : registered_classes(m)) {
    const py::dict own = cls.attr("__dict__");
    if (own.contains("__setstate__")) guard_constructor(cls, "__setstate__");
    if (own.contains("__init__") &&
        py::str(own["__init__"].attr("__doc__")).cast<std::string>().starts_with("__init__(")) {
      guard_constructor(cls, "__init__");
    }
  }
}

void register_pickle(py::module_& m) {
  // For every registered class (the envelope classes inherit it), so that no
  // protocol reaches copyreg's reconstruction.
  py::class_<WaveCache>(m.attr("WaveCache")).def("__reduce_ex__", &reduce_ex, py::arg("protocol"));
  AbstractClass(m.attr("AbstractEnvelope")).def("__reduce_ex__", &reduce_ex, py::arg("protocol"));
  m.def("serialization", &py_serialization, py::arg("env").none(false),
        "Serializes the envelope to support pickle.dumps.");
  m.def("deserialization", &py_deserialization, py::arg("serialized"),
        "Serializes the envelope to support pickle.loads.");
}

}  // namespace ondulix::bind
