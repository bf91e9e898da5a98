// The serialized form of a whole tree: a node count, every distinct node's
// record once in depth-first pre-order, then the child positions. The reader
// is an input boundary: on any bytes it returns a valid tree or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../algebra/sum.h"
#include "../core/abstract_envelope.h"

namespace ondulix {

// The reader refuses a tree deeper than kMaxNestingDepth, as every composite
// does. Printing, copying and sampling a tree visit every node as often as it
// is used, so the reader also refuses a tree whose nodes, counted at each
// use, exceed kExpansionPerLevel times its height times one more than its
// child references, plus kExpansionSlack. No tree without a sum below its
// root exceeds that: such a tree is a sum of chains (each level adding a
// node, with a carrier for a mixed one), or a chain; and neither the
// operators nor the batch functions build another kind from such trees.
inline constexpr std::uint64_t kExpansionPerLevel = 2;
inline constexpr std::uint64_t kExpansionSlack = 4096;

// Positions are 32 bits: a tree holds fewer than kMaxNodes distinct nodes.
inline constexpr std::size_t kMaxNodes = 0xFFFFFFFF;

// The walk of one serialization: every distinct node once, in depth-first
// pre-order, with the positions its references name and the exact size of
// the bytes, so that they can be written straight into their final buffer.
// A run's pulses are written from its arrays, as the records of the nodes
// they stand for, and a sum's record from the children it had when walked.
class SerializationPlan final {
 public:
  // Throws std::runtime_error when the tree has 0xFFFFFFFF distinct nodes or more.
  explicit SerializationPlan(const EnvPtr& env);

  std::size_t size() const { return size_; }
  // Writes the size() bytes into `out`; the tree must not change in between
  // (appends to its sums do no harm).
  void write(char* out) const;

 private:
  friend class PlanWalk;

  // Records that are not a node's own write_record: a sum's, or pulses
  // [from, to) of a run. They go between the entries of order_ and of
  // references_ at which they were met.
  struct Piece {
    std::size_t node_at;   // entries of order_ before it
    std::size_t ref_at;    // entries of references_ before its own references
    const PulseRun* run;   // null for a sum's record of `to` children
    std::size_t from, to;  // the pulses
    std::uint64_t top;     // the position of pulse `from`'s top node
    std::uint64_t child;   // the position of the run's child
  };

  // A sum's references to a run's pulses: pulse 0 at top0, pulse i > 0 at
  // top1 + (i - 1) * stride. They go before entry `ref_at` of references_.
  struct RunRefs {
    std::size_t ref_at;
    std::uint64_t owner;  // the sum's position
    std::uint64_t top0, top1;
    std::size_t count;
    std::uint64_t stride;
  };
  // The references that are not in references_, in the order they are
  // written: those of pieces_[index] or of run_refs_[index].
  struct RefBlock {
    std::size_t ref_at;
    std::uint64_t owner;
    std::size_t index;
    bool run_refs;
  };

  void write_pulses(RecordSink& sink, const Piece& piece) const;
  void write_pulse_references(RecordSink& sink, const Piece& piece) const;

  std::vector<const AbstractEnvelope*> order_;
  std::vector<Piece> pieces_;
  std::vector<SVIT> references_;
  std::vector<RunRefs> run_refs_;
  std::vector<RefBlock> ref_order_;
  std::uint64_t nodes_ = 0;
  std::size_t size_ = 0;
};

// Throws std::runtime_error when the tree has 0xFFFFFFFF distinct nodes or more.
std::shared_ptr<std::string> serialization(const EnvPtr& env);

// Throws std::runtime_error for bytes that do not describe a tree, or the
// error of a leaf constructor that refuses its stored arguments. Bytes after
// the reference region are ignored.
EnvPtr deserialization(std::string_view data);
// The same, every node of the bytes read as a node: the tree or the error
// deserialization() gives, without its shortcut for the bytes of aligned
// sums (which it reads into runs).
EnvPtr read_node_by_node(std::string_view data);

}  // namespace ondulix
