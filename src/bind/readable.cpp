// The forms of an envelope that people read, store as text and compare:
// describe() (whole or bounded), the displays of IPython and Jupyter,
// equals(), and the JSON-ready dictionary of to_dict() and from_dict().
// Every walk over a tree keeps its own stack, so no tree the module can
// build is too deep for it, in any thread.
#include <pybind11/typing.h>

#include <boost/unordered/unordered_flat_map.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bind.h"

namespace ondulix::bind {
namespace {
class JsonValue;
}  // namespace
}  // namespace ondulix::bind

template <>
struct pybind11::detail::handle_type_name<ondulix::bind::JsonValue> {
  static constexpr auto name = const_name("typing.Any");
};

namespace ondulix::bind {

namespace {

// ---- the concrete class of a node ----

template <class T>
struct PythonName {
  static constexpr const char* value = T::kName;
};
template <>
struct PythonName<Custom> {
  static constexpr const char* value = "Custom";
};
template <>
struct PythonName<EnvMix> {
  static constexpr const char* value = "EnvMix";
};
template <>
struct PythonName<EnvShift> {
  static constexpr const char* value = "EnvShift";
};
template <>
struct PythonName<EnvSum> {
  static constexpr const char* value = "EnvSum";
};
template <>
struct PythonName<EnvProd<float>> {
  static constexpr const char* value = "RealEnvProd";
};
template <>
struct PythonName<EnvProd<cfloat>> {
  static constexpr const char* value = "COMPLEXEnvProd";
};
// The class name Python shows for T.
template <class T>
inline constexpr const char* kPythonName = PythonName<T>::value;

template <class Kind, class F>
decltype(auto) visit_as(const AbstractEnvelope& node, F& f) {
  return f(static_cast<const Kind&>(node));
}
// Both products share a tag; the concrete class decides.
template <template <class> class Kind, class F>
decltype(auto) visit_as(const AbstractEnvelope& node, F& f) {
  if (const auto* real = dynamic_cast<const Kind<float>*>(&node)) return f(*real);
  return f(static_cast<const Kind<cfloat>&>(node));
}

// Calls f with the node as its concrete class.
template <class F>
decltype(auto) visit(const AbstractEnvelope& node, F&& f) {
  switch (node.env_type()) {
#define ONDULIX_VISIT_KIND(kind, tag, role) \
  case EnvType::kind:                       \
    return visit_as<kind>(node, f);
    ONDULIX_ENV_KINDS(ONDULIX_VISIT_KIND)
#undef ONDULIX_VISIT_KIND
  }
  throw std::logic_error("A node of no known kind.");
}

// What to_dict() returns and from_dict() takes: any JSON value, which the
// stub spells typing.Any.
inline bool any_value(PyObject*) { return true; }
class JsonValue : public py::object {
 public:
  PYBIND11_OBJECT_DEFAULT(JsonValue, py::object, any_value)
};
using JsonDict = py::typing::Dict<py::str, JsonValue>;

template <class T>
concept FieldLeaf = requires {
  T::fields();
};

// The children a node's record names, appended to `out`.
void children_of(const AbstractEnvelope& node, std::vector<ChildRef>& out) {
  RecordSink measure(out);
  node.write_record(measure);
}

// ---- values as describe() spells them ----

// Python's repr of a double: the shortest digits that read back the same
// (std::to_chars finds the same ones), in positional form for a decimal
// exponent from -5 to 15 and with ".0" when there is no fractional part,
// else in scientific form with at least two exponent digits.
void append_repr(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "nan";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "inf" : "-inf";
    return;
  }
  char buf[40];
  const auto written = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(written.ptr - buf));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  char digits[24];
  std::size_t count = 0;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits[count++] = c;
  }
  const std::string_view power = text.substr(e + 1);
  int exponent = 0;
  std::from_chars(power.data() + 1, power.data() + power.size(), exponent);
  if (power.front() == '-') exponent = -exponent;
  const int point = exponent + 1;  // digits before the decimal point
  const std::string_view d(digits, count);
  if (point <= -4 || point > 16) {
    out += d.front();
    if (count > 1) {
      out += '.';
      out += d.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  } else if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += d;
  } else if (static_cast<std::size_t>(point) >= count) {
    out += d;
    out.append(static_cast<std::size_t>(point) - count, '0');
    out += ".0";
  } else {
    out += d.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += d.substr(static_cast<std::size_t>(point));
  }
}

// A single-precision value as its shortest decimal ("0.1", not
// 0.10000000149011612), read as a double.
double shortest(float x) {
  char buf[32];
  const auto written = std::to_chars(buf, buf + sizeof buf, x);
  double value = 0.0;
  std::from_chars(buf, written.ptr, value);
  return value;
}

