// The sum of any number of envelopes: the one place where samples of
// different envelopes meet, overlap-added on the common grid into one buffer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "../core/abstract_envelope.h"
#include "../core/node_arena.h"
#include "child.h"
#include "run.h"

namespace ondulix {

// A sum's pulses placed on one grid: sampling's (sampling/pulse_table.h).
template <class T>
struct PulseTable;

// The children a sum held at one moment, as nodes (runs made into nodes).
// Appends made later do not show in it.
class SumChildren {
 public:
  SumChildren() = default;
  SumChildren(std::shared_ptr<const std::vector<EnvPtr>> storage, std::size_t count)
      : storage_(std::move(storage)), count_(count) {}

  const EnvPtr* begin() const { return storage_ ? storage_->data() : nullptr; }
  const EnvPtr* end() const { return begin() + count_; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const EnvPtr& operator[](std::size_t i) const { return begin()[i]; }
  const EnvPtr& front() const { return *begin(); }

 private:
  std::shared_ptr<const std::vector<EnvPtr>> storage_;
  std::size_t count_ = 0;
};

// One stretch of a sum's children, in child order: a single child, or a run
// of pulses (run.h) that stand for run->size() children.
struct SumSegment {
  EnvPtr child;  // the child, when `run` is null
  RunPtr run;
  std::size_t size() const { return run ? run->size() : 1; }
};

// The segments a sum held at one moment, without making any node: the cheap
// way to walk a sum. Appends made later do not show in it, and the segments
// it covers are never moved or changed while it lives (runs never change).
// Child k of the sum is found by counting segment sizes in order:
//   for (const SumSegment& s : sum.segments()) {
//     if (!s.run) { use(*s.child); continue; }
//     // pulse i: s.run->child() delayed by s.run->delays()[i], then scaled
//     // by s.run->real_amps()[i] or complex_amps()[i] as s.run->amps() says;
//     // s.run->sample<T>(i, cache, shift) samples it as its node would.
//   }
class SumSegments {
 public:
  SumSegments() = default;
  SumSegments(std::shared_ptr<const std::vector<SumSegment>> storage, std::size_t count,
              std::size_t children)
      : storage_(std::move(storage)), count_(count), children_(children) {}

  const SumSegment* begin() const { return storage_ ? storage_->data() : nullptr; }
  const SumSegment* end() const { return begin() + count_; }
  std::size_t size() const { return count_; }
  const SumSegment& operator[](std::size_t i) const { return begin()[i]; }
  // The children they stand for.
  std::size_t children() const { return children_; }

 private:
  std::shared_ptr<const std::vector<SumSegment>> storage_;
  std::size_t count_ = 0;
  std::size_t children_ = 0;
};

class EnvSum final : public AbstractEnvelope {
 public:
  // An empty sum, filled by the operation that creates it.
  EnvSum();
  // `count` child slots, filled later by set_deserialized_env_ptr.
  EnvSum(PendingChild, std::size_t count);
  EnvSum(const EnvSum& other);
  // A sum of these children, in this order (none may be null or too deep).
  explicit EnvSum(std::vector<EnvPtr> children);
  // A sum of these segments, in this order (the same rules).
  explicit EnvSum(std::vector<SumSegment> segments);

  // Child order fixes the text form and the order in which samples add up.
  // Appending while other threads read the sum is safe: each reader sees the
  // children of one moment, before or after a whole append. Reading takes
  // no lock, so a child forked while another thread appended reads the sum.
  // The children as nodes; a run's nodes are made on the first call and kept.
  SumChildren envs() const;
  // The children as segments, making no node.
  SumSegments segments() const;
  // How many children the sum has.
  std::size_t size() const;
  // Room for `count` segments.
  void reserve(std::size_t count);
  // Throws std::invalid_argument for a null `env`, std::runtime_error when the
  // sum would nest deeper than kMaxNestingDepth (the sum is then unchanged).
  void append(const EnvPtr& env);
  void append(EnvPtr&& env);
  // Appends the pulses of `run` (the same rules); an empty run adds nothing.
  void append(const RunPtr& run);
  // Appends the children `other` has now, all in one step (`other` may be
  // this sum).
  void append_children(const EnvSum& other);

