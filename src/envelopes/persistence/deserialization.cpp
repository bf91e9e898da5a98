// The reader of the byte format: node by node, and a shortcut that reads the
// bytes of an aligned sum straight into runs.
#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "../algebra/mix.h"
#include "../algebra/run.h"
#include "../algebra/shift_prod.h"
#include "../algebra/sum.h"
#include "../core/byte_io.h"
#include "../core/node_arena.h"
#include "../core/shape_reader.h"
#include "../core/threads.h"
#include "serialization.h"

namespace ondulix {

namespace {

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

// A shape's record, read where the shapes are defined.
template <EnvType Kind>
EnvPtr read_shape_kind(std::string_view data, std::size_t& pos, NodeArena&) {
  return read_shape(Kind, data, pos);
}

// The reader of every tag byte, null for a tag no kind has.
constexpr std::array<RecordReader, 256> kReaders = [] {
  std::array<RecordReader, 256> readers{};
#define ONDULIX_KIND_READER(kind, tag, role, samples) ONDULIX_KIND_READER_##role(kind, tag)
#define ONDULIX_KIND_READER_leaf(kind, tag) readers[tag] = &read_shape_kind<EnvType::kind>;
#define ONDULIX_KIND_READER_carrier(kind, tag) readers[tag] = &read_kind<kind>;
#define ONDULIX_KIND_READER_composite(kind, tag) readers[tag] = &read_kind<kind>;
  ONDULIX_ENV_KINDS(ONDULIX_KIND_READER)
#undef ONDULIX_KIND_READER_composite
#undef ONDULIX_KIND_READER_carrier
#undef ONDULIX_KIND_READER_leaf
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

// Bytes are refused as bytes, whatever the constructor thought of them.
[[noreturn]] void refuse_value(const std::invalid_argument& e) {
  throw std::runtime_error(std::string("Serialized envelope holds a value its node refuses: ") +
                           e.what());
}

// The shortcut for the bytes of an aligned sum: a root sum whose children
// are all pulses, each a shift (under a product, perhaps) over a leaf, laid
// out as the writer lays out runs, a leaf's record right after the first
// shift over it. Such bytes are read straight into runs, once everything the
// node-by-node reader checks is checked; any other bytes, and bytes it would
// refuse, give null, and it reads them.
class AlignedSumReader final {
  // All exponent bits set: an infinite or NaN double.
  static constexpr std::uint64_t kDoubleExponent = 0x7FF0000000000000u;

 public:
  explicit AlignedSumReader(std::string_view data) : data_(data) {}

  EnvPtr read() {
    if (!read_records()) return nullptr;
    if (!read_references()) return nullptr;
    return make_sum();
  }

 private:
  // A leaf record and the pulse whose shift it follows.
  struct Leaf {
    std::size_t after;
    std::uint64_t position;
    EnvPtr node;
  };
  // Pulses from `first` on have this kind (or this leaf), up to the next entry.
  struct Change {
    std::size_t first;
    std::size_t value;
  };

  const char* at() const { return data_.data() + pos_; }

  bool read_records() {
    if (data_.size() < 17) return false;
    nodes_ = load_le<std::uint64_t>(data_.data());
    if (data_[8] != static_cast<char>(EnvType::EnvSum)) return false;
    pulses_ = load_le<std::uint64_t>(data_.data() + 9);
    // The bounds the node-by-node reader sets on the counts.
    if (nodes_ < 3 || nodes_ > (data_.size() - 8) / kMinNodeBytes) return false;
    if (pulses_ == 0 || pulses_ > (data_.size() - 17) / 4) return false;
    delays_ = array_for_overwrite<double>(pulses_);
    // Locals, which the stores into the arrays cannot alias.
    const char* const begin = data_.data();
    const char* const end = begin + data_.size();
    const char* at = begin + 17;
    double* const delays = delays_.get();
    const std::uint64_t nodes = nodes_;
    const std::size_t pulses = pulses_;
    std::uint64_t position = 1;
    std::uint64_t references = pulses;
    std::size_t k = 0;
    auto kind = static_cast<RunAmps>(0xFF);  // none yet
    const auto has = [&](std::size_t bytes) { return bytes <= static_cast<std::size_t>(end - at); };
    while (position < nodes) {
      if (k == pulses || !has(1)) return false;
      if (kind == RunAmps::none) {
        // Shifts that another shift follows, the bulk of a run without
        // amplitudes, in a tight loop.
        std::size_t count = std::min<std::size_t>(
            {pulses - k, static_cast<std::size_t>(end - at) / 9, nodes - position});
        count = count > 0 ? count - 1 : 0;
        std::size_t i = 0;
        std::uint64_t bad = 0;
        for (; i < count; ++i) {
          const char* r = at + 9 * i;
          if (r[0] != static_cast<char>(EnvType::EnvShift) ||
              r[9] != static_cast<char>(EnvType::EnvShift)) {
            break;
          }
          const std::uint64_t bits = load_le<std::uint64_t>(r + 1);
          bad |= static_cast<std::uint64_t>((bits & kDoubleExponent) == kDoubleExponent);
          delays[k + i] = std::bit_cast<double>(bits);
        }
        if (bad != 0) return false;
        at += 9 * i;
        k += i;
        position += i;
        references += i;
        if (k == pulses || !has(1)) return false;
      }
      RunAmps this_kind = RunAmps::none;
      if (at[0] == static_cast<char>(EnvType::EnvProd)) {
        if (!has(2)) return false;
        if (at[1] != 0) {
          if (!has(10)) return false;
          const cfloat z(std::bit_cast<float>(load_le<std::uint32_t>(at + 2)),
                         std::bit_cast<float>(load_le<std::uint32_t>(at + 6)));
          if (!std::isfinite(z.real()) || !std::isfinite(z.imag())) return false;
          amps<cfloat>(complex_)[k] = z;
          this_kind = RunAmps::complex;
          at += 10;
        } else {
          if (!has(6)) return false;
          const float a = std::bit_cast<float>(load_le<std::uint32_t>(at + 2));
          if (!std::isfinite(a)) return false;
          amps<float>(real_)[k] = a;
          this_kind = RunAmps::real;
          at += 6;
        }
        if (++position == nodes || !has(1)) return false;
        ++references;
      }
      if (at[0] != static_cast<char>(EnvType::EnvShift) || !has(9)) return false;
      const double d = std::bit_cast<double>(load_le<std::uint64_t>(at + 1));
      if (!std::isfinite(d)) return false;
      delays[k] = d;
      at += 9;
      ++position;
      ++references;
      if (this_kind != kind) {
        kinds_.push_back({k, static_cast<std::size_t>(this_kind)});
        kind = this_kind;
      }
      if (position < nodes && has(1)) {
        const auto tag = static_cast<std::uint8_t>(at[0]);
        if (tag <= static_cast<std::uint8_t>(EnvType::EnvSum) &&
            !is_composite(static_cast<EnvType>(tag))) {
          // The leaf's own reader and constructor; a refusal is the
          // node-by-node reader's to report.
          std::size_t pos = static_cast<std::size_t>(at - begin);
          EnvPtr leaf;
          try {
            NodeArena unused(0);
            leaf = read_record(data_, pos, unused);
          } catch (const std::exception&) {
            return false;
          }
          at = begin + pos;
          leaves_.push_back({k, position, std::move(leaf)});
          ++position;
        }
      }
      ++k;
    }
    pos_ = static_cast<std::size_t>(at - begin);
    references_ = references;
    return k == pulses && !leaves_.empty() && references <= (data_.size() - pos_) / 4;
  }

  // The sum names its pulses in order; a product names its shift, just
  // after it; a shift names the leaf just after it or one recorded earlier.
  bool read_references() {
    const char* sum = at();
    const char* next = sum + 4 * pulses_;
    std::uint64_t top = 1;
    std::size_t kind_change = 0;
    RunAmps kind = RunAmps::none;
    std::size_t next_leaf = 0;
    std::size_t leaf = 0;
    std::size_t careful_until = 0;
    for (std::size_t k = 0; k < pulses_; ++k) {
      if (k > 0 && k >= careful_until) {
        // Pulses up to the next change of kind or leaf record, the bulk of
        // a run, checked in one tight pass: those of one leaf as the writer
        // names them. Otherwise they are checked one by one.
        std::size_t stop = pulses_;
        if (kind_change < kinds_.size()) stop = std::min(stop, kinds_[kind_change].first);
        if (next_leaf < leaves_.size()) stop = std::min(stop, leaves_[next_leaf].after);
        if (stop > k) {
          const std::size_t count = stop - k;
          if (regular(sum + 4 * k, next, count, top, kind, leaves_[leaf].position)) {
            const std::uint64_t stride = kind == RunAmps::none ? 1 : 2;
            top += count * stride;
            next += 4 * count * stride;
            k = stop - 1;
            continue;
          }
          careful_until = stop;
        }
      }
      bool starts = k == 0;
      if (kind_change < kinds_.size() && kinds_[kind_change].first == k) {
        kind = static_cast<RunAmps>(kinds_[kind_change++].value);
        starts = true;
      }
      const std::uint64_t below = top + (kind == RunAmps::none ? 1 : 2);
      if (load_le<SVIT>(sum + 4 * k) != top) return false;
      if (kind != RunAmps::none) {
        if (load_le<SVIT>(next) != top + 1) return false;
        next += 4;
      }
      const std::uint64_t target = load_le<SVIT>(next);
      next += 4;
      std::size_t this_leaf = 0;
      if (next_leaf < leaves_.size() && leaves_[next_leaf].after == k) {
        if (target != below) return false;
        this_leaf = next_leaf++;
        top = below + 1;
      } else {
        if (k > 0 && leaves_[leaf].position == target) {
          this_leaf = leaf;
        } else {
          const auto found = std::lower_bound(
              leaves_.begin(), leaves_.begin() + static_cast<std::ptrdiff_t>(next_leaf), target,
              [](const Leaf& l, std::uint64_t p) { return l.position < p; });
          if (found == leaves_.begin() + static_cast<std::ptrdiff_t>(next_leaf) ||
              found->position != target) {
            return false;
          }
          this_leaf = static_cast<std::size_t>(found - leaves_.begin());
        }
        top = below;
      }
      if (starts || this_leaf != leaf) runs_.push_back({k, this_leaf});
      leaf = this_leaf;
    }
    // Every record was a pulse's or a leaf's, and every leaf is named.
    return top == nodes_ && next_leaf == leaves_.size();
  }

  // Whether `count` pulses from position `top` on are named as one run's:
  // the sum's references at `sum`, and at `next` each product's (its shift)
  // and each shift's (`leaf`).
  static bool regular(const char* sum, const char* next, std::size_t count, std::uint64_t top,
                      RunAmps kind, std::uint64_t leaf) {
    const auto first = static_cast<SVIT>(top);
    const auto child = static_cast<SVIT>(leaf);
    if (top + 2 * count > kMaxNodes) return false;
    SVIT bad = 0;
    if (kind == RunAmps::none) {
      for (std::size_t i = 0; i < count; ++i) {
        const auto t = static_cast<SVIT>(first + i);
        bad |= (load_le<SVIT>(sum + 4 * i) ^ t) | (load_le<SVIT>(next + 4 * i) ^ child);
      }
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        const auto t = static_cast<SVIT>(first + 2 * i);
        bad |= (load_le<SVIT>(sum + 4 * i) ^ t) | (load_le<SVIT>(next + 8 * i) ^ (t + 1)) |
               (load_le<SVIT>(next + 8 * i + 4) ^ child);
      }
    }
    return bad == 0;
  }

  EnvPtr make_sum() {
    std::vector<SumSegment> segments;
    segments.reserve(runs_.size());
    std::size_t kind_change = 0;
    RunAmps kind = RunAmps::none;
    for (std::size_t r = 0; r < runs_.size(); ++r) {
      const std::size_t first = runs_[r].first;
      const std::size_t last = r + 1 < runs_.size() ? runs_[r + 1].first : pulses_;
      while (kind_change < kinds_.size() && kinds_[kind_change].first <= first) {
        kind = static_cast<RunAmps>(kinds_[kind_change++].value);
      }
      const EnvPtr& child = leaves_[runs_[r].value].node;
      if (!amplitudes_fit(kind, first, last, amplitude_bound(*child))) return nullptr;
      // The runs share the arrays read.
      std::shared_ptr<const double[]> delays(delays_, delays_.get() + first);
      RunPtr run;
      if (kind == RunAmps::none) {
        run = std::make_shared<const PulseRun>(child, last - first, std::move(delays));
      } else if (kind == RunAmps::real) {
        run = std::make_shared<const PulseRun>(
            child, last - first, std::move(delays),
            std::shared_ptr<const float[]>(real_, real_.get() + first));
      } else {
        run = std::make_shared<const PulseRun>(
            child, last - first, std::move(delays),
            std::shared_ptr<const cfloat[]>(complex_, complex_.get() + first));
      }
      segments.push_back({nullptr, std::move(run)});
    }
    return std::make_shared<EnvSum>(std::move(segments));
  }

  // Whether each product of pulses [first, last) keeps the amplitude `below`
  // it finite in single precision, as a product linked to its child checks.
  bool amplitudes_fit(RunAmps kind, std::size_t first, std::size_t last, double below) const {
    if (kind == RunAmps::none || below <= 1.0) return true;
    for (std::size_t i = first; i < last; ++i) {
      const double factor = kind == RunAmps::real ? std::abs(real_[i]) : std::abs(complex_[i]);
      if (!(factor * below <= FLT_MAX)) return false;
    }
    return true;
  }

  template <class A>
  A* amps(std::shared_ptr<A[]>& array) {
    if (!array) array = array_for_overwrite<A>(pulses_);
    return array.get();
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  std::uint64_t nodes_ = 0;
  std::size_t pulses_ = 0;
  std::uint64_t references_ = 0;
  std::shared_ptr<double[]> delays_;
  std::shared_ptr<float[]> real_;
  std::shared_ptr<cfloat[]> complex_;
  std::vector<Change> kinds_;
  std::vector<Leaf> leaves_;
  std::vector<Change> runs_;  // the pulse each run begins with, and its leaf
};

}  // namespace

EnvPtr deserialization(std::string_view data) {
  if (EnvPtr sum = AlignedSumReader(data).read()) return sum;
  return read_node_by_node(data);
}

EnvPtr read_node_by_node(std::string_view data) {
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
    poll_cancel();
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
