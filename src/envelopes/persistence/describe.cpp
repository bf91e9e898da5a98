// describe() and the displays of IPython and Jupyter: the text of a tree,
// whole or bounded, each value spelled as Python's repr spells it. The walk
// keeps its own stack, so no tree that can be built is too deep for it.
#include "describe.h"

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "../algebra/mix.h"
#include "../algebra/run.h"
#include "../algebra/shift_prod.h"
#include "../algebra/sum.h"
#include "../core/repr.h"

namespace ondulix {

namespace {

// The class names Python shows for the two products.
template <class T>
constexpr const char* prod_name() {
  return std::is_same_v<T, float> ? "RealEnvProd" : "COMPLEXEnvProd";
}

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
          close(*top.node);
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
    write(node, depth);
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
      const char* name = run.amps() == RunAmps::real ? prod_name<float>() : prod_name<cfloat>();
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

  // The node as its class writes it: a leaf (or the carrier) by itself.
  void write(const AbstractEnvelope& node, std::size_t depth) {
    switch (node.env_type()) {
      case EnvType::EnvMix:
        return write(static_cast<const EnvMix&>(node), depth);
      case EnvType::EnvShift:
        return write(static_cast<const EnvShift&>(node), depth);
      case EnvType::EnvProd:
        if (const auto* real = dynamic_cast<const EnvProd<float>*>(&node)) {
          return write(*real, depth);
        }
        return write(static_cast<const EnvProd<cfloat>&>(node), depth);
      case EnvType::EnvSum:
        return write(static_cast<const EnvSum&>(node), depth);
      default:
        if (cut(kind_name(node.env_type()), depth)) return;
        node.append_description(out_);
    }
  }
  // Only the one-child composites close with a value.
  void close(const AbstractEnvelope& node) {
    if (node.env_type() == EnvType::EnvShift) {
      close(static_cast<const EnvShift&>(node));
    } else if (const auto* real = dynamic_cast<const EnvProd<float>*>(&node)) {
      close(*real);
    } else if (const auto* z = dynamic_cast<const EnvProd<cfloat>*>(&node)) {
      close(*z);
    }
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
    if (cut(prod_name<T>(), depth)) return;
    out_ += prod_name<T>();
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

}  // namespace

std::string python_class_name(const AbstractEnvelope& env) {
  if (env.env_type() != EnvType::EnvProd) return kind_name(env.env_type());
  return dynamic_cast<const EnvProd<float>*>(&env) ? prod_name<float>() : prod_name<cfloat>();
}

std::string describe(const AbstractEnvelope& env, std::optional<std::size_t> limit) {
  if (limit && *limit < 1) {
    throw std::invalid_argument("describe limit must be None or at least 1, not 0.");
  }
  return Describer(limit, std::numeric_limits<std::size_t>::max()).run(env);
}

// "EnvSum, 100000 pulses, span [-15.0, 3999985.0], real", then the bounded line.
std::string display(const AbstractEnvelope& env) {
  std::string out = python_class_name(env);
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

std::string html(const std::string& text) { return "<pre>" + html_escaped(text) + "</pre>"; }

}  // namespace ondulix
