#include "serialization.h"

#include <algorithm>
#include <array>
#include <boost/unordered/unordered_flat_map.hpp>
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

SerializationPlan::SerializationPlan(const EnvPtr& env) {
  checked_child(env, "serialization");
  // Positions of the nodes that may be met more than once. A node whose only
  // owner is its parent is met once, when that parent is recorded, so it
  // needs no entry: in an aligned sum only the root and the shared pulse do.
  boost::unordered_flat_map<const AbstractEnvelope*, SVIT> index;
  // The children the records name, in reference order: children[k] is the
  // node whose position goes into references_[k].
  std::vector<ChildRef> children;
  // The recorded nodes whose children are still being visited, each as the
  // range of its references; this stack gives the pre-order of recursing
  // into each child in turn, at any depth.
  struct Open {
    std::size_t next, end;
  };
  std::vector<Open> open;
  std::size_t record_bytes = 0;
  const auto record = [&](const AbstractEnvelope* node) {
    order_.push_back(node);
    const std::size_t first = children.size();
    RecordSink measure(children);
    node->write_record(measure);
    record_bytes += measure.size();
    references_.resize(children.size());
    if (children.size() > first) open.push_back({first, children.size()});
  };
  index.emplace(env.get(), 0);
  record(env.get());
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.end) {
      open.pop_back();
      continue;
    }
    const std::size_t slot = top.next++;
    const ChildRef child = children[slot];
    // Positions past SVIT wrap here, but such a tree is refused below
    // before any of them is written.
    const auto position = static_cast<SVIT>(order_.size());
    if (!child.sole_owner()) {
      const auto [it, first_visit] = index.try_emplace(child.node(), position);
      if (!first_visit) {
        references_[slot] = it->second;
        continue;
      }
    }
    references_[slot] = position;
    record(child.node());
  }
  if (order_.size() >= kMaxNodes) {
    throw std::runtime_error("Serialization might fail. Check the defined type of SVIT.");
  }
  size_ = 8 + record_bytes + 4 * references_.size();
}

void SerializationPlan::write(char* out) const {
  RecordSink sink(out, size_);
  sink.u64(order_.size());
  for (const AbstractEnvelope* node : order_) node->write_record(sink);
  for (const SVIT position : references_) sink.u32(position);
  if (sink.size() != size_) throw std::logic_error("A record shrank after it was measured.");
}

std::shared_ptr<std::string> serialization(const EnvPtr& env) {
  const SerializationPlan plan(env);
  auto out = std::make_shared<std::string>(plan.size(), '\0');
  plan.write(out->data());
  return out;
}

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
      // Bytes are refused as bytes, whatever the constructor thought of them.
      throw std::runtime_error(std::string("Serialized envelope holds a value its node refuses: ") +
                               e.what());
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
  link_bottom_up(graph, order, nodes);
  return nodes.front();
}

}  // namespace ondulix
