// The root of every envelope node: the virtual operations all nodes answer,
// in their fixed order, and the kind tag read where a class must be known.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vocabulary.h"

namespace ondulix {

// What the time functions return: the time of sample 0 and a lazy wave the
// caller owns alone.
template <class T>
struct TimedLazyArray {
  double time;
  LazyPtr<T> wave;
};

// Longest chain of nodes (root and leaf included) that a tree may hold:
// sampling, printing, copying and releasing a tree recurse once per level.
// Composites refuse to be built deeper and the reader refuses deeper bytes,
// so every tree that is written can be read back.
inline constexpr std::size_t kMaxNestingDepth = 1000;

// A node's own serialized record and its direct children (not owned).
struct SerializedState {
  std::string bytes;
  std::vector<const AbstractEnvelope*> children;
};

// The position of a node in the node table of serialized bytes.
using SVIT = std::uint32_t;

// Source node (by address) to its copy: one map per copy of a whole tree.
using CopyMap = std::unordered_map<const AbstractEnvelope*, EnvPtr>;

class RecordSink;
class Envelope;
class PulseRun;
struct LeafChain;

// One child as children() names it: a node, and whether its parent is its
// only owner (then a walk meets it only once); or a run of a sum's pulses
// (algebra/run.h), standing for run()->size() children in a row without
// making their nodes. One word: the flags sit in the pointer's two lowest
// bits, which the alignment of nodes and runs leaves zero.
class ChildRef final {
 public:
  ChildRef(const AbstractEnvelope* node, bool sole_owner)
      : bits_(reinterpret_cast<std::uintptr_t>(node) | (sole_owner ? kSole : 0)) {}
  explicit ChildRef(const PulseRun* run) : bits_(reinterpret_cast<std::uintptr_t>(run) | kRun) {}
  // The child held by this shared reference.
  template <class T>
  static ChildRef of(const std::shared_ptr<T>& child) {
    return {child.get(), child.use_count() == 1};
  }

  // The node; null for a run.
  const AbstractEnvelope* node() const {
    return (bits_ & kRun) != 0 ? nullptr
                               : reinterpret_cast<const AbstractEnvelope*>(bits_ & ~kFlags);
  }
  // The run; null for a node.
  const PulseRun* run() const {
    return (bits_ & kRun) != 0 ? reinterpret_cast<const PulseRun*>(bits_ & ~kFlags) : nullptr;
  }
  bool sole_owner() const { return (bits_ & kSole) != 0; }

 private:
  static constexpr std::uintptr_t kSole = 1, kRun = 2, kFlags = kSole | kRun;
  std::uintptr_t bits_;
};

class AbstractEnvelope : public std::enable_shared_from_this<AbstractEnvelope> {
 public:
  virtual ~AbstractEnvelope() = default;

  virtual double start() const = 0;
  virtual double end() const = 0;
  virtual bool is_complex() const = 0;
  // end() minus start(), both called virtually; not clamped.
  virtual double duration() const;
  virtual std::string to_string() const;
  // Appends to_string() to `out`. Composites append their children in place,
  // so that the text of a long chain costs its length, not its length squared.
  virtual void append_text(std::string& out) const { out += to_string(); }
  // A leaf's class and the parameters Python reads back, as describe() writes
  // them: "Gaussian(t0=0.5, sigma=0.1, amp=1.0)". describe() builds the text
  // of a composite from its children; for one alone this is to_string().
  virtual void append_description(std::string& out) const { out += to_string(); }
  // A deep copy in exactly the source's shape (nothing folded or flattened);
  // every node shared inside the tree is copied once and stays shared in
  // the copy, so the copy serializes to the source's bytes.
  virtual EnvPtr copy() const;
  // The copy of this node alone within one copy of a tree, over the copies
  // of its children that copy_child gives.
  virtual EnvPtr copy_with(CopyMap& copies) const = 0;

