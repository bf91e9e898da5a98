#include "equality.h"

#include <boost/unordered/unordered_flat_set.hpp>
#include <string>
#include <utility>
#include <vector>

#include "../algebra/sum.h"
#include "../core/byte_io.h"
#include "../core/types.h"

namespace ondulix {

namespace {

// A node, or a node that a run's pulse stands for without being made: the
// pulse's product (`level` 2, only in a run with amplitudes) or its shift
// (`level` 1), whose child is the run's own.
struct View {
  const AbstractEnvelope* node = nullptr;
  const PulseRun* run = nullptr;
  std::size_t pulse = 0;
  int level = 0;
};

View top_of_pulse(const PulseRun& run, std::size_t pulse) {
  return {nullptr, &run, pulse, run.amps() == RunAmps::none ? 1 : 2};
}

// The record a view's node writes (its kind, stored values and, for a sum,
// its child count): the one a run's node would write, for a pulse.
std::string record(const View& v) {
  return written([&](RecordSink& out) {
    if (v.run == nullptr) {
      v.node->write_record(out);
    } else if (v.level == 2) {
      out.tag(EnvType::EnvProd);
      if (v.run->amps() == RunAmps::real) {
        out.u8(0);
        out.f32(v.run->real_amps()[v.pulse]);
      } else {
        out.u8(1);
        out.c64(v.run->complex_amps()[v.pulse]);
      }
    } else {
      out.tag(EnvType::EnvShift);
      out.f64(v.run->delays()[v.pulse]);
    }
  });
}

// The children of a sum in order, runs pulse by pulse, making no node.
class SumCursor {
 public:
  explicit SumCursor(const EnvSum& sum) : segments_(sum.segments()) { skip_empty(); }
  bool done() const { return segment_ >= segments_.size(); }
  View next() {
    const SumSegment& s = segments_[segment_];
    View v;
    if (s.run) {
      v = top_of_pulse(*s.run, pulse_);
      if (++pulse_ == s.run->size()) advance();
    } else {
      v.node = s.child.get();
      advance();
    }
    return v;
  }

 private:
  void advance() {
    ++segment_;
    pulse_ = 0;
    skip_empty();
  }
  void skip_empty() {
    while (!done() && segments_[segment_].size() == 0) ++segment_;
  }
  SumSegments segments_;
  std::size_t segment_ = 0, pulse_ = 0;
};

bool is_sum(const View& v) { return v.run == nullptr && v.node->env_type() == EnvType::EnvSum; }

}  // namespace

bool same_tree(const AbstractEnvelope& a, const AbstractEnvelope& b) {
  using Pair = std::pair<const AbstractEnvelope*, const AbstractEnvelope*>;
  // A pair of nodes met again (shared nodes on both sides) was already
  // compared, or still waits on the stack: comparing it once suffices.
  boost::unordered_flat_set<Pair> seen;
  std::vector<std::pair<View, View>> pending{{View{&a}, View{&b}}};
  // Sums whose children are being compared, one pair at a time.
  std::vector<std::pair<SumCursor, SumCursor>> sums;
  std::vector<std::size_t> sums_at;  // pending's size when each sum began
  while (!pending.empty() || !sums.empty()) {
    if (!sums.empty() && pending.size() == sums_at.back()) {
      auto& [x, y] = sums.back();
      // A sum appended to between its record and its cursor may hold more
      // children than its record said: then the two differ.
      if (x.done() != y.done()) return false;
      if (x.done()) {
        sums.pop_back();
        sums_at.pop_back();
        continue;
      }
      pending.emplace_back(x.next(), y.next());
    }
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x.run == nullptr && y.run == nullptr) {
      // A node equals itself.
      if (x.node == y.node) continue;
      if (!seen.insert({x.node, y.node}).second) continue;
    }
    if (record(x) != record(y)) return false;
    if (is_sum(x)) {
      // Equal records: both sums, with as many children.
      sums.emplace_back(SumCursor(static_cast<const EnvSum&>(*x.node)),
                        SumCursor(static_cast<const EnvSum&>(*y.node)));
      sums_at.push_back(pending.size());
      continue;
    }
    const auto children = [](const View& v) {
      std::vector<View> out;
      if (v.run != nullptr) {
        out.push_back(v.level == 2 ? View{nullptr, v.run, v.pulse, 1} : View{v.run->child().get()});
      } else {
        // Not a sum: every child is a node.
        std::vector<ChildRef> refs;
        v.node->children(refs);
        for (const ChildRef& c : refs) out.push_back({c.node()});
      }
      return out;
    };
    const std::vector<View> cx = children(x), cy = children(y);
    if (cx.size() != cy.size()) return false;
    for (std::size_t k = cx.size(); k-- > 0;) pending.emplace_back(cx[k], cy[k]);
  }
  return true;
}

}  // namespace ondulix