void append_value(std::string& out, double x) { append_repr(out, x); }
void append_value(std::string& out, float x) { append_repr(out, shortest(x)); }
void append_value(std::string& out, bool b) { out += b ? "True" : "False"; }
void append_value(std::string& out, std::int32_t i) { out += std::to_string(i); }
void append_value(std::string& out, cfloat z) {
  const auto value = py::reinterpret_steal<py::object>(
      PyComplex_FromDoubles(shortest(z.real()), shortest(z.imag())));
  out += py::repr(value).cast<std::string>();
}

// ---- describe() ----

// The line of a tree, built with an explicit stack of what is still to be
// written. With a limit, a sum shows at most `limit` children (its first and
// last ones), and nodes nested deeper than `limit` levels show as
// "Name(...)". With a budget, the text stops after that many characters.
class Describer {
 public:
  Describer(std::optional<std::size_t> limit, std::size_t budget)
      : limit_(limit), budget_(budget) {}

  std::string run(const AbstractEnvelope& root) {
    push_node(&root, 1);
    while (!tasks_.empty() && out_.size() <= budget_) {
      const Task top = tasks_.back();
      switch (top.kind) {
        case Task::kLiteral:
          tasks_.pop_back();
          out_ += top.literal;
          break;
        case Task::kNode:
          tasks_.pop_back();
          expand(*top.node, top.at);
          break;
        case Task::kClose:
          tasks_.pop_back();
          visit(*top.node, [&](const auto& n) { close(n); });
          break;
        case Task::kMemoEnd:
          tasks_.pop_back();
          memo_.emplace(top.node, out_.substr(top.at));
          break;
        case Task::kChildren:
          next_child();
          break;
      }
    }
    if (out_.size() > budget_) {
      out_.resize(budget_);
      out_ += " ...";
    }
    return std::move(out_);
  }

 private:
  // What is still to be written, a few words each.
  struct Task {
    enum Kind : std::uint8_t { kLiteral, kNode, kClose, kMemoEnd, kChildren } kind;
    const AbstractEnvelope* node;  // kNode, kClose, kMemoEnd
    std::size_t at;                // kNode: its depth; kMemoEnd: where its text began
    const char* literal;           // kLiteral
  };
  // A sum whose children are being written, from `next` on; the first
  // `head` come before what is left out.
  struct Children {
    SumChildren envs;
    std::size_t depth, next, head;
    std::size_t began;  // where the first child's text begins
  };

  static constexpr std::size_t kEstimateFrom = 64;

  void push_literal(const char* text) { tasks_.push_back({Task::kLiteral, nullptr, 0, text}); }
  void push_node(const AbstractEnvelope* node, std::size_t depth) {
    if (node == nullptr) {
      push_literal("None");
    } else {
      tasks_.push_back({Task::kNode, node, depth, nullptr});
    }
  }
  void push_close(const AbstractEnvelope& node) {
    tasks_.push_back({Task::kClose, &node, 0, nullptr});
  }

  void expand(const AbstractEnvelope& node, std::size_t depth) {
    // A node held in several places is written once and copied after: an
    // aligned sum describes its shared pulse once. A bounded text depends on
    // the depth, so it is not kept.
    if (!limit_ && node.weak_from_this().use_count() > 1) {
      if (const auto it = memo_.find(&node); it != memo_.end()) {
        out_ += it->second;
        return;
      }
      tasks_.push_back({Task::kMemoEnd, &node, out_.size(), nullptr});
    }
    visit(node, [&](const auto& n) { write(n, depth); });
  }

  // One child of the innermost sum at a time, with the separators and what
  // is left out.
  void next_child() {
    Children& sum = sums_.back();
    const std::size_t n = sum.envs.size();
    if (sum.next == sum.head && sum.head < n) {
      const std::size_t tail = *limit_ / 2;
      out_ += "... " + std::to_string(n - sum.head - tail) + " more ...";
      sum.next = n - tail;
      if (sum.next < n) out_ += ", ";
      return;
    }
    if (sum.next == n) {
      out_ += ')';
      tasks_.pop_back();
      sums_.pop_back();
      return;
    }
    if (sum.next == 1 && n > kEstimateFrom) {
      // Children of a long sum are mostly alike: room for all of them at
      // once spares the copies and the fresh pages of growing step by step.
      const std::size_t each = out_.size() - sum.began;
      const std::size_t room = std::min(budget_, out_.size() + each * (n - 1) / 8 * 9);
      if (room > out_.capacity()) out_.reserve(room);
    }
    const AbstractEnvelope* child = sum.envs[sum.next].get();
    const std::size_t depth = sum.depth;
    if (++sum.next < n) push_literal(", ");  // written after the child
    push_node(child, depth);
  }

  bool cut(const char* name, std::size_t depth) {
    if (!limit_ || depth <= *limit_) return false;
    out_ += name;
    out_ += "(...)";
    return true;
  }

