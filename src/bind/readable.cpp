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

ONDULIX_SIGNATURE_NAME(ondulix::bind::JsonValue, "typing.Any");

namespace ondulix::bind {

namespace {

// ---- the concrete class of a node ----

// The class name Python shows for T.
template <class T>
constexpr const char* python_name() {
  if constexpr (std::is_same_v<T, Custom>)
    return "Custom";
  else if constexpr (std::is_same_v<T, EnvMix>)
    return "EnvMix";
  else if constexpr (std::is_same_v<T, EnvShift>)
    return "EnvShift";
  else if constexpr (std::is_same_v<T, EnvSum>)
    return "EnvSum";
  else if constexpr (std::is_same_v<T, EnvProd<float>>)
    return "RealEnvProd";
  else if constexpr (std::is_same_v<T, EnvProd<cfloat>>)
    return "COMPLEXEnvProd";
  else
    return T::kName;
}
template <class T>
inline constexpr const char* kPythonName = python_name<T>();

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

// ---- values as describe() spells them ----

// Appends the decimal `text` that std::to_chars wrote (fixed or scientific,
// finite) as Python's repr spells the double nearest to it: its significant
// digits, in positional form for a decimal exponent from -5 to 15 and with
// ".0" when there is no fractional part (unless `point_zero` is false, as for
// the parts of a complex), else in scientific form with at least two
// exponent digits. A decimal of at most 15 significant digits is the
// shortest that reads back as its double, so repr has exactly its digits.
void append_decimal(std::string& out, std::string_view text, bool point_zero) {
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  int exponent = 0;
  if (e != std::string_view::npos) {
    const std::string_view power = text.substr(e + 1);
    std::from_chars(power.data() + 1, power.data() + power.size(), exponent);
    if (power.front() == '-') exponent = -exponent;
    text = text.substr(0, e);
  }
  // The digits without leading or trailing zeros; `point` of them stand
  // before the decimal point (it may be negative or beyond them).
  char digits[48];
  std::size_t count = 0;
  int point = 0;
  bool seen_point = false;
  for (const char c : text) {
    if (c == '.') {
      seen_point = true;
      continue;
    }
    if (count == 0 && c == '0') {
      if (seen_point) --point;
      continue;
    }
    digits[count++] = c;
    if (!seen_point) ++point;
  }
  while (count > 0 && digits[count - 1] == '0') --count;
  if (count == 0) {
    out += point_zero ? "0.0" : "0";
    return;
  }
  point += exponent;
  const std::string_view d(digits, count);
  if (point <= -4 || point > 16) {
    out += d.front();
    if (count > 1) {
      out += '.';
      out += d.substr(1);
    }
    const int power = point - 1;
    out += power < 0 ? "e-" : "e+";
    const int magnitude = power < 0 ? -power : power;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  } else if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += d;
  } else if (static_cast<std::size_t>(point) >= count) {
    out += d;
    out.append(static_cast<std::size_t>(point) - count, '0');
    if (point_zero) out += ".0";
  } else {
    out += d.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += d.substr(static_cast<std::size_t>(point));
  }
}

// Python's repr of a double: its shortest digits, which std::to_chars finds.
// A single-precision value is spelled by its own shortest decimal ("0.1",
// not 0.10000000149011612), as std::to_chars writes it, read as a double.
template <class T>
void append_repr(std::string& out, T x, bool point_zero = true) {
  if (std::isnan(x)) {
    out += "nan";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "inf" : "-inf";
    return;
  }
  char buf[64];
  const auto written = std::is_same_v<T, double>
                           ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific)
                           : std::to_chars(buf, buf + sizeof buf, x);
  append_decimal(out, std::string_view(buf, static_cast<std::size_t>(written.ptr - buf)),
                 point_zero);
}