  // A sum without children has no span: start(), end() and sampling throw
  // std::runtime_error. is_complex() is false and to_string() "EnvSum()".
  double start() const override;
  double end() const override;
  bool is_complex() const override;
  std::string to_string() const override;
  void append_text(std::string& out) const override;
  // The children copied in order, nested sums as nested sums.
  EnvPtr copy_with(CopyMap& copies) const override;

  // A new flat sum; another sum contributes its children.
  EnvPtr operator+(const EnvPtr& other) const override;
  // Appends in place and returns this same sum.
  EnvPtr operator+=(const EnvPtr& other) override;
  // Distributed over the children into a new sum.
  EnvPtr operator*(const float& a) const override;
  EnvPtr operator*(const cfloat& z) const override;
  EnvPtr operator>>(const double& dt) const override;

  // Returns a lazy wave of unit scale and no factors around a new buffer of
  // the sum's own, which decoding of a root sum hands over unchanged
  // (sampled by sampling/overlap_add.cpp).
  TimedLazyArray<float> real_time_func(WaveCache& cache, double shift) const override;
  TimedLazyArray<cfloat> complex_time_func(WaveCache& cache, double shift) const override;

  // The pulse table that sampling keeps for the next decode, and the one it
  // keeps: each only tries the lock, never waits for it (a busy lock gives
  // null, or keeps nothing), so a child forked while a parent thread held it
  // still samples the sum.
  template <class T>
  std::shared_ptr<const PulseTable<T>> kept_table() const;
  template <class T>
  void keep_table(std::shared_ptr<const PulseTable<T>> table) const;

  // The single children and the runs from one snapshot, whatever is
  // appended meanwhile; no run makes its nodes.
  void children(std::vector<ChildRef>& out) const override;
  // The count and the children as nodes from one snapshot (runs make their
  // nodes).
  SerializedState serialization_state() const override;
  void write_record(RecordSink& out) const override;
  std::size_t child_count() const override;
  void check_children(std::span<const SVIT> children,
                      const std::vector<EnvPtr>& nodes) const override;
  void set_deserialized_env_ptr(std::span<const SVIT> children,
                                const std::vector<EnvPtr>& nodes) override;
  // Reads the child count after the tag byte; refuses a count that the
  // remaining bytes could not reference, before allocating the slots. The
  // node is made in `arena` when one is given.
  static EnvPtr deserialize(std::string_view data, std::size_t& pos, NodeArena* arena = nullptr);

 private:
  // Appends under the lock, and raises the depth to at least `depth`; room
  // is made in a new list when the present one is full, so no entry a
  // reader may hold ever moves.
  void append_all(const SumSegment* first, std::size_t count, std::size_t depth);
  // Raises the depth to fit `segment` below; throws when that is too deep.
  void deepen_for(const SumSegment& segment);

  // Segments and, for each, the children up to and including it; `ends`
  // has room for as many entries as `segments`, so neither ever moves an
  // entry while appends fit.
  struct SegmentList {
    std::vector<SumSegment> segments;
    std::vector<std::size_t> ends;
  };
  static std::shared_ptr<SegmentList> make_list(std::vector<SumSegment> segments);
  // Makes `list` the current one; under the lock, or before the sum is shared.
  void publish(std::shared_ptr<SegmentList> list, std::size_t count);
  // A new current list holding the published segments, with room for `room`.
  SegmentList& grow_to(std::size_t room);

  std::mutex append_mutex_;  // appends only; readers never wait
  // The lists: the current one first, older ones while a reader may still
  // be taking one of them. Under the lock.
  std::forward_list<std::shared_ptr<SegmentList>> lists_;
  // Readers take the list current_ points at and its first size_ segments.
  std::atomic<const std::shared_ptr<SegmentList>*> current_{nullptr};
  std::atomic<std::size_t> size_{0};
  mutable std::atomic<int> readers_{0};  // in segments(), taking a list
  // The pulse tables for the grid last sampled without a delay.
  mutable std::mutex table_mutex_;
  mutable std::shared_ptr<const PulseTable<float>> real_pulses_;
  mutable std::shared_ptr<const PulseTable<cfloat>> complex_pulses_;
};

}  // namespace ondulix