  // A leaf: its class and the fields Python reads back.
  template <FieldLeaf T>
  void write(const T& leaf, std::size_t depth) {
    if (cut(kPythonName<T>, depth)) return;
    out_ += kPythonName<T>;
    out_ += '(';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          const auto one = [&](const auto& field) {
            if (!field.property) return;
            if (!first) out_ += ", ";
            first = false;
            out_ += field.name;
            out_ += '=';
            append_value(out_, leaf.*(field.member));
          };
          (one(f), ...);
        },
        T::fields());
    out_ += ')';
  }

  // The samples show as their type and count.
  void write(const Custom& c, std::size_t depth) {
    if (cut("Custom", depth)) return;
    out_ += "Custom(t_start=";
    append_value(out_, c.t_start);
    out_ += ", dt=";
    append_value(out_, c.dt);
    out_ += c.complex_data ? ", data=complex64[" + std::to_string(c.complex_data->size()) + "])"
                           : ", data=float32[" + std::to_string(c.real_data->size()) + "])";
  }

  void write(const EnvMix& m, std::size_t depth) {
    if (cut("EnvMix", depth)) return;
    out_ += "EnvMix(env=";
    push_literal(")");
    push_node(m.carrier().get(), depth + 1);
    push_literal(", carrier=");
    push_node(m.env().get(), depth + 1);
  }

  void write(const EnvShift& s, std::size_t depth) {
    if (cut("EnvShift", depth)) return;
    out_ += "EnvShift(env=";
    push_close(s);
    push_node(s.env().get(), depth + 1);
  }
  void close(const EnvShift& s) {
    out_ += ", dt=";
    append_value(out_, s.dt);
    out_ += ')';
  }

  template <class T>
  void write(const EnvProd<T>& p, std::size_t depth) {
    if (cut(kPythonName<EnvProd<T>>, depth)) return;
    out_ += kPythonName<EnvProd<T>>;
    out_ += "(env=";
    push_close(p);
    push_node(p.env().get(), depth + 1);
  }
  template <class T>
  void close(const EnvProd<T>& p) {
    out_ += ", amp=";
    append_value(out_, p.amp);
    out_ += ')';
  }
  // Only the one-child composites close with a value.
  void close(const AbstractEnvelope&) {}

  // Children positional; with a limit the first and the last, and how many
  // lie between.
  void write(const EnvSum& s, std::size_t depth) {
    if (cut("EnvSum", depth)) return;
    out_ += "EnvSum(";
    SumChildren envs = s.envs();
    const std::size_t head = limit_ && envs.size() > *limit_ ? (*limit_ + 1) / 2 : envs.size();
    sums_.push_back({std::move(envs), depth + 1, 0, head, out_.size()});
    tasks_.push_back({Task::kChildren, &s, 0, nullptr});
  }

  std::optional<std::size_t> limit_;
  std::size_t budget_;
  std::string out_;
  std::vector<Task> tasks_;
  std::vector<Children> sums_;
  boost::unordered_flat_map<const AbstractEnvelope*, std::string> memo_;
};

std::size_t checked_limit(std::optional<std::int64_t> limit) {
  if (*limit < 1) {
    throw py::value_error("describe limit must be None or at least 1, not " +
                          std::to_string(*limit) + ".");
  }
  return static_cast<std::size_t>(*limit);
}

std::string describe(const AbstractEnvelope& env, std::optional<std::int64_t> limit) {
  std::optional<std::size_t> bound;
  if (limit) bound = checked_limit(limit);
  return Describer(bound, std::numeric_limits<std::size_t>::max()).run(env);
}

// ---- the displays of IPython and Jupyter ----

// Children a sum shows, and characters of the description, in a display.
constexpr std::size_t kDisplayLimit = 6;
constexpr std::size_t kDisplayChars = 1800;

// Leaves other than carriers, each counted at every use. Every tree the
// module builds or reads stays within a small multiple of its stored size
// when counted so (the reader's expansion bound), so this stays linear.
std::uint64_t count_pulses(const AbstractEnvelope& root) {
  std::uint64_t pulses = 0;
  std::vector<ChildRef> stack{ChildRef(&root, false)};
  while (!stack.empty()) {
    const AbstractEnvelope* node = stack.back().node();
    stack.pop_back();
    if (!is_composite(node->env_type())) {
      if (kind_role(node->env_type()) == KindRole::leaf) ++pulses;
      continue;
    }
    children_of(*node, stack);
  }
  return pulses;
}

// "EnvSum, 100000 pulses, span [-15.0, 3999985.0], real", then the bounded line.
std::string display(const AbstractEnvelope& env) {
  std::string out =
      visit(env, [](const auto& n) { return std::string(kPythonName<std::decay_t<decltype(n)>>); });
  const std::uint64_t pulses = count_pulses(env);
  out += ", " + std::to_string(pulses) + (pulses == 1 ? " pulse" : " pulses");
  try {
    const double start = env.start();
    const double end = env.end();
    out += ", span [";
    append_repr(out, start);
    out += ", ";
    append_repr(out, end);
    out += "]";
  } catch (const std::runtime_error&) {
    out += ", no span";  // an empty sum
  }
  out += env.is_complex() ? ", complex\n" : ", real\n";
  return out + Describer(kDisplayLimit, kDisplayChars).run(env);
}

