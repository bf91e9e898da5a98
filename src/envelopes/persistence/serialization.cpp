#include "serialization.h"

#include <algorithm>
#include <array>
#include <bit>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "../envelopes.h"

namespace ondulix {

namespace {

constexpr std::size_t kMaxNodes = 0xFFFFFFFF;

// Every node costs at least this many bytes, records and references
// together: an empty EnvSum record (9), or an EnvMix tag with its two child
// positions (1 + 8); every other record alone is longer.
constexpr std::size_t kMinNodeBytes = 9;

// A kind's reader in the common form; leaves make their own nodes.
template <class Kind>
EnvPtr read_kind(std::string_view data, std::size_t& pos, NodeArena& arena) {
  if constexpr (std::is_invocable_v<decltype(&Kind::deserialize), std::string_view, std::size_t&,
                                    NodeArena*>) {
    return Kind::deserialize(data, pos, &arena);
  } else {
    return Kind::deserialize(data, pos);
  }
}

// Both products share a tag; the record's variant flag decides.
template <template <class> class Kind>
EnvPtr read_kind(std::string_view data, std::size_t& pos, NodeArena& arena) {
  return deserialize_prod(data, pos, &arena);
}

using RecordReader = EnvPtr (*)(std::string_view, std::size_t&, NodeArena&);

// The reader of every tag byte, null for a tag no kind has.
constexpr std::array<RecordReader, 256> kReaders = [] {
  std::array<RecordReader, 256> readers{};
#define ONDULIX_KIND_READER(kind, tag, role) readers[tag] = &read_kind<kind>;
  ONDULIX_ENV_KINDS(ONDULIX_KIND_READER)
#undef ONDULIX_KIND_READER
  return readers;
}();

// One record, from its tag byte on; the children stay pending. Composite
// nodes are made in `arena`, leaves by their own readers.
EnvPtr read_record(std::string_view data, std::size_t& pos, NodeArena& arena) {
  ByteReader in(data, pos);
  const RecordReader read = kReaders[in.u8("a record tag")];
  if (read == nullptr) throw std::runtime_error("Unknown envelope type.");
  return read(data, pos, arena);
}

// The child positions of every node, read once, ahead of linking: node i's
// children are targets[first[i]] to targets[first[i + 1] - 1].
struct ChildGraph {
  std::vector<std::size_t> first;
  std::vector<SVIT> targets;