void append_value(std::string& out, double x) { append_repr(out, x); }
void append_value(std::string& out, float x) { append_repr(out, x); }
void append_value(std::string& out, bool b) { out += b ? "True" : "False"; }
void append_value(std::string& out, std::int32_t i) { out += std::to_string(i); }
// Python's repr of the complex of the two parts' shortest decimals:
// "(0.5-0.25j)", "2j" when the real part is +0, the parts without a ".0".
void append_value(std::string& out, cfloat z) {
  const float re = z.real();
  const float im = z.imag();
  if (re == 0.0f && !std::signbit(re)) {
    append_repr(out, im, false);
    out += 'j';
    return;
  }
  out += '(';
  append_repr(out, re, false);
  if (!std::signbit(im) || std::isnan(im)) out += '+';
  append_repr(out, im, false);
  out += "j)";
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
        case Task::kPulseShiftClose:
        case Task::kPulseProdClose:
          tasks_.pop_back();
          close_pulse(top);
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
    enum Kind : std::uint8_t {
      kLiteral,
      kNode,
      kClose,
      kMemoEnd,
      kChildren,
      kPulseShiftClose,
      kPulseProdClose
    } kind;
    const AbstractEnvelope* node;  // kNode, kClose, kMemoEnd
    std::size_t at;       // kNode: its depth; kMemoEnd: where its text began; kPulse*: the pulse
    const char* literal;  // kLiteral
    const PulseRun* run = nullptr;  // kPulse*
  };
  // A sum whose children are being written, child `next` on, found at
  // `pulse` of segment `segment`; the first `head` come before what is left
  // out. A run's pulses are written from its arrays, making no node.
  struct Children {
    SumSegments segments;
    std::size_t depth, next, head;
    std::size_t began;  // where the first child's text begins
    std::size_t segment = 0, pulse = 0;

    void skip_empty() {
      while (segment < segments.size() && segments[segment].size() == 0) ++segment;
    }
    void step() {
      ++next;
      if (++pulse == segments[segment].size()) {
        ++segment;
        pulse = 0;
        skip_empty();
      }
    }
    void seek(std::size_t child) {
      next = child;
      segment = 0;
      while (segment < segments.size() && child >= segments[segment].size()) {
        child -= segments[segment].size();
        ++segment;
      }
      pulse = child;
    }
  };

  static constexpr std::size_t kEstimateFrom = 64;

  void push_literal(const char* text) {
    tasks_.push_back({Task::kLiteral, nullptr, 0, text, nullptr});
  }
  void push_node(const AbstractEnvelope* node, std::size_t depth) {
    if (node == nullptr) {
      push_literal("None");
    } else {
      tasks_.push_back({Task::kNode, node, depth, nullptr, nullptr});
    }
  }
  void push_close(const AbstractEnvelope& node) {
    tasks_.push_back({Task::kClose, &node, 0, nullptr, nullptr});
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
      tasks_.push_back({Task::kMemoEnd, &node, out_.size(), nullptr, nullptr});
    }
    visit(node, [&](const auto& n) { write(n, depth); });
  }

  // One child of the innermost sum at a time, with the separators and what
  // is left out.
  void next_child() {
    Children& sum = sums_.back();
    const std::size_t n = sum.segments.children();
    if (sum.next == sum.head && sum.head < n) {
      const std::size_t tail = *limit_ / 2;
      out_ += "... " + std::to_string(n - sum.head - tail) + " more ...";
      sum.seek(n - tail);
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
    const SumSegment& segment = sum.segments[sum.segment];
    const PulseRun* run = segment.run.get();
    const AbstractEnvelope* child = segment.child.get();
    const std::size_t pulse = sum.pulse;
    const std::size_t depth = sum.depth;
    sum.step();
    if (sum.next < n) push_literal(", ");  // written after the child
    if (run == nullptr) {
      push_node(child, depth);
    } else {
      write_pulse(*run, pulse, depth);
    }
  }

  // Pulse i of a run as its nodes would write themselves.
  void write_pulse(const PulseRun& run, std::size_t i, std::size_t depth) {
    if (run.amps() != RunAmps::none) {
      const char* name =
          run.amps() == RunAmps::real ? kPythonName<EnvProd<float>> : kPythonName<EnvProd<cfloat>>;
      if (cut(name, depth)) return;
      out_ += name;
      out_ += "(env=";
      tasks_.push_back({Task::kPulseProdClose, nullptr, i, nullptr, &run});
      ++depth;
    }
    if (cut("EnvShift", depth)) return;
    out_ += "EnvShift(env=";
    tasks_.push_back({Task::kPulseShiftClose, nullptr, i, nullptr, &run});
    push_node(run.child().get(), depth + 1);
  }
  void close_pulse(const Task& task) {
    const PulseRun& run = *task.run;
    if (task.kind == Task::kPulseShiftClose) {
      out_ += ", dt=";
      append_value(out_, run.delays()[task.at]);
    } else {
      out_ += ", amp=";
      if (run.amps() == RunAmps::real) {
        append_value(out_, run.real_amps()[task.at]);
      } else {
        append_value(out_, run.complex_amps()[task.at]);
      }
    }
    out_ += ')';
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
    SumSegments segments = s.segments();
    const std::size_t n = segments.children();
    const std::size_t head = limit_ && n > *limit_ ? (*limit_ + 1) / 2 : n;
    sums_.push_back({std::move(segments), depth + 1, 0, head, out_.size()});
    sums_.back().skip_empty();
    tasks_.push_back({Task::kChildren, &s, 0, nullptr, nullptr});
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
  // Each node with the number of times it is used; a run uses its child once
  // per pulse.
  std::vector<std::pair<const AbstractEnvelope*, std::uint64_t>> stack{{&root, 1}};
  std::vector<ChildRef> children;
  while (!stack.empty()) {
    const auto [node, uses] = stack.back();
    stack.pop_back();
    if (!is_composite(node->env_type())) {
      if (kind_role(node->env_type()) == KindRole::leaf) pulses += uses;
      continue;
    }
    children.clear();
    node->children(children);
    for (const ChildRef& c : children) {
      if (const PulseRun* run = c.run()) {
        stack.emplace_back(run->child().get(), uses * run->size());
      } else {
        stack.emplace_back(c.node(), uses);
      }
    }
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

// A node's dictionary, its kind first.
template <class T>
py::dict start() {
  py::dict d;
  d["kind"] = kPythonName<T>;
  return d;
}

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
  // Sums are written by sum_dict(), from their segments.
  py::dict operator()(const EnvSum&) const { throw std::logic_error("A sum is no plain node."); }

 private:
  std::span<const std::size_t> children_;
};

py::list numbers(const double* values, std::size_t count) {
  py::list out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = number(values[i]);
  return out;
}

// A run's arrays: {"env": child, "dt": [...], "amp": [...]} ("amp" when it has
// amplitudes, each [re, im] for complex ones).
py::dict align_dict(const PulseRun& run, std::size_t child) {
  py::dict d;
  d["env"] = child;
  d["dt"] = numbers(run.delays(), run.size());
  if (run.amps() == RunAmps::real) {
    py::list amps(run.size());
    for (std::size_t i = 0; i < run.size(); ++i) amps[i] = number(run.real_amps()[i]);
    d["amp"] = amps;
  } else if (run.amps() == RunAmps::complex) {
    py::list amps(run.size());
    for (std::size_t i = 0; i < run.size(); ++i) amps[i] = pair(run.complex_amps()[i]);
    d["amp"] = amps;
  }
  return d;
}

// A sum whose walk children `named` (its single children, and each run's
// child once) have the indices `children`. A sum that is one run is stored
// as its arrays; in any other, a run's pulses are stored as the nodes they
// stand for.
py::dict sum_dict(std::span<const ChildRef> named, std::span<const std::size_t> children,
                  py::list& nodes) {
  py::dict d = start<EnvSum>();
  if (named.size() == 1 && named[0].run()) {
    d["align"] = align_dict(*named[0].run(), children[0]);
    return d;
  }
  py::list envs;
  for (std::size_t k = 0; k < named.size(); ++k) {
    const PulseRun* run = named[k].run();
    if (!run) {
      envs.append(children[k]);
      continue;
    }
    for (std::size_t i = 0; i < run->size(); ++i) {
      py::dict shift = start<EnvShift>();
      shift["env"] = children[k];
      shift["dt"] = number(run->delays()[i]);
      nodes.append(shift);
      if (run->amps() != RunAmps::none) {
        py::dict prod =
            run->amps() == RunAmps::real ? start<EnvProd<float>>() : start<EnvProd<cfloat>>();
        prod["env"] = nodes.size() - 1;
        if (run->amps() == RunAmps::real) {
          prod["amp"] = number(run->real_amps()[i]);
        } else {
          prod["amp"] = pair(run->complex_amps()[i]);
        }
        nodes.append(prod);
      }
      envs.append(nodes.size() - 1);
    }
  }
  d["envs"] = envs;
  return d;
}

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
    node->children(kids);
    resolved.resize(kids.size());
    open.push_back({node, sole, first, first});
  };
  enter(&root, false);
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next < kids.size()) {
      ChildRef child = kids[top.next++];
      // A run's child is entered once, so no run makes its nodes.
      if (const PulseRun* run = child.run()) child = ChildRef(run->child().get(), false);
      if (!child.sole_owner()) {
        if (const auto it = index.find(child.node()); it != index.end()) {
          resolved[top.next - 1] = it->second;
          continue;
        }
      }
      enter(child.node(), child.sole_owner());
      continue;
    }
    const std::span<const std::size_t> children(resolved.data() + top.first,
                                                kids.size() - top.first);
    if (top.node->env_type() == EnvType::EnvSum) {
      const std::span<const ChildRef> named(kids.data() + top.first, kids.size() - top.first);
      py::dict sum = sum_dict(named, children, nodes);
      nodes.append(sum);
    } else {
      nodes.append(visit(*top.node, NodeWriter(children)));
    }
    const std::size_t at = nodes.size() - 1;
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
  auto construct(const char* owner, Make make) const -> decltype(make()) {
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

// The children a node names, as the reader's bounds count them: each of
// `nodes` used `times` times, and the nodes and references of its own that
// a run stands for.
struct Links {
  std::vector<std::size_t> nodes;
  std::uint64_t times = 1;
  std::uint64_t own_nodes = 0, own_references = 0;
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
  std::string bytes(MixExp::record_bytes(), '\0');
  RecordSink record(bytes.data(), bytes.size());
  record.f64(r.read<double>("start"));
  record.f64(r.read<double>("end"));
  record.f64(r.read<double>("df"));
  record.f64(r.read<double>("phase"));
  record.boolean(r.read<bool>("dynamical"));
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

EnvPtr read_mix(const NodeReader& r, Links& children) {
  r.only({"env", "carrier"});
  const std::size_t env = r.child("env");
  const std::size_t carrier = r.child("carrier");
  if (r.node(carrier)->env_type() != EnvType::MixExp) {
    r.value_error("carrier must refer to a MixExp, and nodes[" + std::to_string(carrier) +
                  "] is not one");
  }
  children.nodes = {env, carrier};
  return r.construct("EnvMix", [&] {
    auto node = std::make_shared<EnvMix>(PendingChild{});
    const std::vector<EnvPtr> pair{r.node(env), r.node(carrier)};
    const SVIT positions[] = {0, 1};
    node->set_deserialized_env_ptr(positions, pair);
    return EnvPtr(std::move(node));
  });
}

EnvPtr read_shift(const NodeReader& r, Links& children) {
  r.only({"env", "dt"});
  const std::size_t env = r.child("env");
  const double dt = r.read<double>("dt");
  children.nodes = {env};
  return r.construct("EnvShift", [&] { return std::make_shared<EnvShift>(r.node(env), dt); });
}

template <class T>
EnvPtr read_prod(const NodeReader& r, Links& children) {
  r.only({"env", "amp"});
  const std::size_t env = r.child("env");
  const T amp = r.read<T>("amp");
  children.nodes = {env};
  return r.construct("EnvProd", [&] { return std::make_shared<EnvProd<T>>(r.node(env), amp); });
}

EnvPtr read_align(const NodeReader& r, Links& children);

EnvPtr read_sum(const NodeReader& r, Links& children) {
  if (PyDict_GetItemString(r.dict().ptr(), "align") != nullptr) return read_align(r, children);
  r.only({"envs"});
  const py::handle envs = r.get("envs");
  if (!PyList_Check(envs.ptr()) && !PyTuple_Check(envs.ptr())) {
    r.type_error("envs must be a list of node indices, not " + type_name(envs));
  }
  const py::sequence items = py::reinterpret_borrow<py::sequence>(envs);
  const std::size_t n = py::len(items);
  children.nodes.resize(n);
  std::vector<EnvPtr> nodes(n);
  for (std::size_t i = 0; i < n; ++i) {
    children.nodes[i] = r.child_index(items[i], "envs[" + std::to_string(i) + "]");
    nodes[i] = r.node(children.nodes[i]);
  }
  return r.construct("EnvSum", [&] { return std::make_shared<EnvSum>(std::move(nodes)); });
}

// A sum that is one run: {"align": {"env": i, "dt": [...], "amp": [...]}},
// pulse k being EnvShift(env, dt[k]), times amp[k] when there are amplitudes.
EnvPtr read_align(const NodeReader& r, Links& children) {
  r.only({"align"});
  const py::handle align = r.get("align");
  if (!PyDict_Check(align.ptr())) r.type_error("align must be a dict, not " + type_name(align));
  const py::dict run = py::reinterpret_borrow<py::dict>(align);
  bool has_amp = false;
  for (const auto item : run) {
    const std::string key = py::str(item.first);
    has_amp = has_amp || key == "amp";
    if (key != "env" && key != "dt" && key != "amp") {
      r.value_error("align has a field it does not take: " + text_of(item.first));
    }
  }
  const auto field = [&](const char* name) -> py::handle {
    PyObject* value = PyDict_GetItemString(run.ptr(), name);
    if (value == nullptr) r.value_error("align is missing its field '" + std::string(name) + "'");
    return value;
  };
  const auto list = [&](const char* name) {
    const py::handle value = field(name);
    if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr())) {
      r.type_error("align " + std::string(name) + " must be a list, not " + type_name(value));
    }
    return py::reinterpret_borrow<py::sequence>(value);
  };
  const std::size_t env = r.child_index(field("env"), "align env");
  const py::sequence dts = list("dt");
  const std::size_t n = py::len(dts);
  std::vector<double> dt(n);
  for (std::size_t k = 0; k < n; ++k) {
    dt[k] = r.number(dts[k], "align dt[" + std::to_string(k) + "]");
  }
  children.nodes = {env};
  children.times = n;
  RunPtr pulses;
  if (!has_amp) {
    children.own_nodes = children.own_references = n;
    pulses = r.construct("", [&] { return copied_run(r.node(env), dt, "align"); });
  } else {
    children.own_nodes = children.own_references = 2 * n;
    const py::sequence amps = list("amp");
    if (py::len(amps) != n) {
      r.value_error("align amp must hold as many values as dt (" + std::to_string(n) + "), not " +
                    std::to_string(py::len(amps)));
    }
    const auto item = [](std::size_t k) { return "align amp[" + std::to_string(k) + "]"; };
    if (n > 0 && (PyList_Check(amps[0].ptr()) || PyTuple_Check(amps[0].ptr()))) {
      std::vector<cfloat> amp(n);
      for (std::size_t k = 0; k < n; ++k) amp[k] = r.complex_pair(amps[k], item(k));
      pulses = r.construct("", [&] { return copied_run(r.node(env), dt, amp, "align"); });
    } else {
      std::vector<float> amp(n);
      for (std::size_t k = 0; k < n; ++k) amp[k] = static_cast<float>(r.number(amps[k], item(k)));
      pulses = r.construct("", [&] { return copied_run(r.node(env), dt, amp, "align"); });
    }
  }
  return r.construct("EnvSum", [&] {
    auto sum = std::make_shared<EnvSum>();
    sum->append(pulses);
    return EnvPtr(std::move(sum));
  });
}