std::string html_escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string html(const std::string& text) { return "<pre>" + html_escaped(text) + "</pre>"; }

std::string cache_summary(const WaveCache& wc) {
  std::string out = "WaveCache(resolution=";
  append_repr(out, wc.resolution());
  out += ", blocks=" + std::to_string(wc.size()) + ", bytes=" + std::to_string(wc.nbytes()) +
         ", max_bytes=";
  out += wc.max_bytes() ? std::to_string(*wc.max_bytes()) : "None";
  return out + ")";
}

// ---- to_dict() ----

constexpr const char* kFormat = "ondulix.envelope";
constexpr std::int64_t kVersion = 1;

py::float_ number(double x) { return py::float_(x); }
py::list pair(cfloat z) {
  py::list out(2);
  out[0] = number(z.real());
  out[1] = number(z.imag());
  return out;
}
py::object field_value(double x) { return number(x); }
py::object field_value(float x) { return number(x); }  // exact as a double
py::object field_value(bool b) { return py::bool_(b); }
py::object field_value(std::int32_t i) { return py::int_(i); }

// One node's dictionary; `children` holds the indices of the children its
// record names, in record order.
class NodeWriter {
 public:
  explicit NodeWriter(std::span<const std::size_t> children) : children_(children) {}

  template <FieldLeaf T>
  py::dict operator()(const T& leaf) const {
    py::dict d = start<T>();
    std::apply([&](const auto&... f) { ((d[f.name] = field_value(leaf.*(f.member))), ...); },
               T::fields());
    return d;
  }
  py::dict operator()(const Custom& c) const {
    py::dict d = start<Custom>();
    d["start"] = number(c.t_start);
    d["dt"] = number(c.dt);
    if (c.complex_data) {
      py::list data(c.complex_data->size());
      for (std::size_t i = 0; i < c.complex_data->size(); ++i) data[i] = pair((*c.complex_data)[i]);
      d["data"] = data;
    } else {
      py::list data(c.real_data->size());
      for (std::size_t i = 0; i < c.real_data->size(); ++i) data[i] = number((*c.real_data)[i]);
      d["data"] = data;
    }
    return d;
  }
  py::dict operator()(const EnvMix&) const {
    py::dict d = start<EnvMix>();
    d["env"] = children_[0];
    d["carrier"] = children_[1];
    return d;
  }
  py::dict operator()(const EnvShift& s) const {
    py::dict d = start<EnvShift>();
    d["env"] = children_[0];
    d["dt"] = number(s.dt);
    return d;
  }
  py::dict operator()(const EnvProd<float>& p) const {
    py::dict d = start<EnvProd<float>>();
    d["env"] = children_[0];
    d["amp"] = number(p.amp);
    return d;
  }
  py::dict operator()(const EnvProd<cfloat>& p) const {
    py::dict d = start<EnvProd<cfloat>>();
    d["env"] = children_[0];
    d["amp"] = pair(p.amp);
    return d;
  }
  py::dict operator()(const EnvSum&) const {
    py::dict d = start<EnvSum>();
    py::list envs(children_.size());
    for (std::size_t i = 0; i < children_.size(); ++i) envs[i] = children_[i];
    d["envs"] = envs;
    return d;
  }

 private:
  template <class T>
  static py::dict start() {
    py::dict d;
    d["kind"] = kPythonName<T>;
    return d;
  }
  std::span<const std::size_t> children_;
};

// Every distinct node once, each after its children, the root last.
JsonDict to_dict(const AbstractEnvelope& root) {
  py::list nodes;
  // Indices of the nodes that may be met more than once; a node whose only
  // owner is its parent is met once.
  boost::unordered_flat_map<const AbstractEnvelope*, std::size_t> index;
  std::vector<ChildRef> kids;         // the children of the open nodes
  std::vector<std::size_t> resolved;  // their indices, once known
  struct Open {
    const AbstractEnvelope* node;
    bool sole;
    std::size_t first, next;
  };
  std::vector<Open> open;
  const auto enter = [&](const AbstractEnvelope* node, bool sole) {
    const std::size_t first = kids.size();
    children_of(*node, kids);
    resolved.resize(kids.size());
    open.push_back({node, sole, first, first});
  };
  enter(&root, false);
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next < kids.size()) {
      const ChildRef child = kids[top.next++];
      if (!child.sole_owner()) {
        if (const auto it = index.find(child.node()); it != index.end()) {
          resolved[top.next - 1] = it->second;
          continue;
        }
      }
      enter(child.node(), child.sole_owner());
      continue;
    }
    const std::size_t at = nodes.size();
    const std::span<const std::size_t> children(resolved.data() + top.first,
                                                kids.size() - top.first);
    nodes.append(visit(*top.node, NodeWriter(children)));
    if (!top.sole) index.emplace(top.node, at);
    kids.erase(kids.begin() + static_cast<std::ptrdiff_t>(top.first), kids.end());
    resolved.resize(top.first);
    open.pop_back();
    if (!open.empty()) resolved[open.back().next - 1] = at;
  }
  JsonDict out;
  out["format"] = kFormat;
  out["version"] = kVersion;
  out["nodes"] = nodes;
  out["root"] = nodes.size() - 1;
  return out;
}