  std::span<const SVIT> children(std::size_t node) const {
    return std::span<const SVIT>(targets).subspan(first[node], first[node + 1] - first[node]);
  }
};

// Each node checks its own positions as they are read.
ChildGraph read_child_graph(std::string_view data, std::size_t pos,
                            const std::vector<EnvPtr>& nodes, std::size_t total) {
  ByteReader in(data, pos);
  ChildGraph graph;
  graph.first.reserve(nodes.size() + 1);
  graph.targets.reserve(total);
  for (const auto& node : nodes) {
    const std::size_t first = graph.targets.size();
    graph.first.push_back(first);
    const std::size_t count = node->child_count();
    for (std::size_t k = 0; k < count; ++k) graph.targets.push_back(in.u32("the child references"));
    node->check_children(std::span<const SVIT>(graph.targets).subspan(first), nodes);
  }
  graph.first.push_back(graph.targets.size());
  return graph;
}

// Refuses a node that reaches itself through its children, and any chain of
// more than kMaxNestingDepth nodes, reachable from the root or not: the
// unreachable nodes are released one by one, and a long chain among them
// would recurse as deeply as a long chain under the root. An explicit stack
// keeps this walk itself free of recursion. Returns each node's height.
std::vector<std::size_t> check_acyclic_and_shallow(const ChildGraph& graph, std::size_t count) {
  std::vector<std::size_t> height(count, 0);  // 0 while unfinished
  std::vector<bool> on_path(count, false);
  struct Frame {
    std::size_t node;
    std::size_t next;
  };
  std::vector<Frame> path;
  const auto too_deep = [] {
    return std::runtime_error("Serialized envelope nests deeper than " +
                              std::to_string(kMaxNestingDepth) + " levels.");
  };
  for (std::size_t root = 0; root < count; ++root) {
    if (height[root] != 0) continue;
    path.push_back({root, graph.first[root]});
    on_path[root] = true;
    while (!path.empty()) {
      const std::size_t node = path.back().node;
      const std::size_t next = path.back().next;
      if (next < graph.first[node + 1]) {
        ++path.back().next;
        const SVIT child = graph.targets[next];
        if (on_path[child]) {
          throw std::runtime_error("Serialized envelope node " + std::to_string(child) +
                                   " refers back to itself through its children.");
        }
        if (height[child] == 0) {
          if (path.size() >= kMaxNestingDepth) throw too_deep();
          path.push_back({child, graph.first[child]});
          on_path[child] = true;
        }
        continue;
      }
      std::size_t h = 1;
      for (std::size_t k = graph.first[node]; k < graph.first[node + 1]; ++k) {
        h = std::max(h, height[graph.targets[k]] + 1);
      }
      if (h > kMaxNestingDepth) throw too_deep();
      height[node] = h;
      on_path[node] = false;
      path.pop_back();
    }
  }
  return height;
}

// The nodes from the lowest to the highest: every node after its children.
std::vector<std::size_t> bottom_up(const std::vector<std::size_t>& height) {
  std::vector<std::size_t> first(kMaxNestingDepth + 2, 0);
  for (const std::size_t h : height) ++first[h + 1];
  for (std::size_t h = 1; h < first.size(); ++h) first[h] += first[h - 1];
  std::vector<std::size_t> order(height.size());
  for (std::size_t i = 0; i < height.size(); ++i) order[first[height[i]]++] = i;
  return order;
}

// Sums that share sums make a few bytes stand for a tree that no one could
// print, copy or sample: refuses a root whose nodes, counted at each use,
// exceed what a tree of its height and number of child references can reach
// without a sum below its root.
void check_expansion(const ChildGraph& graph, const std::vector<std::size_t>& height,
                     const std::vector<std::size_t>& order) {
  const std::uint64_t references = graph.targets.size();
  const std::uint64_t limit =
      kExpansionPerLevel * height.front() * (references + 1) + kExpansionSlack;
  std::vector<std::uint64_t> expanded(height.size(), 0);
  for (const std::size_t node : order) {
    std::uint64_t e = 1;
    for (std::size_t k = graph.first[node]; k < graph.first[node + 1]; ++k) {
      e = std::min(e + expanded[graph.targets[k]], limit + 1);
    }
    expanded[node] = e;
  }
  if (expanded.front() > limit) {
    throw std::runtime_error(
        "Serialized envelope expands to more than " + std::to_string(limit) +
        " nodes when its shared parts are counted at each use, more than its size allows.");
  }
}

// Links every node to its children, children first, so each composite takes
// its depth from children that already have theirs.
void link_bottom_up(const ChildGraph& graph, const std::vector<std::size_t>& order,
                    const std::vector<EnvPtr>& nodes) {
  for (const std::size_t node : order) {
    nodes[node]->set_deserialized_env_ptr(graph.children(node), nodes);
  }
}

}  // namespace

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
    for (const auto& piece : plan_.pieces_) {
      if (piece.run) references += (piece.to - piece.from) * pulse_nodes(*piece.run);
    }
    plan_.size_ = 8 + record_bytes_ + 4 * references;
  }

 private:
  // A recorded node whose children are still being visited, each in turn:
  // the children its record named (children_[next, end)), or the segments
  // [next, end) of a sum (sum_ an entry of the plan's sums_), a run's pulse
  // by pulse when its nodes exist. `ref` is the reference entry of the next
  // child. An entry with `rest` set lays out pulses 1 and on of that run
  // once the run's child, recorded after pulse 0, is done.
  struct Open {
    std::size_t next, end, ref;
    std::size_t sum = kNoSum;
    std::size_t pulse = 0;
    const PulseRun* rest = nullptr;
    std::uint64_t top0 = 0, child = 0;
  };
  static constexpr std::size_t kNoSum = SIZE_MAX;

  // Where a run's pulses went: pulse 0 at top0, pulse i > 0 at
  // top1 + (i - 1) * stride; or, for a run whose nodes exist, their own.
  struct Layout {
    bool by_node = false;
    std::uint64_t top0 = 0, top1 = 0;
  };

  void record(const AbstractEnvelope* node) {
    if (node->env_type() == EnvType::EnvSum) {
      plan_.sums_.push_back(static_cast<const EnvSum&>(*node).segments());
      const SumSegments& segments = plan_.sums_.back();
      const std::size_t first = plan_.references_.size();
      plan_.pieces_.push_back({plan_.order_.size(), first, nullptr, 0, segments.children(), 0, 0});
      ++plan_.nodes_;
      record_bytes_ += 9;
      plan_.references_.resize(first + segments.children());
      if (segments.size() > 0) {
        open_.push_back({0, segments.size(), first, plan_.sums_.size() - 1});
      }
      return;
    }
    plan_.order_.push_back(node);
    ++plan_.nodes_;
    const std::size_t first = children_.size();
    RecordSink measure(children_);
    node->write_record(measure);
    record_bytes_ += measure.size();
    const std::size_t ref = plan_.references_.size();
    plan_.references_.resize(ref + children_.size() - first);
    if (children_.size() > first) open_.push_back({first, children_.size(), ref});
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
    if (top.sum == kNoSum) {
      const ChildRef child = children_[top.next++];
      visit(child, top.ref++);
      return;
    }
    const SumSegment& segment = plan_.sums_[top.sum][top.next];
    if (!segment.run) {
      ++top.next;
      visit(ChildRef(segment.child.get(), segment.child.use_count() == 1), top.ref++);
      return;
    }
    const PulseRun& run = *segment.run;
    const auto [it, first_meeting] = runs_.try_emplace(&run);
    // Decided once: its nodes may be made while the walk goes on.
    if (first_meeting) it->second.by_node = run.has_nodes();
    const Layout layout = it->second;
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
    const std::size_t ref = top.ref;
    top.ref += run.size();
    if (!first_meeting) {
      plan_.references_[ref] = static_cast<SVIT>(layout.top0);
      for (std::size_t i = 1; i < run.size(); ++i) {
        plan_.references_[ref + i] = static_cast<SVIT>(layout.top1 + (i - 1) * pulse_nodes(run));
      }
      return;
    }
    // Pulse 0, then the child below it unless already recorded, then the
    // other pulses: the pre-order of the nodes the run stands for.
    const std::uint64_t top0 = plan_.nodes_;
    plan_.references_[ref] = static_cast<SVIT>(top0);
    const std::uint64_t below = top0 + pulse_nodes(run);
    const auto [child, child_first] =
        index_.try_emplace(run.child().get(), static_cast<SVIT>(below));
    const std::uint64_t child_position = child_first ? below : child->second;
    plan_.pieces_.push_back(
        {plan_.order_.size(), plan_.references_.size(), &run, 0, 1, top0, child_position});
    plan_.nodes_ = below;
    record_bytes_ += pulse_bytes(run);
    if (child_first) {
      Open rest{0, 0, ref};
      rest.rest = &run;
      rest.top0 = top0;
      rest.child = child_position;
      open_.push_back(rest);
      record(run.child().get());
    } else {
      lay_out_rest(run, ref, top0, child_position);
    }
  }

  void lay_out_rest(const PulseRun& run, std::size_t ref, std::uint64_t top0, std::uint64_t child) {
    const std::uint64_t top1 = plan_.nodes_;
    const std::size_t n = run.size();
    const std::uint64_t stride = pulse_nodes(run);
    if (n > 1) {
      plan_.pieces_.push_back(
          {plan_.order_.size(), plan_.references_.size(), &run, 1, n, top1, child});
      plan_.nodes_ += (n - 1) * stride;
      record_bytes_ += (n - 1) * pulse_bytes(run);
    }
    SVIT* refs = plan_.references_.data() + ref;
    for (std::size_t i = 1; i < n; ++i) refs[i] = static_cast<SVIT>(top1 + (i - 1) * stride);
    runs_[&run] = Layout{false, top0, top1};
  }

  SerializationPlan& plan_;
  // Positions of the nodes that may be met more than once.
  boost::unordered_flat_map<const AbstractEnvelope*, SVIT> index_;
  boost::unordered_flat_map<const PulseRun*, Layout> runs_;
  // The children the records name, in reference order.
  std::vector<ChildRef> children_;
  std::vector<Open> open_;
  std::size_t record_bytes_ = 0;
};

