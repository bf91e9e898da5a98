// The writer of the byte format: a plan of one tree's bytes, then the bytes
// written straight into their buffer.
#include "serialization.h"

#include <algorithm>
#include <bit>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "../algebra/run.h"
#include "../algebra/shift_prod.h"
#include "../algebra/sum.h"
#include "../core/byte_io.h"
#include "../core/threads.h"

namespace ondulix {

namespace {

// Bytes of one pulse's records: its shift's, and its product's.
std::size_t pulse_bytes(const PulseRun& run) {
  switch (run.amps()) {
    case RunAmps::none:
      return 9;
    case RunAmps::real:
      return 9 + 6;
    case RunAmps::complex:
      return 9 + 10;
  }
  return 0;
}

// Nodes of one pulse: its shift, and its product.
std::uint64_t pulse_nodes(const PulseRun& run) { return run.amps() == RunAmps::none ? 1 : 2; }

}  // namespace

// The walk behind a plan. Positions past SVIT wrap here, but such a tree is
// refused at the end before any of them is written.
class PlanWalk final {
 public:
  explicit PlanWalk(SerializationPlan& plan) : plan_(plan) {}

  void run(const EnvPtr& env) {
    index_.emplace(env.get(), 0);
    record(env.get());
    while (!open_.empty()) step();
    if (plan_.nodes_ >= kMaxNodes) {
      throw std::runtime_error("Serialization might fail. Check the defined type of SVIT.");
    }
    std::uint64_t references = plan_.references_.size();
    for (std::size_t i = 0; i < plan_.pieces_.size(); ++i) {
      const auto& piece = plan_.pieces_[i];
      if (!piece.run) continue;
      references += (piece.to - piece.from) * pulse_nodes(*piece.run);
      plan_.ref_order_.push_back({piece.ref_at, piece.top, i, false});
    }
    for (std::size_t i = 0; i < plan_.run_refs_.size(); ++i) {
      const auto& refs = plan_.run_refs_[i];
      references += refs.count;
      plan_.ref_order_.push_back({refs.ref_at, refs.owner, i, true});
    }
    // At one entry of references_, the references of the node earlier in
    // the table come first; a sum's, of its runs in order.
    std::stable_sort(plan_.ref_order_.begin(), plan_.ref_order_.end(),
                     [](const auto& a, const auto& b) {
                       return a.ref_at != b.ref_at ? a.ref_at < b.ref_at : a.owner < b.owner;
                     });
    plan_.size_ = 8 + record_bytes_ + 4 * references;
  }

 private:
  // A recorded node whose children (children_[next, end)) are still being
  // visited, each in turn; a sum's run pulse by pulse when its nodes exist.
  // `ref` is the reference entry of the next child. An entry with `rest` set
  // lays out pulses 1 and on of that run once the run's child, recorded
  // after pulse 0, is done.
  struct Open {
    std::size_t next, end, ref;
    std::size_t pulse = 0;
    const PulseRun* rest = nullptr;
    std::uint64_t top0 = 0, child = 0;
    std::uint64_t owner = 0;  // the sum's position
  };

  // Where a run's pulses went: pulse 0 at top0, pulse i > 0 at
  // top1 + (i - 1) * stride; or, for a run whose nodes exist, their own.
  struct Layout {
    bool by_node = false;
    bool laid_out = false;
    std::uint64_t top0 = 0, top1 = 0;
  };

  void record(const AbstractEnvelope* node) {
    const std::size_t first = children_.size();
    node->children(children_);
    const std::size_t end = children_.size();
    const std::size_t ref = plan_.references_.size();
    if (node->env_type() == EnvType::EnvSum) {
      // The sum's record counts the children it had when walked; entries
      // are made for its single children and the nodes of runs that have
      // them, the other runs' references follow from their layout.
      const std::size_t piece = plan_.pieces_.size();
      plan_.pieces_.push_back({plan_.order_.size(), ref, nullptr, 0, 0, 0, 0});
      const std::uint64_t position = plan_.nodes_++;
      record_bytes_ += 9;
      std::size_t count = 0, slots = 0;
      for (std::size_t k = first; k < end; ++k) {
        const PulseRun* run = children_[k].run();
        if (!run) {
          ++count;
          ++slots;
          continue;
        }
        count += run->size();
        const auto [it, first_meeting] = runs_.try_emplace(run);
        // Decided once: its nodes may be made while the walk goes on.
        if (first_meeting) it->second.by_node = run->has_nodes();
        if (it->second.by_node) slots += run->size();
      }
      plan_.pieces_[piece].to = count;
      plan_.references_.resize(ref + slots);
      if (end > first) {
        Open open{first, end, ref};
        open.owner = position;
        open_.push_back(open);
      }
      return;
    }
    plan_.order_.push_back(node);
    ++plan_.nodes_;
    RecordSink measure;
    node->write_record(measure);
    record_bytes_ += measure.size();
    plan_.references_.resize(ref + end - first);
    if (end > first) open_.push_back({first, end, ref});
  }