// ---- from_dict() ----

std::string type_name(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

// A Python int, not a bool, as a signed 64-bit value; nullopt when it is none.
std::optional<std::int64_t> as_int(py::handle value, bool& overflow) {
  overflow = false;
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) return std::nullopt;
  int over = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &over);
  if (over != 0) {
    overflow = true;
    return std::nullopt;
  }
  return v;
}

std::string text_of(py::handle value) { return py::repr(value).cast<std::string>(); }

// Reads one node's fields, naming the node in every error: "nodes[3] (Gaussian) ".
class NodeReader {
 public:
  NodeReader(py::dict node, std::size_t index, const char* kind, const std::vector<EnvPtr>& built)
      : node_(std::move(node)), index_(index), kind_(kind), built_(built) {}

  std::string where() const { return "nodes[" + std::to_string(index_) + "] (" + kind_ + ")"; }
  [[noreturn]] void value_error(const std::string& what) const {
    throw py::value_error(where() + " " + what);
  }
  [[noreturn]] void type_error(const std::string& what) const {
    throw py::type_error(where() + " " + what);
  }

  // Refuses a field other than "kind" and `names`.
  void only(std::initializer_list<const char*> names) const {
    for (const auto item : node_) {
      const std::string key = py::str(item.first);
      if (key == "kind") continue;
      bool known = false;
      for (const char* name : names) known = known || key == name;
      if (!known) value_error("has a field it does not take: " + text_of(item.first));
    }
  }

  py::handle get(const char* name) const {
    PyObject* value = PyDict_GetItemString(node_.ptr(), name);
    if (value == nullptr) value_error("is missing its field '" + std::string(name) + "'");
    return value;
  }

  double number(py::handle value, const std::string& name) const {
    if (PyFloat_Check(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
    if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
      const double v = PyLong_AsDouble(value.ptr());
      if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        value_error(name + " is too large for a double (got " + text_of(value) + ")");
      }
      return v;
    }
    type_error(name + " must be a number, not " + type_name(value));
  }
  cfloat complex_pair(py::handle value, const std::string& name) const {
    if (!(PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) || py::len(value) != 2) {
      type_error(name + " must be a pair [re, im] of numbers, not " +
                 (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())
                      ? "one of " + std::to_string(py::len(value)) + " items"
                      : type_name(value)));
    }
    const py::sequence parts = py::reinterpret_borrow<py::sequence>(value);
    return {static_cast<float>(number(parts[0], name + "[0]")),
            static_cast<float>(number(parts[1], name + "[1]"))};
  }

  template <class V>
  V read(const char* name) const {
    const py::handle value = get(name);
    if constexpr (std::is_same_v<V, double>) {
      return number(value, name);
    } else if constexpr (std::is_same_v<V, float>) {
      return static_cast<float>(number(value, name));
    } else if constexpr (std::is_same_v<V, cfloat>) {
      return complex_pair(value, name);
    } else if constexpr (std::is_same_v<V, bool>) {
      if (!PyBool_Check(value.ptr())) {
        type_error(std::string(name) + " must be true or false, not " + type_name(value));
      }
      return value.ptr() == Py_True;
    } else {
      static_assert(std::is_same_v<V, std::int32_t>, "a field of a type nodes do not hold");
      bool overflow = false;
      const auto v = as_int(value, overflow);
      if (!v && !overflow) {
        type_error(std::string(name) + " must be an integer, not " + type_name(value));
      }
      if (overflow || *v < std::numeric_limits<std::int32_t>::min() ||
          *v > std::numeric_limits<std::int32_t>::max()) {
        value_error(std::string(name) + " must be a 32-bit integer (got " + text_of(value) + ")");
      }
      return static_cast<std::int32_t>(*v);
    }
  }

  // The index of a child, which must come before this node.
  std::size_t child_index(py::handle value, const std::string& name) const {
    bool overflow = false;
    const auto v = as_int(value, overflow);
    if (!v && !overflow) type_error(name + " must be the index of a node, not " + type_name(value));
    if (overflow || *v < 0 || static_cast<std::uint64_t>(*v) >= index_) {
      const std::string earlier = index_ == 0
                                      ? "the first node has none"
                                      : "nodes[0] to nodes[" + std::to_string(index_ - 1) + "]";
      value_error(name + " must refer to a node before it, " + earlier + " (got " + text_of(value) +
                  "): children come before their parents");
    }
    return static_cast<std::size_t>(*v);
  }
  std::size_t child(const char* name) const { return child_index(get(name), name); }
  const EnvPtr& node(std::size_t index) const { return built_[index]; }

  // Builds the node, turning the constructor's refusal into an error naming
  // it; `owner` is the name the library's message begins with.
  template <class Make>
  EnvPtr construct(const char* owner, Make make) const {
    try {
      return make();
    } catch (const std::invalid_argument& e) {
      refuse(owner, e.what());
    } catch (const std::runtime_error& e) {
      refuse(owner, e.what());
    }
  }

  const py::dict& dict() const { return node_; }

 private:
  [[noreturn]] void refuse(const char* owner, std::string_view message) const {
    const std::string prefix = std::string(owner) + " ";
    if (message.starts_with(prefix)) message.remove_prefix(prefix.size());
    if (message.ends_with('.')) message.remove_suffix(1);
    value_error(std::string(message));
  }

  py::dict node_;
  std::size_t index_;
  const char* kind_;
  const std::vector<EnvPtr>& built_;
};

