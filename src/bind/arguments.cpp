/*
 * Checks Python arguments before they are converted and answers bad ones with errors that name the
 * argument. Small helpers classify a value through the C API and NumPy's dtype kind, and the
 * refuse_ functions build on them: each throws for what it rejects and returns silently otherwise,
 * so a caller can chain them. Integers go through as_index, whose null result means "not an
 * integer", and shown_integer spells them in messages. check_out_array is separate and tests an
 * output buffer against the dtype, shape and layout that a call needs.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bind.h"

namespace ondulix::bind {

namespace {

// Integers longer than this show as their first and last digits.
constexpr std::size_t kShownDigits = 40;
// Must stay at most half of kShownDigits, so that the head and tail of a shortened integer never
// share digits.
constexpr std::size_t kEndDigits = 6;

// A new reference that a Python C API call returned, or its error thrown.
py::object owned(PyObject* result) {
  if (result == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

// The power is a Python int, so it is exact at sizes where a double or a 64-bit integer would not
// be.
py::object ten_to(std::size_t power) {
  return owned(PyNumber_Power(py::int_(10).ptr(),
                              py::int_(static_cast<unsigned long long>(power)).ptr(), Py_None));
}

// The comparison has three outcomes: -1 means that it raised, which must not be read as false.
bool less(py::handle a, py::handle b) {
  const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
  if (r < 0) throw py::error_already_set();
  return r == 1;
}

// The decimal digits of a small non-negative Python int.
std::string digits_of(const py::object& n) { return py::str(n).cast<std::string>(); }

// NumPy's dtype kind of `src` ('f', 'U', ...), or 0 when it has none.
char dtype_kind(py::handle src) {
  // Answers the common Python scalars without an attribute lookup. NumPy scalars derived from
  // them, such as float64 and str_, also give 0 here, so callers test those base types themselves.
  if (PyFloat_Check(src.ptr()) || PyLong_Check(src.ptr()) || PyUnicode_Check(src.ptr())) return 0;
  if (!py::hasattr(src, "dtype")) return 0;
  const py::object dtype = src.attr("dtype");
  if (!py::hasattr(dtype, "kind")) return 0;
  const std::string kind = py::str(dtype.attr("kind"));
  return kind.size() == 1 ? kind[0] : 0;
}

bool is_text(py::handle src) {
  if (PyUnicode_Check(src.ptr()) || PyBytes_Check(src.ptr()) || PyByteArray_Check(src.ptr())) {
    return true;
  }
  const char kind = dtype_kind(src);
  return kind == 'U' || kind == 'S';
}

// "str", "numpy.float32", "numpy.ndarray of float64".
std::string kind_of(py::handle src) {
  std::string out = Py_TYPE(src.ptr())->tp_name;
  if (py::isinstance<py::array>(src)) {
    out += " of " + py::str(src.attr("dtype")).cast<std::string>();
  }
  return out;
}

// A Python int for an integer-like `src` (int, NumPy integer, 0-d integer
// array), else null; never a bool.
py::object as_index(py::handle src) {
  // bool derives from int and would pass as 0 or 1. An array of any shape passes PyIndex_Check,
  // because that looks only at the type; the call below then fails for unsuitable ones, and its
  // error is cleared.
  if (PyBool_Check(src.ptr()) || !PyIndex_Check(src.ptr())) return py::object();
  PyObject* index = PyNumber_Index(src.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    return py::object();
  }
  return py::reinterpret_steal<py::object>(index);
}

}  // namespace

bool is_complex_dtype(py::handle src) { return dtype_kind(src) == 'c'; }

std::string shown_integer(py::handle value) {
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (small == -1 && PyErr_Occurred()) throw py::error_already_set();
  // From here on the magnitude is at least 2^63, so bits is at least 64 and bits - 1 cannot wrap.
  if (overflow == 0) return std::to_string(small);
  // str() of an int of more than 4300 digits raises; the digits are counted
  // and cut from its size instead.
  const py::object n = owned(PyNumber_Absolute(value.ptr()));
  const auto bits = n.attr("bit_length")().cast<std::size_t>();
  // An estimate from 2^(bits - 1), which the two comparisons correct by one. For 10^20, bits is 67
  // and 66 * 0.30103 = 19.87 gives 20; 10^20 is not less than 10^20, so the count becomes 21.
  auto count = static_cast<std::size_t>(static_cast<double>(bits - 1) * std::log10(2.0)) + 1;
  if (!less(n, ten_to(count))) ++count;
  if (less(n, ten_to(count - 1))) --count;
  const std::string sign = overflow < 0 ? "-" : "";
  if (count <= kShownDigits) return sign + digits_of(n);
  // Dividing by 10^(count - 6) leaves exactly the six leading digits.
  const py::object head = owned(PyNumber_FloorDivide(n.ptr(), ten_to(count - kEndDigits).ptr()));
  const py::object tail = owned(PyNumber_Remainder(n.ptr(), ten_to(kEndDigits).ptr()));
  std::string last = digits_of(tail);
  // The remainder loses its leading zeros as a number: a tail of 42 is shown as "000042".
  last.insert(0, kEndDigits - last.size(), '0');
  return sign + digits_of(head) + "..." + last + " (" + std::to_string(count) + " digits)";
}

void refuse_text(py::handle src, const std::string& name, const char* wanted) {
  if (is_text(src))
    throw py::type_error(name + " must be " + wanted + ", not " + kind_of(src) + ".");
}

void refuse_real(py::handle src, const std::string& name) {
  refuse_text(src, name, "a real number");
  // A 0-d array is judged by the Python value it holds, so text or a huge integer inside it is
  // refused under the same name.
  if (py::isinstance<py::array>(src) &&
      py::array(py::reinterpret_borrow<py::array>(src)).ndim() == 0) {
    refuse_real(src.attr("item")(), name);
    return;
  }
  const py::object index = as_index(src);
  if (!index) return;
  // Only the error state matters: the returned -1.0 is also a valid value. Python's OverflowError
  // is replaced by a ValueError that names the argument.
  PyLong_AsDouble(index.ptr());
  if (PyErr_Occurred()) {
    PyErr_Clear();
    throw py::value_error(name + " is too large for a double (got " + shown_integer(index) + ").");
  }
}

void refuse_non_integer(py::handle src, const std::string& name, const char* wanted) {
  refuse_text(src, name, wanted);
  const char kind = dtype_kind(src);
  // The dtype kind catches what the Python type checks miss, such as float32 scalars and
  // floating-point arrays.
  if (PyFloat_Check(src.ptr()) || PyComplex_Check(src.ptr()) || kind == 'f' || kind == 'c') {
    throw py::type_error(name + " must be " + wanted + ", not " + kind_of(src) + ".");
  }
}

void refuse_integer(py::handle src, const std::string& name, long long lo, long long hi, int bits) {
  const py::object index = as_index(src);
  if (!index) return;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // On overflow v is -1, which can lie within [lo, hi], so the overflow flag has to be tested as
  // well.
  if (overflow != 0 || v < lo || v > hi) {
    throw py::value_error(name + " must be a " + std::to_string(bits) + "-bit integer (got " +
                          shown_integer(index) + ").");
  }
}

std::optional<IntegerValue> integer_argument(py::handle src, const std::string& name,
                                             const char* wanted) {
  refuse_non_integer(src, name, wanted);
  const py::object index = as_index(src);
  // A bool ends here too, since as_index gives null for it.
  if (!index) return std::nullopt;
  IntegerValue out;
  out.value = PyLong_AsLongLongAndOverflow(index.ptr(), &out.overflow);
  out.shown = shown_integer(index);
  return out;
}

void refuse_complex(py::handle src, const std::string& name, bool array) {
  if (!array) {
    // A plain Python complex has no dtype and passes this check.
    if (is_complex_dtype(src)) {
      throw py::type_error(name + " must be a real number, not " +
                           std::string(py::str(src.attr("dtype").attr("name"))) + ".");
    }
    return;
  }
  py::object values = py::reinterpret_borrow<py::object>(src);
  if (!py::isinstance<py::array>(src)) {
    try {
      // NumPy picks one dtype for the whole sequence, so a single complex element shows: [1, 2j]
      // becomes complex128.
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

namespace {

// A shape as NumPy spells it: "(3,)", "(2, 5)".
std::string shape_text(const py::ssize_t* dims, std::size_t count) {
  std::string out = "(";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(dims[i]);
  }
  // One dimension needs the trailing comma of a Python tuple; no dimensions give "()".
  return out + (count == 1 ? ",)" : ")");
}

}  // namespace

void check_out_array(const py::array& out, const std::vector<py::ssize_t>& shape,
                     const py::dtype& dtype, const char* what) {
  const std::string expected = std::string(what) + " must be a writable C-contiguous " +
                               py::str(dtype).cast<std::string>() + " array of shape " +
                               shape_text(shape.data(), shape.size());
  if (!out.dtype().equal(dtype)) {
    throw py::type_error(expected + "; got dtype " + py::str(out.dtype()).cast<std::string>() +
                         ".");
  }
  const auto ndim = static_cast<std::size_t>(out.ndim());
  // The dimension counts are compared first, because std::equal reads shape.size() entries from
  // out.shape().
  if (ndim != shape.size() || !std::equal(shape.begin(), shape.end(), out.shape())) {
    throw py::value_error(expected + "; got shape " + shape_text(out.shape(), ndim) + ".");
  }
  if (!(out.flags() & py::array::c_style)) {
    throw py::value_error(expected + "; got an array that is not C-contiguous.");
  }
  if (!out.writeable()) throw py::value_error(expected + "; got a read-only array.");
}

}  // namespace ondulix::bind