SerializationPlan::SerializationPlan(const EnvPtr& env) {
  checked_child(env, "serialization");
  PlanWalk(*this).run(env);
}

void SerializationPlan::write_pulses(RecordSink& sink, const Piece& piece) const {
  const PulseRun& run = *piece.run;
  const std::size_t n = piece.to - piece.from;
  char* at = sink.room(n * pulse_bytes(run));
  const double* delays = run.delays() + piece.from;
  const auto tag = [](EnvType t) { return static_cast<char>(static_cast<std::uint8_t>(t)); };
  // The records of EnvProd (variant flag, factor) and EnvShift (delay).
  for (std::size_t i = 0; i < n; ++i) {
    if (run.amps() == RunAmps::real) {
      at[0] = tag(EnvType::EnvProd);
      at[1] = 0;
      store_le(at + 2, std::bit_cast<std::uint32_t>(run.real_amps()[piece.from + i]));
      at += 6;
    } else if (run.amps() == RunAmps::complex) {
      const cfloat z = run.complex_amps()[piece.from + i];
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

void SerializationPlan::write_pulse_references(RecordSink& sink, const Piece& piece) const {
  const PulseRun& run = *piece.run;
  const std::size_t n = piece.to - piece.from;
  const auto child = static_cast<SVIT>(piece.child);
  if (run.amps() == RunAmps::none) {
    char* at = sink.room(4 * n);
    for (std::size_t i = 0; i < n; ++i) store_le(at + 4 * i, child);
    return;
  }
  // A product names its shift, just after it; the shift names the child.
  char* at = sink.room(8 * n);
  for (std::size_t i = 0; i < n; ++i) {
    store_le(at + 8 * i, static_cast<SVIT>(piece.top + 2 * i + 1));
    store_le(at + 8 * i + 4, child);
  }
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
  for (const Piece& piece : pieces_) {
    if (!piece.run) continue;
    write_references(r, piece.ref_at);
    r = piece.ref_at;
    write_pulse_references(sink, piece);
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

namespace {

// Bytes are refused as bytes, whatever the constructor thought of them.
[[noreturn]] void refuse_value(const std::invalid_argument& e) {
  throw std::runtime_error(std::string("Serialized envelope holds a value its node refuses: ") +
                           e.what());
}

}  // namespace

EnvPtr deserialization(std::string_view data) {
  std::size_t pos = 0;
  ByteReader in(data, pos);
  const std::uint64_t count = in.u64("the node count");
  if (count == 0) throw std::runtime_error("Serialized envelope holds no nodes.");
  if (count > in.remaining() / kMinNodeBytes) {
    throw std::runtime_error("Serialized envelope claims " + std::to_string(count) +
                             " nodes, more than its " + std::to_string(in.remaining()) +
                             " remaining bytes can hold.");
  }

  std::vector<EnvPtr> nodes(static_cast<std::size_t>(count));
  // Sized as if every node were the largest composite; blocks are taken as
  // they fill, so an overestimate costs nothing.
  NodeArena arena(nodes.size() * NodeArena::footprint<EnvProd<cfloat>>());
  // Every reference follows every record, so the references claimed so far
  // must fit in what is left; checked after each record, this bounds what
  // the sums allocate by the size of the data.
  std::size_t claimed = 0;
  for (auto& node : nodes) {
    try {
      node = read_record(data, pos, arena);
    } catch (const std::invalid_argument& e) {
      refuse_value(e);
    }
    claimed += node->child_count();
    if (claimed > in.remaining() / 4) {
      throw std::runtime_error(
          "Serialized envelope is truncated: the child references run past the end of the data.");
    }
  }

  // Children are linked only once the graph is known to be a shallow DAG, so
  // a refused input never leaves nodes holding each other in a cycle.
  const ChildGraph graph = read_child_graph(data, pos, nodes, claimed);
  const auto height = check_acyclic_and_shallow(graph, nodes.size());
  const auto order = bottom_up(height);
  check_expansion(graph, height, order);
  try {
    link_bottom_up(graph, order, nodes);
  } catch (const std::invalid_argument& e) {
    refuse_value(e);  // a product refuses the amplitude of the child it is linked to
  }
  return nodes.front();
}

}  // namespace ondulix