using Reader = EnvPtr (*)(const NodeReader&, Links&);

template <EnvPtr (*Read)(const NodeReader&)>
EnvPtr leaf_reader(const NodeReader& r, Links&) {
  return Read(r);
}

// Every kind a node may name, by its Python class name.
// The reader of a leaf kind: a leaf with a field list through its
// constructor, the two others their own way; none for a composite.
template <class Kind>
constexpr Reader leaf_reader_of() {
  if constexpr (std::is_same_v<Kind, MixExp>) {
    return &leaf_reader<read_carrier>;
  } else if constexpr (std::is_same_v<Kind, Custom>) {
    return &leaf_reader<read_custom>;
  } else if constexpr (FieldLeaf<Kind>) {
    return &leaf_reader<read_leaf<Kind>>;
  } else {
    return nullptr;
  }
}
template <template <class> class Kind>
constexpr Reader leaf_reader_of() {
  return nullptr;
}

// Every kind a node may name, by its Python class name: the leaves of the
// kind table, then the composites.
const std::vector<std::pair<std::string_view, Reader>>& readers() {
  static const std::vector<std::pair<std::string_view, Reader>> table = [] {
    std::vector<std::pair<std::string_view, Reader>> out;
#define ONDULIX_LEAF_READER(kind, tag, role) \
  if (const Reader r = leaf_reader_of<kind>()) out.emplace_back(#kind, r);
    ONDULIX_ENV_KINDS(ONDULIX_LEAF_READER)
#undef ONDULIX_LEAF_READER
    out.insert(out.end(), {{"EnvMix", &read_mix},
                           {"EnvShift", &read_shift},
                           {"RealEnvProd", &read_prod<float>},
                           {"COMPLEXEnvProd", &read_prod<cfloat>},
                           {"EnvSum", &read_sum}});
    return out;
  }();
  return table;
}

[[noreturn]] void refuse_top(const std::string& what) { throw py::value_error(what); }

// The reader's bound on shared parts: the nodes the root reaches, counted at
// each use, within what its height and child references allow.
void check_expansion(const std::vector<EnvPtr>& built, const std::vector<Links>& children,
                     std::size_t root, const std::string& where) {
  std::vector<bool> reached(root + 1, false);
  reached[root] = true;
  std::uint64_t references = 0;
  for (std::size_t i = root + 1; i-- > 0;) {
    if (!reached[i]) continue;
    references += children[i].own_references + children[i].times * children[i].nodes.size();
    for (const std::size_t c : children[i].nodes) reached[c] = true;
  }
  const std::uint64_t limit =
      kExpansionPerLevel * built[root]->nesting_depth() * (references + 1) + kExpansionSlack;
  std::vector<std::uint64_t> expanded(root + 1, 0);
  for (std::size_t i = 0; i <= root; ++i) {
    if (!reached[i]) continue;
    const Links& links = children[i];
    std::uint64_t e = std::min<std::uint64_t>(1 + links.own_nodes, limit + 1);
    for (const std::size_t c : links.nodes) {
      // Saturating: times * expanded[c] may not fit.
      const std::uint64_t uses = links.times == 0 ? 0
                                 : expanded[c] > (limit + 1) / links.times
                                     ? limit + 1
                                     : links.times * expanded[c];
      e = std::min(e + uses, limit + 1);
    }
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
  std::vector<Links> children(n);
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
