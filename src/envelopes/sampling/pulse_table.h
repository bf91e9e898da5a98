// A sum's pulses for one grid, shared by the code that places them and the
// code that adds them into windows: where each child lands in the buffer,
// its scale and its block's group, and the walk over the pulses of a window.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "../algebra/sum.h"
#include "../core/envelope.h"
#include "placement.h"
#include "wave_alloc.h"

namespace ondulix {

// n values of an implicit-lifetime type in storage that nothing fills
// first: the threads that write them are the first to touch it.
template <class T>
class RawArray {
 public:
  RawArray() = default;
  explicit RawArray(std::size_t n)
      : data_(static_cast<T*>(std::malloc(std::max<std::size_t>(n, 1) * sizeof(T)))), size_(n) {
    if (!data_) throw std::bad_alloc();
  }
  T* begin() const { return data_.get(); }
  T* end() const { return data_.get() + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) const { return data_[i]; }

 private:
  std::unique_ptr<T[], FreeSamples> data_;
  std::size_t size_ = 0;
};

// One child placed as a pulse: a block of its group, scaled, at a buffer
// sample. Children of one leaf at one grid offset share a group and so
// their block.
template <class T>
struct Pulse {
  std::int64_t first;   // buffer sample of its sample 0
  std::uint32_t count;  // its samples
  std::uint32_t group;
  T scale;
};

// A child that is not a pulse but a leaf below shifts, products and
// carriers: sampled as a lazy wave over what a window covers, from its node,
// its delay and the factor its run gives it. Its pulse has no group.
struct LazyChild {
  std::size_t index;  // among the sum's children
  const AbstractEnvelope* node;
  double shift;
  RunAmps amps;
  float real;
  cfloat z;
};
inline constexpr std::uint32_t kLazyGroup = 0xFFFFFFFFU;

struct PulseGroup {
  const Envelope* leaf;
  LeafSpan span;
};

template <class T>
struct PulseTable {
  SumSegments children;     // owns the leaves the groups point to
  double resolution = 0.0;  // of the grid it was made for
  double start = 0.0;
  std::size_t length = 0;
  bool usable = false;  // false: some child is not a pulse
  RawArray<Pulse<T>> pulses;
  std::vector<PulseGroup> groups;
  std::vector<LazyChild> lazy;  // in child order
  // When the pulses start in child order: reach[i] is the furthest buffer
  // sample any of pulses[0, i] reaches, so a window finds its first pulse
  // by binary search. Empty otherwise, and every pulse is looked at.
  RawArray<std::int64_t> reach;
};

// Calls visit(i) for the pulses that reach into buffer samples [lo, hi), in
// child order.
// With `cursor`, windows come in time order: the first pulse is looked for
// from where the last window's was found, and the cursor left there.
template <class T, class Visit>
void each_pulse_in(const PulseTable<T>& table, std::int64_t lo, std::int64_t hi, const Visit& visit,
                   std::size_t* cursor = nullptr) {
  const RawArray<Pulse<T>>& pulses = table.pulses;
  std::size_t i = 0;
  if (!table.reach.empty() && cursor) {
    i = std::min(*cursor, table.reach.size());
    while (i > 0 && table.reach[i - 1] > lo) --i;
    while (i < table.reach.size() && table.reach[i] <= lo) ++i;
    *cursor = i;
  } else if (!table.reach.empty()) {
    i = static_cast<std::size_t>(std::upper_bound(table.reach.begin(), table.reach.end(), lo) -
                                 table.reach.begin());
  }
  for (; i < pulses.size(); ++i) {
    const Pulse<T>& p = pulses[i];
    if (p.count == 0) continue;
    if (p.first >= hi) {
      if (!table.reach.empty()) break;
      continue;
    }
    if (p.first + static_cast<std::int64_t>(p.count) <= lo) continue;
    visit(i);
  }
}

}  // namespace ondulix
