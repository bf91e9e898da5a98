#include "placement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../algebra/sum.h"
#include "../core/envelope.h"
#include "../core/leaf_chain.h"
#include "../core/quantize.h"
#include "../core/threads.h"
#include "../core/wave_alloc.h"
#include "kernels.h"
#include "pulse_table.h"
#include "wave_cache.h"
#include "windowed.h"

namespace ondulix {

// A sum's children are sampled, and let go of, in groups of at least this
// many, on the team.
constexpr std::size_t kChildrenPerGroup = 1024;

std::size_t child_groups(std::size_t n) { return split_work(n, kChildrenPerGroup).pieces; }

namespace {

// The buffer that holds every child: from the earliest first sample to the
// latest end (starts and ends in time, the first child winning ties), and
// where each child begins in it (size(i) its samples).
template <class Size, class Offset>
void lay_out(const std::vector<double>& starts, const std::vector<double>& ends, double r,
             const Size& size, double& start, std::size_t& length, const Offset& offset) {
  const std::size_t n = starts.size();
  double t0 = starts[0];
  double t1 = ends[0];
  for (std::size_t i = 1; i < n; ++i) {
    if (starts[i] < t0) t0 = starts[i];
    if (ends[i] > t1) t1 = ends[i];
  }
  const std::int64_t l = checked_count(std::round((t1 - t0) / r), "EnvSum");
  if (l > kMaxSamples) throw std::runtime_error("EnvSum needs more than 2^31 samples.");
  start = t0;
  length = static_cast<std::size_t>(l);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t m = size(i);
    if (m == 0) continue;
    const std::int64_t d = checked_count(std::round((starts[i] - t0) / r), "EnvSum");
    // Every child starts on the common grid, so this holds; it is checked
    // because a write past the buffer must never happen.
    if (d < 0 || static_cast<std::uint64_t>(d) + m > length) {
      throw std::runtime_error("EnvSum: a child's samples fall outside the sum's buffer.");
    }
    offset(i, d);
  }
}

struct GroupKey {
  const Envelope* leaf;
  std::int64_t remainder;
  std::size_t count;
  EdgeSamples edges;  // where the pulse lies decides them too
  bool placed_edges;
  bool operator==(const GroupKey&) const = default;
};
struct GroupHash {
  std::size_t operator()(const GroupKey& k) const {
    const auto a = reinterpret_cast<std::uintptr_t>(k.leaf);
    const auto b = static_cast<std::uint64_t>(k.remainder) * 0x9e3779b97f4a7c15ULL;
    return static_cast<std::size_t>(a ^ b ^ (k.count << 17));
  }
};

// Where a child of a sum comes from: a single child (no run), or pulse k of
// the segment's run; `index` is its place among the sum's children.
struct ChildAt {
  const SumSegment* segment;
  std::size_t k;
  std::size_t index;
};

// A child that is not a pulse, as a lazy wave samples it with `shift`.
LazyChild lazy_child(const ChildAt& at, double shift) {
  if (!at.segment->run) return {at.index, at.segment->child.get(), shift, RunAmps::none, 0.0f, {}};
  const PulseRun& run = *at.segment->run;
  LazyChild child{at.index, run.child().get(), shift + run.delays()[at.k], run.amps(), 0.0f, {}};
  if (run.amps() == RunAmps::real) child.real = run.real_amps()[at.k];
  if (run.amps() == RunAmps::complex) child.z = run.complex_amps()[at.k];
  return child;
}

// Calls each(chain, leaf, at) for children [first, last) in order, `chain`
// holding what lies between the sum and the leaf (leaf null for a child that
// is not a pulse, which lazy_child(at, shift) describes), until `each`
// returns false; a run's pulses are walked from its arrays, as their nodes
// would be, without making them. A run over a leaf itself finds it once.
template <class Each>
void each_chain(const SumSegments& segments, double shift, std::size_t first, std::size_t last,
                const Each& each) {
  std::size_t i = 0;  // the child index of the segment's first child
  for (const SumSegment& segment : segments) {
    poll_cancel();
    const std::size_t size = segment.size();
    if (i >= last) return;
    if (i + size <= first) {
      i += size;
      continue;
    }
    if (!segment.run) {
      LeafChain chain;
      chain.shift = shift;
      const Envelope* leaf = segment.child->placed_leaf(chain);
      if (!each(chain, leaf, ChildAt{&segment, 0, i})) return;
      ++i;
      continue;
    }
    const PulseRun& run = *segment.run;
    LeafChain probe;
    const Envelope* own = run.child()->placed_leaf(probe);
    // The leaf is the run's child: nothing between them changes the chain.
    const bool direct = own && static_cast<const AbstractEnvelope*>(own) == run.child().get();
    const double* delays = run.delays();
    LeafChain chain;
    for (std::size_t k = std::max(first, i) - i; k < size && i + k < last; ++k) {
      if (k % kPulsesPerPoll == 0) poll_cancel();
      // A pulse is its amplitude's product above its delay above the child.
      chain.shift = shift + delays[k];
      chain.factors = 0;
      if (run.amps() == RunAmps::real) chain.push(run.real_amps()[k]);
      if (run.amps() == RunAmps::complex) chain.push(run.complex_amps()[k]);
      const Envelope* leaf = direct ? own : run.child()->placed_leaf(chain);
      if (!each(chain, leaf, ChildAt{&segment, k, i + k})) return;
    }
    i += size;
  }
}

// Grid steps up to which a pulse's offset is its step less the first step:
// the same integer that the offset's formula from times gives, whose
// roundings stay below a quarter step there. Beyond, and for lazy children
// (whose starts are times), the offsets come from that formula.
constexpr std::int64_t kStepLimit = std::int64_t{1} << 50;

// No pulse with samples yet: a reach below every other.
constexpr std::int64_t kNoReach = std::numeric_limits<std::int64_t>::min();

// One contiguous stretch of a table's children, placed on one thread: its
// pulses number their groups among the stretch's own, in order of first use.
struct PlacedStretch {
  std::vector<PulseGroup> groups;
  std::vector<LazyChild> lazy;
  std::vector<GroupKey> keys;
  bool usable = true;
  // Whether every child is a pulse within kStepLimit steps, placed by steps.
  bool by_steps = true;
  std::exception_ptr error;
  double t0 = 0.0;  // the earliest first sample and the latest end
  double t1 = 0.0;
  // Placed by steps: the least step (at time t0) and the furthest step any
  // child reaches.
  std::int64_t low = 0;
  std::int64_t high = 0;
  // Of its pulses with samples: whether they start in order, the first and
  // the last start, and the furthest sample they reach (kNoReach for none
  // placed by steps).
  bool sorted = true;
  bool any = false;
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t reach = 0;
};

// What a stretch learns of a pulse with samples that begins at `d` (in the
// buffer, or from the first step for pulses placed by steps): their order
// and the reach of its run, which it adds `size` to.
template <class T>
void learn(PulseRunInfo& run, std::int64_t d, std::uint32_t count, double size,
           PlacedStretch& out) {
  out.sorted = out.sorted && (!out.any || d >= out.last);
  if (!out.any) out.first = d;
  out.any = true;
  out.last = d;
  out.reach = std::max(out.reach, d + static_cast<std::int64_t>(count));
  run.reach = out.reach;
  run.scales += size;
}

// The scale of a pulse: the leaf's lazy scale, then the factors of the
// chain innermost first, as the time functions apply them.
template <class T>
T pulse_scale(const Envelope& leaf, const LeafChain& chain, double grid_start) {
  T s = leaf.scale_at<T>(grid_start);
  for (std::size_t k = chain.factors; k-- > 0;) {
    if constexpr (std::is_same_v<T, float>) {
      s = scaled(s, chain.real[k]);
    } else {
      s = chain.complex[k] ? scaled(s, chain.z[k]) : scaled(s, chain.real[k]);
    }
  }
  return s;
}

// Places children [first, last). By steps (`base` the step that offsets
// count from, which wraps in 32 bits), each pulse gets its offset and its
// run what it learns, in this one pass; else each child's start goes into
// `starts` for lay_out_stretch.
template <class T>
void place_stretch(PulseTable<T>& table, const SumSegments& segments, const WaveCache& cache,
                   double shift, std::size_t first, std::size_t last, double* starts,
                   std::int64_t base, PlacedStretch& out) {
  const double r = cache.resolution();
  const bool by_steps = starts == nullptr;
  if (by_steps) out.reach = kNoReach;
  std::unordered_map<GroupKey, std::uint32_t, GroupHash> groups;
  GroupKey last_key{nullptr, 0, 0, {}, false};
  std::uint32_t last_group = 0;
  // The leaf last met, its samples on the grid, and its own edges at the
  // remainder last met.
  const Envelope* last_leaf = nullptr;
  std::size_t leaf_count = 0;
  std::int64_t own_remainder = 0;
  EdgeSamples own;
  std::size_t i = first;
  const auto place = [&](double t, std::size_t count, std::uint32_t group, T scale) {
    const double e = static_cast<double>(count) * r + t;
    starts[i] = t;
    if (i == first || t < out.t0) out.t0 = t;
    if (i == first || e > out.t1) out.t1 = e;
    table.pulses[i] = {0, static_cast<std::uint32_t>(count), group, scale};
    ++i;
    return true;
  };
  each_chain(
      segments, shift, first, last,
      [&](const LeafChain& chain, const Envelope* leaf, const ChildAt& at) {
        if (!leaf) {
          const LazyChild child = lazy_child(at, shift);
          if (std::is_same_v<T, float> && child.amps == RunAmps::complex) {
            throw std::runtime_error("COMPLEX EnvProd should not call real_time_func!");
          }
          if (by_steps) return out.by_steps = false;
          // Sampled as a lazy wave over what each window covers; any other
          // child makes every child a lazy wave.
          const auto span = wave_span<T>(*child.node, cache, child.shift);
          if (!span || span->total > std::numeric_limits<std::uint32_t>::max()) {
            return out.usable = false;
          }
          out.lazy.push_back(child);
          return place(span->time, span->total, kLazyGroup, T(1.0f));
        }
        if constexpr (std::is_same_v<T, float>) {
          // A complex product refuses real samples before its child samples.
          for (std::size_t k = 0; k < chain.factors; ++k) {
            if (chain.complex[k]) {
              throw std::runtime_error("COMPLEX EnvProd should not call real_time_func!");
            }
          }
        }
        const GridPlace where = cache.place(leaf->start() + chain.shift);
        if (leaf != last_leaf) {
          leaf_count = leaf->count_on(cache);
          own = leaf->own_edges(cache, where, leaf_count);
          own_remainder = where.remainder;
          last_leaf = leaf;
        } else if (where.remainder != own_remainder) {
          own = leaf->own_edges(cache, where, leaf_count);
          own_remainder = where.remainder;
        }
        if (leaf_count > std::numeric_limits<std::uint32_t>::max()) return out.usable = false;
        const EdgeSamples edges = leaf->placed_edges(cache, where, leaf_count, chain.shift);
        const GroupKey key{leaf, where.remainder, leaf_count, edges, !(edges == own)};
        if (i == first || !(key == last_key)) {
          const auto [it, fresh] =
              groups.try_emplace(key, static_cast<std::uint32_t>(out.groups.size()));
          if (fresh) {
            out.groups.push_back({leaf, LeafSpan{where, leaf_count, edges, key.placed_edges}});
            out.keys.push_back(key);
          }
          last_key = key;
          last_group = it->second;
        }
        const double t = where.grid_start;
        const T scale = pulse_scale<T>(*leaf, chain, t);
        if (!by_steps) return place(t, leaf_count, last_group, scale);
        const std::int64_t step = where.step;
        if (step <= -kStepLimit || step >= kStepLimit) return out.by_steps = false;
        const auto count = static_cast<std::uint32_t>(leaf_count);
        const std::int64_t end = step + static_cast<std::int64_t>(count);
        if (i == first || step < out.low) {
          out.low = step;
          out.t0 = t;
        }
        if (i == first || end > out.high) out.high = end;
        PulseRunInfo& run = table.runs[i / kPulsesPerRun];
        if (i % kPulsesPerRun == 0) run = {out.reach, 0.0};
        if (count == 0) {
          table.pulses[i++] = {0, 0, last_group, scale};  // adds nothing, skipped by every walk
          return true;
        }
        const std::int64_t d = step - base;
        table.pulses[i++] = {static_cast<std::uint32_t>(d), count, last_group, scale};
        const bool known = leaf_count <= kLongBlock;
        learn<T>(run, d, count, known ? size_of(scale) : std::numeric_limits<double>::infinity(),
                 out);
        return true;
      });
}

// Where the pulses of [first, last) begin in a buffer starting at t0,
// checked as the lazy waves' offsets are; what the stretch learns of their
// order, and of each of its runs (it holds whole runs) the furthest sample
// its pulses and those before reach, and their scales.
template <class T>
void lay_out_stretch(PulseTable<T>& table, const double* starts, double t0, double r,
                     std::size_t first, std::size_t last, PlacedStretch& out) {
  for (std::size_t i = first; i < last; ++i) {
    Pulse<T>& p = table.pulses[i];
    PulseRunInfo& run = table.runs[i / kPulsesPerRun];
    if (i % kPulsesPerRun == 0) run = {out.reach, 0.0};
    if (p.count == 0) {
      p.first = 0;  // adds nothing, and is skipped by every walk
      continue;
    }
    const std::int64_t d = checked_count(std::round((starts[i] - t0) / r), "EnvSum");
    // Every child starts on the common grid, so this holds; it is checked
    // because a write past the buffer must never happen.
    if (d < 0 || static_cast<std::uint64_t>(d) + p.count > table.length) {
      throw std::runtime_error("EnvSum: a child's samples fall outside the sum's buffer.");
    }
    p.first = static_cast<std::uint32_t>(d);
    const bool known = p.group != kLazyGroup && out.groups[p.group].span.count <= kLongBlock;
    learn<T>(run, d, p.count, known ? size_of(p.scale) : std::numeric_limits<double>::infinity(),
             out);
  }
}

// What the stretches tell together once each has placed its children:
// their groups become the table's, numbered in order of first use (by
// stretch, the numbers its own groups get), and the furthest sample the
// stretches before each one reach; whether the pulses start in order, which
// they do when each stretch's do and each begins at or after the last start
// of the ones before. Offsets, starts and reaches are the buffer's.
template <class T>
struct Merged {
  std::vector<std::vector<std::uint32_t>> numbers;
  std::vector<std::int64_t> carry;
  bool sorted = true;
};

template <class T>
Merged<T> merge(PulseTable<T>& table, const std::vector<PlacedStretch>& stretches) {
  const std::size_t count = stretches.size();
  Merged<T> out{std::vector<std::vector<std::uint32_t>>(count),
                std::vector<std::int64_t>(count, 0)};
  std::unordered_map<GroupKey, std::uint32_t, GroupHash> groups;
  bool any = false;
  std::int64_t last_start = 0;
  for (std::size_t c = 0; c < count; ++c) {
    const PlacedStretch& stretch = stretches[c];
    for (std::size_t j = 0; j < stretch.groups.size(); ++j) {
      const auto [it, fresh] =
          groups.try_emplace(stretch.keys[j], static_cast<std::uint32_t>(table.groups.size()));
      if (fresh) table.groups.push_back(stretch.groups[j]);
      out.numbers[c].push_back(it->second);
    }
    out.sorted =
        out.sorted && stretch.sorted && (!any || !stretch.any || stretch.first >= last_start);
    if (stretch.any) {
      any = true;
      last_start = stretch.last;
    }
    if (c + 1 < count) out.carry[c + 1] = std::max(out.carry[c], stretch.reach);
  }
  return out;
}

// Whether a stretch's groups are the table's first ones, in order: then its
// pulses keep their numbers.
bool keeps_numbers(const std::vector<std::uint32_t>& numbers) {
  for (std::size_t j = 0; j < numbers.size(); ++j) {
    if (numbers[j] != j) return false;
  }
  return true;
}

// Pulses [first, last) numbered by the table's groups.
template <class T>
void renumber(PulseTable<T>& table, const std::vector<std::uint32_t>& numbers, std::size_t first,
              std::size_t last) {
  for (std::size_t i = first; i < last; ++i) {
    Pulse<T>& p = table.pulses[i];
    if (p.group != kLazyGroup) p.group = numbers[p.group];
  }
}

// The table placed by times: the children's starts first, then the buffer
// spanning from the earliest first sample to the latest end, then each
// pulse's offset from its start. `on_stretches` runs a pass on the
// stretches, which are placed anew.
template <class T, class OnStretches>
std::shared_ptr<const PulseTable<T>> make_table_by_times(std::shared_ptr<PulseTable<T>> table,
                                                         const SumSegments& segments,
                                                         const WaveCache& cache, double shift,
                                                         std::vector<PlacedStretch>& stretches,
                                                         const OnStretches& on_stretches) {
  const double r = cache.resolution();
  const std::size_t count = stretches.size();
  stretches.assign(count, PlacedStretch{});
  RawArray<double> starts(table->pulses.size());
  if (on_stretches([&](std::size_t first, std::size_t last, PlacedStretch& out) {
        place_stretch(*table, segments, cache, shift, first, last, starts.begin(), 0, out);
      })) {
    return table;
  }
  double t0 = stretches[0].t0;
  double t1 = stretches[0].t1;
  for (const PlacedStretch& stretch : stretches) {
    t0 = std::min(t0, stretch.t0);
    t1 = std::max(t1, stretch.t1);
  }
  const std::int64_t length = checked_count(std::round((t1 - t0) / r), "EnvSum");
  if (length > kMaxSamples) throw std::runtime_error("EnvSum needs more than 2^31 samples.");
  table->start = t0;
  table->length = static_cast<std::size_t>(length);
  on_stretches([&](std::size_t first, std::size_t last, PlacedStretch& out) {
    lay_out_stretch(*table, starts.begin(), t0, r, first, last, out);
  });
  const Merged<T> merged = merge(*table, stretches);
  on_stretches([&](std::size_t first, std::size_t last, PlacedStretch& out) {
    const std::size_t c = static_cast<std::size_t>(&out - stretches.data());
    if (!keeps_numbers(merged.numbers[c])) renumber(*table, merged.numbers[c], first, last);
    const std::int64_t carry = merged.carry[c];
    if (carry == 0) return;
    for (std::size_t k = first / kPulsesPerRun; k * kPulsesPerRun < last; ++k) {
      table->runs[k].reach = std::max(table->runs[k].reach, carry);
    }
  });
  table->sorted = merged.sorted;
  table->late = std::any_of(table->groups.begin(), table->groups.end(),
                            [](const PulseGroup& g) { return g.span.count > kLongBlock; });
  for (const PlacedStretch& stretch : stretches) {
    table->lazy.insert(table->lazy.end(), stretch.lazy.begin(), stretch.lazy.end());
  }
  table->late = table->late || !table->lazy.empty();
  table->usable = true;
  return table;
}

// The step that child 0 lies at, from which pulses placed by steps count
// their offsets: for pulses in time order, these are then the buffer's
// offsets as placed. 0 when child 0 does not tell (its stretch reports why).
std::int64_t first_step(const SumSegments& segments, const WaveCache& cache, double shift) {
  const SumSegment& segment = segments[0];
  if (segment.run && segment.run->size() == 0) return 0;
  LeafChain chain;
  chain.shift = segment.run ? shift + segment.run->delays()[0] : shift;
  const Envelope* leaf = (segment.run ? segment.run->child() : segment.child)->placed_leaf(chain);
  if (!leaf) return 0;
  // Only the grid's refusal is met here (no poll for cancellation, which
  // must reach the caller).
  try {
    return cache.place(leaf->start() + chain.shift).step;
  } catch (const std::runtime_error&) {
    return 0;
  }
}

template <class T>
std::shared_ptr<const PulseTable<T>> make_table(const SumSegments& segments, const WaveCache& cache,
                                                double shift) {
  const std::size_t n = segments.children();
  auto table = std::make_shared<PulseTable<T>>();
  table->children = segments;
  table->resolution = cache.resolution();
  table->pulses = RawArray<Pulse<T>>(n);
  table->runs = RawArray<PulseRunInfo>((n + kPulsesPerRun - 1) / kPulsesPerRun);
  // Contiguous stretches on several threads; the first stretch that fails
  // or stops (in child order) decides, as one thread walking them in order
  // would.
  const std::size_t count = child_groups(n);
  std::vector<PlacedStretch> stretches(count);
  // Each stretch holds whole runs of pulses.
  const std::size_t runs = table->runs.size();
  const auto bound = [&](std::size_t c) { return std::min(n, runs * c / count * kPulsesPerRun); };
  const auto on_stretches = [&](const auto& body) -> const PlacedStretch* {
    parallel_for_each(count, num_threads(), [&](std::size_t c) {
      try {
        body(bound(c), bound(c + 1), stretches[c]);
      } catch (...) {
        stretches[c].error = std::current_exception();
      }
    });
    for (const PlacedStretch& stretch : stretches) {
      if (stretch.error) std::rethrow_exception(stretch.error);
      if (!stretch.usable || !stretch.by_steps) return &stretch;
    }
    return nullptr;
  };
  // One pass by steps, where every child is a pulse within kStepLimit
  // steps; else the children placed anew by times, in two passes.
  const std::int64_t base = first_step(segments, cache, shift);
  if (const PlacedStretch* stop =
          on_stretches([&](std::size_t first, std::size_t last, PlacedStretch& out) {
            place_stretch(*table, segments, cache, shift, first, last, nullptr, base, out);
          })) {
    if (!stop->usable) return table;
    return make_table_by_times(std::move(table), segments, cache, shift, stretches, on_stretches);
  }
  std::int64_t low = stretches[0].low;
  std::int64_t high = stretches[0].high;
  double t0 = stretches[0].t0;
  for (const PlacedStretch& stretch : stretches) {
    if (stretch.low < low) {
      low = stretch.low;
      t0 = stretch.t0;
    }
    high = std::max(high, stretch.high);
  }
  if (high - low > kMaxSamples) throw std::runtime_error("EnvSum needs more than 2^31 samples.");
  table->start = t0;
  table->length = static_cast<std::size_t>(high - low);
  // The offsets counted from the least step: in 32 bits, where they fit.
  const std::int64_t delta = base - low;
  const auto moved = [delta](std::int64_t d) { return d == kNoReach ? 0 : d + delta; };
  for (PlacedStretch& stretch : stretches) {
    stretch.first += delta;
    stretch.last += delta;
    stretch.reach = moved(stretch.reach);
  }
  const Merged<T> merged = merge(*table, stretches);
  for (std::size_t c = 0; c < count; ++c) {
    for (std::size_t k = bound(c) / kPulsesPerRun; k * kPulsesPerRun < bound(c + 1); ++k) {
      table->runs[k].reach = std::max(moved(table->runs[k].reach), merged.carry[c]);
    }
  }
  const bool same = std::all_of(merged.numbers.begin(), merged.numbers.end(), keeps_numbers);
  if (delta != 0 || !same) {
    const auto shift32 = static_cast<std::uint32_t>(delta);
    on_stretches([&](std::size_t first, std::size_t last, PlacedStretch& out) {
      const std::size_t c = static_cast<std::size_t>(&out - stretches.data());
      if (!keeps_numbers(merged.numbers[c])) renumber(*table, merged.numbers[c], first, last);
      if (delta == 0) return;
      for (std::size_t i = first; i < last; ++i) {
        Pulse<T>& p = table->pulses[i];
        if (p.count > 0) p.first += shift32;
      }
    });
  }
  table->sorted = merged.sorted;
  table->late = std::any_of(table->groups.begin(), table->groups.end(),
                            [](const PulseGroup& g) { return g.span.count > kLongBlock; });
  table->usable = true;
  return table;
}

}  // namespace

