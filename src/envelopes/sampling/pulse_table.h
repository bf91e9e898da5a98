// A sum's pulses for one grid, shared by the code that places them and the
// code that adds them into windows: where each child lands in the buffer,
// its scale and its block's group, and the walk over the pulses of a window.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "../algebra/sum.h"
#include "../core/envelope.h"
#include "../core/wave_alloc.h"
#include "kernels.h"
#include "placement.h"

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

// The pulses are taken in runs of this many consecutive ones: what a window
// looks up to find its first pulse, and to bound its samples.
inline constexpr std::size_t kPulsesPerRun = 64;

// A value's size that bounds each of its parts and adds up under products
// and sums: |v| for a real value, |re| + |im| for a complex one, exact in
// double precision.
inline double size_of(float v) { return std::fabs(static_cast<double>(v)); }
inline double size_of(cfloat v) {
  return std::fabs(static_cast<double>(v.real())) + std::fabs(static_cast<double>(v.imag()));
}

// The largest size among x[0, n) (NaN samples are passed over).
template <class T>
double largest_size(const T* x, std::size_t n) {
  double m = 0.0;
  for (std::size_t i = 0; i < n; ++i) m = std::max(m, size_of(x[i]));
  return m;
}

struct PulseRunInfo {
  // When the pulses start in child order: the furthest buffer sample any
  // pulse up to the run's last one reaches.
  std::int64_t reach;
  // The sum of its pulses' scale sizes; infinity when one of them is a lazy
  // child or adds a long block, whose samples are known only when written.
  double scales;
};

template <class T>
struct PulseTable {
  SumSegments children;     // owns the leaves the groups point to
  double resolution = 0.0;  // of the grid it was made for
  double start = 0.0;
  std::size_t length = 0;
  bool usable = false;  // false: some child is not a pulse
  // Whether the pulses start in child order: then a window finds its first
  // pulse by binary search over the runs; else every pulse is looked at.
  bool sorted = false;
  // Whether some pulse adds a long block or is a lazy child: what
  // resolve_late looks up.
  bool late = false;
  RawArray<Pulse<T>> pulses;
  RawArray<PulseRunInfo> runs;  // pulses [k, k + kPulsesPerRun) for k a multiple
  std::vector<PulseGroup> groups;
  std::vector<LazyChild> lazy;  // in child order
};

// Of pulses in child order, the first whose prefix pulses[0, i] reaches past
// buffer sample lo (pulses.size() if none): the first that can reach a
// window starting there. With `cursor`, windows come in time order: it is
// looked for from where the last window's was found, and the cursor left
// there.
template <class T>
std::size_t first_reaching(const PulseTable<T>& table, std::int64_t lo, std::size_t* cursor) {
  const RawArray<PulseRunInfo>& runs = table.runs;
  std::size_t run = 0;
  if (cursor) {
    run = std::min(*cursor / kPulsesPerRun, runs.size());
    while (run > 0 && runs[run - 1].reach > lo) --run;
    while (run < runs.size() && runs[run].reach <= lo) ++run;
  } else {
    run = static_cast<std::size_t>(
        std::partition_point(runs.begin(), runs.end(),
                             [lo](const PulseRunInfo& r) { return r.reach <= lo; }) -
        runs.begin());
  }
  std::int64_t reach = run > 0 ? runs[run - 1].reach : 0;
  std::size_t i = run * kPulsesPerRun;
  for (; i < table.pulses.size(); ++i) {
    const Pulse<T>& p = table.pulses[i];
    if (p.count > 0) reach = std::max(reach, static_cast<std::int64_t>(p.first) + p.count);
    if (reach > lo) break;
  }
  if (cursor) *cursor = i;
  return i;
}

// Calls visit(i) for the pulses that reach into buffer samples [lo, hi), in
// child order.
// With `cursor`, windows come in time order: the first pulse is looked for
// from where the last window's was found, and the cursor left there.
template <class T, class Visit>
void each_pulse_in(const PulseTable<T>& table, std::int64_t lo, std::int64_t hi, const Visit& visit,
                   std::size_t* cursor = nullptr) {
  const RawArray<Pulse<T>>& pulses = table.pulses;
  std::size_t i = table.sorted ? first_reaching(table, lo, cursor) : 0;
  for (; i < pulses.size(); ++i) {
    const Pulse<T>& p = pulses[i];
    if (p.count == 0) continue;
    const std::int64_t first = p.first;
    if (first >= hi) {
      if (table.sorted) break;
      continue;
    }
    if (first + static_cast<std::int64_t>(p.count) <= lo) continue;
    visit(i);
  }
}

}  // namespace ondulix