  // The child named by reference entry `ref`, recorded at its first visit.
  // A node whose only owner is its parent is met once, so it needs no entry
  // in the index: in an aligned sum only the root and the shared pulse do.
  void visit(ChildRef child, std::size_t ref) {
    const auto position = static_cast<SVIT>(plan_.nodes_);
    if (!child.sole_owner()) {
      const auto [it, first_visit] = index_.try_emplace(child.node(), position);
      if (!first_visit) {
        plan_.references_[ref] = it->second;
        return;
      }
    }
    plan_.references_[ref] = position;
    record(child.node());
  }

  // Each step changes the top entry before visiting, which may push more.
  void step() {
    poll_cancel();
    Open& top = open_.back();
    if (top.rest) {
      const Open done = top;
      open_.pop_back();
      lay_out_rest(*done.rest, done.ref, done.top0, done.child);
      return;
    }
    if (top.next == top.end) {
      open_.pop_back();
      return;
    }
    const ChildRef named = children_[top.next];
    if (!named.run()) {
      ++top.next;
      visit(named, top.ref++);
      return;
    }
    const PulseRun& run = *named.run();
    const Layout layout = runs_.at(&run);
    if (layout.by_node) {
      // Every node is remembered: another use of this run, or of one of its
      // nodes that Python holds, names the same records.
      const EnvPtr& node = run.nodes()[top.pulse];
      if (++top.pulse == run.size()) {
        top.pulse = 0;
        ++top.next;
      }
      visit(ChildRef(node.get(), false), top.ref++);
      return;
    }
    ++top.next;
    const std::size_t refs = plan_.run_refs_.size();
    plan_.run_refs_.push_back(
        {top.ref, top.owner, layout.top0, layout.top1, run.size(), pulse_nodes(run)});
    if (layout.laid_out) return;
    // Pulse 0, then the child below it unless already recorded, then the
    // other pulses: the pre-order of the nodes the run stands for.
    const std::uint64_t top0 = plan_.nodes_;
    plan_.run_refs_[refs].top0 = top0;
    const std::uint64_t below = top0 + pulse_nodes(run);
    const auto [child, child_first] =
        index_.try_emplace(run.child().get(), static_cast<SVIT>(below));
    const std::uint64_t child_position = child_first ? below : child->second;
    plan_.pieces_.push_back(
        {plan_.order_.size(), plan_.references_.size(), &run, 0, 1, top0, child_position});
    plan_.nodes_ = below;
    record_bytes_ += pulse_bytes(run);
    if (child_first) {
      Open rest{0, 0, refs};
      rest.rest = &run;
      rest.top0 = top0;
      rest.child = child_position;
      open_.push_back(rest);
      record(run.child().get());
    } else {
      lay_out_rest(run, refs, top0, child_position);
    }
  }

  // Pulses 1 and on of `run`, at the next positions; `refs` is the entry of
  // run_refs_ that names them.
  void lay_out_rest(const PulseRun& run, std::size_t refs, std::uint64_t top0,
                    std::uint64_t child) {
    const std::uint64_t top1 = plan_.nodes_;
    const std::size_t n = run.size();
    const std::uint64_t stride = pulse_nodes(run);
    if (n > 1) {
      plan_.pieces_.push_back(
          {plan_.order_.size(), plan_.references_.size(), &run, 1, n, top1, child});
      plan_.nodes_ += (n - 1) * stride;
      record_bytes_ += (n - 1) * pulse_bytes(run);
    }
    plan_.run_refs_[refs].top1 = top1;
    runs_[&run] = Layout{false, true, top0, top1};
  }