template <class T>
SumParts<T>::~SumParts() {
  // Letting go of many lazy waves costs as much as making them.
  const std::size_t n = waves.size() + late.lazy.size();
  const std::size_t groups = child_groups(n);
  if (groups < 2) return;
  try {
    parallel_for_each(groups, num_threads(), [&](std::size_t g) {
      for (std::size_t i = n * g / groups; i < n * (g + 1) / groups; ++i) {
        if (i < waves.size()) {
          waves[i].reset();
        } else {
          late.lazy[i - waves.size()].wave.reset();
        }
      }
    });
  } catch (...) {
    // Not even the threads could start: the vector lets go of the rest.
  }
}

namespace {

// The pulse table of the children for `shift`: the kept one when it is for
// the same children and grid.
template <class T>
std::shared_ptr<const PulseTable<T>> pulses(const EnvSum& sum, const SumSegments& envs,
                                            const WaveCache& cache, double shift) {
  if (shift != 0.0) return make_table<T>(envs, cache, shift);
  if (auto kept = sum.kept_table<T>(); kept && kept->children.children() == envs.children() &&
                                       kept->resolution == cache.resolution()) {
    return kept;
  }
  auto table = make_table<T>(envs, cache, shift);
  sum.keep_table<T>(table);
  return table;
}

}  // namespace

