#include <string>

#include "bind.h"

namespace ondulix::bind {

bool is_complex_dtype(py::handle src) {
  if (PyFloat_Check(src.ptr()) || PyLong_Check(src.ptr())) return false;
  if (!py::hasattr(src, "dtype")) return false;
  const py::object dtype = src.attr("dtype");
  if (!py::hasattr(dtype, "kind")) return false;
  const py::object kind = dtype.attr("kind");
  return kind.equal(py::str("c"));
}

void refuse_complex(py::handle src, const std::string& name, bool array) {
  if (!array) {
    if (is_complex_dtype(src)) {
      throw py::type_error(name + " must be a real number, not " +
                           std::string(py::str(src.attr("dtype").attr("name"))) + ".");
    }
    return;
  }
  py::object values = py::reinterpret_borrow<py::object>(src);
  if (!py::isinstance<py::array>(src)) {
    try {
      values = py::module_::import("numpy").attr("asarray")(src);
    } catch (const py::error_already_set&) {
      return;  // not array-like: the conversion refuses it
    }
  }
  if (is_complex_dtype(values)) {
    throw py::type_error(name + " must hold real numbers, not an array of " +
                         std::string(py::str(values.attr("dtype").attr("name"))) + ".");
  }
}

}  // namespace ondulix::bind