// A leaf through its constructor, its fields in their order.
template <class T>
EnvPtr read_leaf(const NodeReader& r) {
  return std::apply(
      [&](const auto&... f) {
        r.only({f.name...});
        // A braced list reads the fields in their order.
        std::tuple<typename std::decay_t<decltype(f)>::Value...> values{
            r.template read<typename std::decay_t<decltype(f)>::Value>(f.name)...};
        return r.construct(T::kName, [&] {
          return std::apply([](const auto&... v) -> EnvPtr { return std::make_shared<T>(v...); },
                            values);
        });
      },
      T::fields());
}

// A carrier has no constructor that checks it; its reader does.
EnvPtr read_carrier(const NodeReader& r) {
  r.only({"start", "end", "df", "phase", "dynamical"});
  ByteWriter record;
  record.f64(r.read<double>("start"));
  record.f64(r.read<double>("end"));
  record.f64(r.read<double>("df"));
  record.f64(r.read<double>("phase"));
  record.boolean(r.read<bool>("dynamical"));
  const std::string bytes = record.take();
  return r.construct(MixExp::kName, [&] {
    std::size_t pos = 0;
    return MixExp::deserialize(bytes, pos);
  });
}

// The samples: numbers for real data, [re, im] pairs for complex data.
EnvPtr read_custom(const NodeReader& r) {
  r.only({"start", "dt", "data"});
  const double start = r.read<double>("start");
  const double dt = r.read<double>("dt");
  const py::handle data = r.get("data");
  if (!PyList_Check(data.ptr()) && !PyTuple_Check(data.ptr())) {
    r.type_error("data must be a list of numbers or of [re, im] pairs, not " + type_name(data));
  }
  const py::sequence items = py::reinterpret_borrow<py::sequence>(data);
  const std::size_t n = py::len(items);
  const bool is_complex = n > 0 && (PyList_Check(items[0].ptr()) || PyTuple_Check(items[0].ptr()));
  const auto item = [&](std::size_t i) { return "data[" + std::to_string(i) + "]"; };
  if (is_complex) {
    auto samples = std::make_shared<Wave<cfloat>>(n);
    for (std::size_t i = 0; i < n; ++i) (*samples)[i] = r.complex_pair(items[i], item(i));
    return r.construct("Custom", [&] { return std::make_shared<Custom>(start, dt, samples); });
  }
  auto samples = std::make_shared<Wave<float>>(n);
  for (std::size_t i = 0; i < n; ++i) {
    (*samples)[i] = static_cast<float>(r.number(items[i], item(i)));
  }
  return r.construct("Custom", [&] { return std::make_shared<Custom>(start, dt, samples); });
}

EnvPtr read_mix(const NodeReader& r, std::vector<std::size_t>& children) {
  r.only({"env", "carrier"});
  const std::size_t env = r.child("env");
  const std::size_t carrier = r.child("carrier");
  if (r.node(carrier)->env_type() != EnvType::MixExp) {
    r.value_error("carrier must refer to a MixExp, and nodes[" + std::to_string(carrier) +
                  "] is not one");
  }
  children = {env, carrier};
  return r.construct("EnvMix", [&] {
    auto node = std::make_shared<EnvMix>(PendingChild{});
    const std::vector<EnvPtr> pair{r.node(env), r.node(carrier)};
    const SVIT positions[] = {0, 1};
    node->set_deserialized_env_ptr(positions, pair);
    return EnvPtr(std::move(node));
  });
}

EnvPtr read_shift(const NodeReader& r, std::vector<std::size_t>& children) {
  r.only({"env", "dt"});
  const std::size_t env = r.child("env");
  const double dt = r.read<double>("dt");
  children = {env};
  return r.construct("EnvShift", [&] { return std::make_shared<EnvShift>(r.node(env), dt); });
}

template <class T>
EnvPtr read_prod(const NodeReader& r, std::vector<std::size_t>& children) {
  r.only({"env", "amp"});
  const std::size_t env = r.child("env");
  const T amp = r.read<T>("amp");
  children = {env};
  return r.construct("EnvProd", [&] { return std::make_shared<EnvProd<T>>(r.node(env), amp); });
}