template <class T>
SumParts<T> sum_parts(const EnvSum& sum, WaveCache& cache, double shift) {
  const SumSegments segments = sum.segments();
  if (segments.children() == 0) {
    throw std::runtime_error("EnvSum() has no children and cannot be sampled.");
  }
  SumParts<T> parts;
  if (auto table = pulses<T>(sum, segments, cache, shift); table->usable) {
    parts.start = table->start;
    parts.length = table->length;
    parts.table = std::move(table);
    return parts;
  }
  const double r = cache.resolution();
  const std::size_t n = segments.children();
  // Child i is pulse at[i].second of segment at[i].first (a single child is
  // pulse 0 of its own), so runs are sampled without making their nodes.
  std::vector<std::pair<const SumSegment*, std::size_t>> at;
  at.reserve(n);
  for (const SumSegment& segment : segments) {
    for (std::size_t k = 0; k < segment.size(); ++k) at.emplace_back(&segment, k);
  }
  const auto sample = [&](std::size_t i) {
    const auto [segment, k] = at[i];
    if (segment->run) return segment->run->sample<T>(k, cache, shift);
    if constexpr (std::is_same_v<T, float>) {
      return segment->child->real_time_func(cache, shift);
    } else {
      return segment->child->complex_time_func(cache, shift);
    }
  };
  std::vector<double> starts(n, 0.0);
  std::vector<double> ends(n, 0.0);
  parts.waves.resize(n);
  // Each child is sampled on its own (the cache is shared safely), so the
  // children may be sampled in contiguous groups on several threads; the
  // error of the first failing child is the one reported.
  const std::size_t groups = child_groups(n);
  parallel_for_each(groups, num_threads(), [&](std::size_t g) {
    const std::size_t first = n * g / groups;
    const std::size_t last = n * (g + 1) / groups;
    // Gathered in the thread's own memory, then copied out in one go: the
    // shared lists were made on another thread, and each write into them
    // there would wait for its cache line.
    std::vector<TimedLazyArray<T>> own(last - first);
    for (std::size_t i = first; i < last; ++i) {
      poll_cancel();
      own[i - first] = sample(i);
    }
    for (std::size_t i = first; i < last; ++i) {
      TimedLazyArray<T>& timed = own[i - first];
      starts[i] = timed.time;
      ends[i] = static_cast<double>(timed.wave->size()) * r + timed.time;
      parts.waves[i] = std::move(timed.wave);
    }
  });
  parts.offsets.assign(n, 0);
  lay_out(
      starts, ends, r, [&](std::size_t i) { return parts.waves[i]->size(); }, parts.start,
      parts.length, [&](std::size_t i, std::int64_t d) { parts.offsets[i] = d; });
  return parts;
}

template struct SumParts<float>;
template struct SumParts<cfloat>;
template SumParts<float> sum_parts<float>(const EnvSum&, WaveCache&, double);
template SumParts<cfloat> sum_parts<cfloat>(const EnvSum&, WaveCache&, double);
}  // namespace ondulix