  // The defaults keep trees in normal form: at most one sum, at the root,
  // above at most one product above at most one shift above a leaf.
  virtual EnvPtr operator+(const double& k) const;
  virtual EnvPtr operator+(const EnvPtr& other) const;
  virtual EnvPtr operator+=(const EnvPtr& other);
  virtual EnvPtr operator*(const float& a) const;
  virtual EnvPtr operator*(const cfloat& z) const;
  virtual EnvPtr operator>>(const double& dt) const;
  // Built from the virtual ones above, so they keep the normal form and make
  // no node of their own: -e is e * -1, e - other is e + (other * -1), e - k
  // is e + (-k), e -= other is e += (other * -1), and e / k is e * (1 / k)
  // with 1 / k taken in double precision. A divisor of zero, NaN or infinity
  // is refused with std::invalid_argument.
  EnvPtr operator-() const;
  EnvPtr operator-(const double& k) const;
  EnvPtr operator-(const EnvPtr& other) const;
  EnvPtr operator-=(const EnvPtr& other);
  EnvPtr operator/(const double& k) const;
  EnvPtr operator/(const std::complex<double>& k) const;

  // Sample the node on the grid of `cache`, delayed by `shift` in addition
  // to its own delays.
  virtual TimedLazyArray<float> real_time_func(WaveCache& cache, double shift) const = 0;
  virtual TimedLazyArray<cfloat> complex_time_func(WaveCache& cache, double shift) const = 0;
  // The leaf this node samples as a chain of shifts and products above it,
  // each adding its delay or factor to `chain`, or null when the node (or
  // one below it) samples otherwise. Sums place such children in bulk.
  virtual const Envelope* placed_leaf(LeafChain& chain) const;

  // Appends the node's children to `out`, in the order its record names
  // them: none for a leaf, a sum's runs as runs. The references stay valid
  // while the node lives (a sum only ever adds children).
  virtual void children(std::vector<ChildRef>& out) const;
  // Its record and its children as nodes.
  virtual SerializedState serialization_state() const;
  // Writes the node's record (tag first) into `out`.
  virtual void write_record(RecordSink& out) const = 0;
  // How many children its record names (none for a leaf).
  virtual std::size_t child_count() const;
  // Throws std::runtime_error unless `children`, the positions read after
  // the records, are child_count() positions of built nodes of `nodes`, each
  // of the kind this node takes there. Links nothing.
  virtual void check_children(std::span<const SVIT> children,
                              const std::vector<EnvPtr>& nodes) const;
  // Links the node to the nodes at `children`, once check_children accepts
  // them (it throws as check_children does, linking nothing).
  virtual void set_deserialized_env_ptr(std::span<const SVIT> children,
                                        const std::vector<EnvPtr>& nodes) = 0;

  EnvType env_type() const { return env_type_; }
  // Nodes on the longest path from this node down to a leaf, both included.
  std::size_t nesting_depth() const { return depth_.load(std::memory_order_relaxed); }

  // A shared reference to this node; the node is always already owned.
  EnvPtr self() const;

 protected:
  explicit AbstractEnvelope(EnvType type) : env_type_(type) {}
  AbstractEnvelope(const AbstractEnvelope& other)
      : std::enable_shared_from_this<AbstractEnvelope>(other),
        env_type_(other.env_type_),
        depth_(other.nesting_depth()) {}
  AbstractEnvelope& operator=(const AbstractEnvelope&) = delete;
  // Composites set it whenever their children change (a sum may grow while
  // other threads read it, hence atomic).
  void set_nesting_depth(std::size_t depth) {
    depth_.store(static_cast<std::uint16_t>(depth), std::memory_order_relaxed);
  }

 private:
  // Two bytes beside the one-byte tag leave the rest of that word to the
  // first member of a node: a real product's factor fits there, which keeps
  // the millions of products of an aligned sum at 48 bytes.
  static_assert(kMaxNestingDepth <= 0xFFFF);
  EnvType env_type_;
  std::atomic<std::uint16_t> depth_{1};
};

// Throws std::runtime_error unless `children` holds `count` positions, each
// naming a built node of `nodes`; `owner` names the node in the message.
void check_child_positions(std::span<const SVIT> children, std::size_t count,
                           const std::vector<EnvPtr>& nodes, const char* owner);

// Scalar on the left: the same operations as with the envelope on the left.
EnvPtr operator+(double k, const EnvPtr& e);
EnvPtr operator*(float a, const EnvPtr& e);
EnvPtr operator*(cfloat z, const EnvPtr& e);
// -e if k equals zero; otherwise the invalid-argument error of a constant
// that no envelope can take.
EnvPtr operator-(double k, const EnvPtr& e);

}  // namespace ondulix