EnvPtr read_sum(const NodeReader& r, std::vector<std::size_t>& children) {
  r.only({"envs"});
  const py::handle envs = r.get("envs");
  if (!PyList_Check(envs.ptr()) && !PyTuple_Check(envs.ptr())) {
    r.type_error("envs must be a list of node indices, not " + type_name(envs));
  }
  const py::sequence items = py::reinterpret_borrow<py::sequence>(envs);
  const std::size_t n = py::len(items);
  children.resize(n);
  std::vector<EnvPtr> nodes(n);
  for (std::size_t i = 0; i < n; ++i) {
    children[i] = r.child_index(items[i], "envs[" + std::to_string(i) + "]");
    nodes[i] = r.node(children[i]);
  }
  return r.construct("EnvSum", [&] { return std::make_shared<EnvSum>(std::move(nodes)); });
}

using Reader = EnvPtr (*)(const NodeReader&, std::vector<std::size_t>&);

template <EnvPtr (*Read)(const NodeReader&)>
EnvPtr leaf_reader(const NodeReader& r, std::vector<std::size_t>&) {
  return Read(r);
}

// Every kind a node may name, by its Python class name.
const std::vector<std::pair<std::string_view, Reader>>& readers() {
  static const std::vector<std::pair<std::string_view, Reader>> table = {
      {"Gaussian", &leaf_reader<read_leaf<Gaussian>>},
      {"GaussianDRAG", &leaf_reader<read_leaf<GaussianDRAG>>},
      {"CosineDRAG", &leaf_reader<read_leaf<CosineDRAG>>},
      {"Triangle", &leaf_reader<read_leaf<Triangle>>},
      {"Rect", &leaf_reader<read_leaf<Rect>>},
      {"Flattop", &leaf_reader<read_leaf<Flattop>>},
      {"RippleRect", &leaf_reader<read_leaf<RippleRect>>},
      {"PowerSineCosine", &leaf_reader<read_leaf<PowerSineCosine>>},
      {"GaussianXPower", &leaf_reader<read_leaf<GaussianXPower>>},
      {"Custom", &leaf_reader<read_custom>},
      {"MixExp", &leaf_reader<read_carrier>},
      {"EnvMix", &read_mix},
      {"EnvShift", &read_shift},
      {"RealEnvProd", &read_prod<float>},
      {"COMPLEXEnvProd", &read_prod<cfloat>},
      {"EnvSum", &read_sum},
  };
  return table;
}

[[noreturn]] void refuse_top(const std::string& what) { throw py::value_error(what); }

// The reader's bound on shared parts: the nodes the root reaches, counted at
// each use, within what its height and child references allow.
void check_expansion(const std::vector<EnvPtr>& built,
                     const std::vector<std::vector<std::size_t>>& children, std::size_t root,
                     const std::string& where) {
  std::vector<bool> reached(root + 1, false);
  reached[root] = true;
  std::uint64_t references = 0;
  for (std::size_t i = root + 1; i-- > 0;) {
    if (!reached[i]) continue;
    references += children[i].size();
    for (const std::size_t c : children[i]) reached[c] = true;
  }
  const std::uint64_t limit =
      kExpansionPerLevel * built[root]->nesting_depth() * (references + 1) + kExpansionSlack;
  std::vector<std::uint64_t> expanded(root + 1, 0);
  for (std::size_t i = 0; i <= root; ++i) {
    if (!reached[i]) continue;
    std::uint64_t e = 1;
    for (const std::size_t c : children[i]) e = std::min(e + expanded[c], limit + 1);
    expanded[i] = e;
  }
  if (expanded[root] > limit) {
    refuse_top(where + " expands to more than " + std::to_string(limit) +
               " nodes when its shared parts are counted at each use, more than its size allows");
  }
}