  SerializationPlan& plan_;
  // Positions of the nodes that may be met more than once.
  boost::unordered_flat_map<const AbstractEnvelope*, SVIT> index_;
  boost::unordered_flat_map<const PulseRun*, Layout> runs_;
  // The children of the recorded nodes, in reference order (a sum's runs as
  // runs).
  std::vector<ChildRef> children_;
  std::vector<Open> open_;
  std::size_t record_bytes_ = 0;
};

SerializationPlan::SerializationPlan(const EnvPtr& env) {
  checked_child(env, "serialization");
  PlanWalk(*this).run(env);
}

namespace {

// A run's records are written in stretches of at least this many pulses.
constexpr std::size_t kPulsesPerStretch = std::size_t{1} << 16;

// Calls write(from, to) for contiguous stretches of [0, n), on several
// threads for long runs: each pulse's bytes lie at a place known in advance.
template <class Write>
void in_stretches(std::size_t n, const Write& write) {
  const WorkSplit split = split_work(n, kPulsesPerStretch);
  parallel_for_each(split.pieces, split.team,
                    [&](std::size_t k) { write(split.begin(k), split.end(k)); });
}

// The records of pulses [from, to) of a run, whose pulse 0 is `base`, from `at`.
void write_pulse_records(const PulseRun& run, std::size_t base, std::size_t from, std::size_t to,
                         char* at) {
  const double* delays = run.delays() + base;
  const auto tag = [](EnvType t) { return static_cast<char>(static_cast<std::uint8_t>(t)); };
  // The records of EnvProd (variant flag, factor) and EnvShift (delay).
  for (std::size_t i = from; i < to; ++i) {
    if (run.amps() == RunAmps::real) {
      at[0] = tag(EnvType::EnvProd);
      at[1] = 0;
      store_le(at + 2, std::bit_cast<std::uint32_t>(run.real_amps()[base + i]));
      at += 6;
    } else if (run.amps() == RunAmps::complex) {
      const cfloat z = run.complex_amps()[base + i];
      at[0] = tag(EnvType::EnvProd);
      at[1] = 1;
      store_le(at + 2, std::bit_cast<std::uint32_t>(z.real()));
      store_le(at + 6, std::bit_cast<std::uint32_t>(z.imag()));
      at += 10;
    }
    at[0] = tag(EnvType::EnvShift);
    store_le(at + 1, std::bit_cast<std::uint64_t>(delays[i]));
    at += 9;
  }
}

}  // namespace

void SerializationPlan::write_pulses(RecordSink& sink, const Piece& piece) const {
  const PulseRun& run = *piece.run;
  const std::size_t n = piece.to - piece.from;
  char* const first = sink.room(n * pulse_bytes(run));
  in_stretches(n, [&](std::size_t from, std::size_t to) {
    write_pulse_records(run, piece.from, from, to, first + from * pulse_bytes(run));
  });
}

void SerializationPlan::write_pulse_references(RecordSink& sink, const Piece& piece) const {
  const PulseRun& run = *piece.run;
  const std::size_t n = piece.to - piece.from;
  const auto child = static_cast<SVIT>(piece.child);
  if (run.amps() == RunAmps::none) {
    char* at = sink.room(4 * n);
    in_stretches(n, [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) store_le(at + 4 * i, child);
    });
    return;
  }
  // A product names its shift, just after it; the shift names the child.
  char* at = sink.room(8 * n);
  in_stretches(n, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      store_le(at + 8 * i, static_cast<SVIT>(piece.top + 2 * i + 1));
      store_le(at + 8 * i + 4, child);
    }
  });
}

void SerializationPlan::write(char* out) const {
  RecordSink sink(out, size_);
  sink.u64(nodes_);
  std::size_t k = 0;
  for (const Piece& piece : pieces_) {
    for (; k < piece.node_at; ++k) order_[k]->write_record(sink);
    if (piece.run) {
      write_pulses(sink, piece);
    } else {
      sink.tag(EnvType::EnvSum);
      sink.u64(piece.to);
    }
  }
  for (; k < order_.size(); ++k) order_[k]->write_record(sink);
  const auto write_references = [&](std::size_t from, std::size_t to) {
    char* at = sink.room(4 * (to - from));
    for (std::size_t r = from; r < to; ++r) store_le(at + 4 * (r - from), references_[r]);
  };
  std::size_t r = 0;
  for (const RefBlock& block : ref_order_) {
    write_references(r, block.ref_at);
    r = block.ref_at;
    if (!block.run_refs) {
      write_pulse_references(sink, pieces_[block.index]);
      continue;
    }
    // A sum naming a run's pulses.
    const RunRefs& refs = run_refs_[block.index];
    char* at = sink.room(4 * refs.count);
    store_le(at, static_cast<SVIT>(refs.top0));
    in_stretches(refs.count, [&](std::size_t from, std::size_t to) {
      for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i) {
        store_le(at + 4 * i, static_cast<SVIT>(refs.top1 + (i - 1) * refs.stride));
      }
    });
  }
  write_references(r, references_.size());
  if (sink.size() != size_) throw std::logic_error("A record shrank after it was measured.");
}

std::shared_ptr<std::string> serialization(const EnvPtr& env) {
  const SerializationPlan plan(env);
  auto out = std::make_shared<std::string>(plan.size(), '\0');
  plan.write(out->data());
  return out;
}

}  // namespace ondulix