EnvPtr from_dict(py::handle d) {
  if (!PyDict_Check(d.ptr())) {
    throw py::type_error("from_dict takes a dict, not " + type_name(d));
  }
  const py::dict top = py::reinterpret_borrow<py::dict>(d);
  for (const auto item : top) {
    const std::string key = py::str(item.first);
    if (key != "format" && key != "version" && key != "nodes" && key != "root") {
      refuse_top("from_dict got a key it does not take: " + text_of(item.first));
    }
  }
  const auto need = [&](const char* key) -> py::handle {
    PyObject* value = PyDict_GetItemString(top.ptr(), key);
    if (value == nullptr) refuse_top("from_dict is missing the key '" + std::string(key) + "'");
    return value;
  };
  const py::handle format = need("format");
  if (!PyUnicode_Check(format.ptr()) || py::str(format).cast<std::string>() != kFormat) {
    refuse_top("format must be '" + std::string(kFormat) + "' (got " + text_of(format) + ")");
  }
  const py::handle version = need("version");
  bool overflow = false;
  const auto v = as_int(version, overflow);
  if (!v || *v != kVersion) {
    refuse_top("version " + text_of(version) + " is not one this release reads (it reads " +
               std::to_string(kVersion) + ")");
  }
  const py::handle nodes = need("nodes");
  if (!PyList_Check(nodes.ptr()) && !PyTuple_Check(nodes.ptr())) {
    throw py::type_error("nodes must be a list of dicts, not " + type_name(nodes));
  }
  const py::sequence items = py::reinterpret_borrow<py::sequence>(nodes);
  const std::size_t n = py::len(items);
  if (n == 0) refuse_top("nodes must hold at least one node");
  const py::handle root_value = need("root");
  const auto root = as_int(root_value, overflow);
  if (!root && !overflow) {
    throw py::type_error("root must be the index of a node, not " + type_name(root_value));
  }
  if (!root || *root < 0 || static_cast<std::uint64_t>(*root) >= n) {
    refuse_top("root must be the index of a node, 0 to " + std::to_string(n - 1) + " (got " +
               text_of(root_value) + ")");
  }
  const auto root_index = static_cast<std::size_t>(*root);

  // Nodes the root does not reach are built, and so checked, then dropped.
  std::vector<EnvPtr> built(n);
  std::vector<std::vector<std::size_t>> children(n);
  for (std::size_t i = 0; i < n; ++i) {
    const py::handle item = items[i];
    const std::string at = "nodes[" + std::to_string(i) + "]";
    if (!PyDict_Check(item.ptr()))
      throw py::type_error(at + " must be a dict, not " + type_name(item));
    PyObject* kind = PyDict_GetItemString(item.ptr(), "kind");
    if (kind == nullptr) refuse_top(at + " has no 'kind'");
    if (!PyUnicode_Check(kind)) {
      throw py::type_error(at + " kind must be a str, not " + type_name(kind));
    }
    const std::string name = py::str(kind);
    Reader read = nullptr;
    const char* kind_text = nullptr;
    for (const auto& [known, reader] : readers()) {
      if (known == name) {
        read = reader;
        kind_text = known.data();
      }
    }
    if (read == nullptr) refuse_top(at + " has an unknown kind " + text_of(kind));
    const NodeReader reader(py::reinterpret_borrow<py::dict>(item), i, kind_text, built);
    built[i] = read(reader, children[i]);
  }
  check_expansion(built, children, root_index,
                  "nodes[" + std::to_string(root_index) + "] (the root)");
  return built[root_index];
}

}  // namespace

void register_readable(Functions& m, CoreClasses& core) {
  core.abstract
      .def(
          "describe",
          [](const EnvPtr& self, std::optional<std::int64_t> limit) {
            return describe(*require_env(self), limit);
          },
          py::arg("limit") = py::none(),
          "One line naming the class and its parameters, children included, for people to "
          "read; repr() keeps the short form. With a limit, a sum shows its first and last "
          "children (at most limit of them) and how many lie between, and nodes nested "
          "deeper than limit levels show as Name(...).")
      .def(
          "equals",
          [](const EnvPtr& self, const EnvPtr& other) {
            const EnvPtr& a = require_env(self);
            const EnvPtr& b = require_env(other);
            // The comparison touches no Python object.
            const ReleaseIf released(large_tree(a) || large_tree(b));
            return same_tree(*a, *b);
          },
          py::arg("other"),
          "Whether the two trees are equal node for node: the same kinds, exactly the same "
          "stored values, children equal in order. Sharing is ignored; == stays identity.")
      .def(
          "to_dict", [](const EnvPtr& self) -> JsonDict { return to_dict(*require_env(self)); },
          "The tree as a JSON-ready dict: format, version, the nodes (each distinct node "
          "once, after its children, named by its constructor's arguments) and the index of "
          "the root. ondulix.from_dict() rebuilds it exactly.")
      .def(
          "_repr_pretty_",
          [](const EnvPtr& self, py::object printer, bool) {
            printer.attr("text")(display(*require_env(self)));
          },
          py::arg("p"), py::arg("cycle"),
          "IPython's display: the class, pulse count, span and sample type, then a bounded "
          "describe().")
      .def(
          "_repr_html_", [](const EnvPtr& self) { return html(display(*require_env(self))); },
          "Jupyter's display: the text of _repr_pretty_ in a <pre> block.");

  core.cache
      .def(
          "_repr_pretty_",
          [](const WaveCache& wc, py::object printer, bool) {
            printer.attr("text")(cache_summary(wc));
          },
          py::arg("p"), py::arg("cycle"),
          "IPython's display: resolution, blocks, bytes and max_bytes; repr() lists the blocks.")
      .def(
          "_repr_html_", [](const WaveCache& wc) { return html(cache_summary(wc)); },
          "Jupyter's display: the text of _repr_pretty_ in a <pre> block.");

  m.def(
      "from_dict", [](const JsonDict& d) { return from_dict(d); }, py::arg("d"),
      "Rebuilds the envelope of a dict that to_dict() made (or that was read from its JSON). "
      "Refuses anything else with a ValueError or TypeError naming the place.");
}

}  // namespace ondulix::bind
