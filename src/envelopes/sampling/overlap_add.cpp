#include "overlap_add.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "../algebra/sum.h"
#include "../core/threads.h"
#include "../core/wave_alloc.h"
#include "kernels.h"
#include "pulse_table.h"
#include "resolve.h"
#include "stretches.h"
#include "wave_cache.h"

namespace ondulix {

namespace {

// A window is added in ranges of at least this many samples: a chunk of a
// stream (2^16 samples) is then added on its caller alone, which a team of
// threads woken for each chunk could not beat.
constexpr std::size_t kSamplesPerRange = 16384;

// Children added between two polls of the cancellation check.
constexpr unsigned kChildrenPerPoll = 64;

// Samples [from, to) of lazy wave `w` added into dst[0, to - from).
template <bool Fresh, class T>
void add_wave(T* dst, const LazyArray<T>& w, std::size_t from, std::size_t to) {
  const std::size_t m = to - from;
  if (w.factors.empty()) {
    if constexpr (std::is_same_v<T, float>) {
      add_real<Fresh>(dst, w.wave->data() + from, m, w.scale);
    } else {
      add_complex<Fresh>(dst, w.wave->data() + from, m, w.scale);
    }
  } else if (std::is_same_v<T, cfloat> && w.factors.size() == 1) {
    if constexpr (std::is_same_v<T, cfloat>) {
      add_complex_product<Fresh>(dst, w.wave->data() + from, w.factors[0]->data() + from, m,
                                 w.scale);
    }
  } else {
    for (std::size_t j = from; j < to; ++j) add_value<Fresh>(dst[j - from], w.value(j));
  }
}

// Samples [from, to) of a block times `scale` added into dst[0, to - from);
// whether a sample written is not finite.
template <bool Fresh, class T>
bool add_block(T* dst, const T* block, std::size_t from, std::size_t to, T scale) {
  if constexpr (std::is_same_v<T, float>) {
    return add_real<Fresh>(dst, block + from, to - from, scale);
  } else {
    return add_complex<Fresh>(dst, block + from, to - from, scale);
  }
}

// Adds children, one after another in child order, into out[lo, hi).
// out[lo, filled) holds samples; beyond it nothing is written yet. A child
// reaching past it writes its samples there fresh (for children in time
// order, nearly every sample is written once); gaps get zeros.
template <class T>
class RangeAdder {
 public:
  RangeAdder(T* out, std::size_t lo, std::size_t hi, bool zeroed)
      : out_(out),
        begin_(static_cast<std::int64_t>(lo)),
        end_(static_cast<std::int64_t>(hi)),
        filled_(zeroed ? end_ : begin_) {}

  // A child of m samples whose sample 0 lands on out[first];
  // add(std::bool_constant<Fresh>, dst, from, to) adds its samples [from, to).
  template <class Add>
  void child(std::int64_t first, std::int64_t m, const Add& add) {
    if (++children_ % kChildrenPerPoll == 0) poll_cancel();
    const std::int64_t from = std::max(first, begin_);
    const std::int64_t to = std::min(first + m, end_);
    if (from >= to) return;
    // out[k] takes sample k - first of the child.
    const auto sample = [first](std::int64_t k) { return static_cast<std::size_t>(k - first); };
    if (from < filled_) {
      const std::int64_t stop = std::min(to, filled_);
      add(std::false_type{}, out_ + from, sample(from), sample(stop));
    }
    if (to > filled_) {
      const std::int64_t start = std::max(from, filled_);
      std::fill(out_ + filled_, out_ + start, T(0.0f));
      add(std::true_type{}, out_ + start, sample(start), sample(to));
      filled_ = to;
    }
  }

  // Zeros where no child reached.
  void finish() {
    if (filled_ < end_) std::fill(out_ + filled_, out_ + end_, T(0.0f));
  }

 private:
  T* out_;
  std::int64_t begin_;
  std::int64_t end_;
  std::int64_t filled_;
  unsigned children_ = 0;
};

// The children's samples falling in out[lo, hi), in child order, each
// sample checked. False when every sample written there is known to be
// finite.
template <class T>
bool checked_range(const SumParts<T>& parts, const LateParts<T>& late, T* out, std::int64_t at,
                   std::size_t lo, std::size_t hi, bool zeroed) {
  RangeAdder<T> adder(out, lo, hi, zeroed);
  if (parts.table) {
    bool bad = false;
    const PulseTable<T>& table = *parts.table;
    const auto b = static_cast<std::int64_t>(lo) - at;
    const auto e = static_cast<std::int64_t>(hi) - at;
    std::size_t next_lazy = 0;  // the lazy children come in child order
    each_pulse_in(table, b, e, [&](std::size_t i) {
      const Pulse<T>& p = table.pulses[i];
      if (p.group == kLazyGroup) {
        const auto it = std::lower_bound(
            late.lazy.begin() + static_cast<std::ptrdiff_t>(next_lazy), late.lazy.end(), i,
            [](const auto& part, std::size_t index) { return part.index < index; });
        // Its waves, one after another in time (a long child's, a piece each).
        auto part = it;
        for (; part != late.lazy.end() && part->index == i; ++part) {
          const LazyArray<T>& w = *part->wave;
          const auto m = static_cast<std::int64_t>(w.size());
          // Its samples are not known to be finite.
          bad = bad || m > 0;
          if (m == 0) continue;
          adder.child(p.first + static_cast<std::int64_t>(part->first) + at, m,
                      [&](auto fresh, T* dst, std::size_t from, std::size_t to) {
                        add_wave<decltype(fresh)::value>(dst, w, from, to);
                      });
        }
        next_lazy = static_cast<std::size_t>(part - late.lazy.begin());
        return;
      }
      const T* block = nullptr;
      std::size_t skip = 0;  // a long block's part holds its samples from `skip` on
      if (const WavePtr<T>& whole = parts.blocks[p.group]) {
        block = whole->data();
      } else {
        const auto it = std::lower_bound(
            late.blocks.begin(), late.blocks.end(), p.group,
            [](const auto& part, std::uint32_t group) { return part.group < group; });
        block = it->wave->data();
        skip = it->first;
      }
      adder.child(p.first + at, p.count, [&](auto fresh, T* dst, std::size_t from, std::size_t to) {
        bad = add_block<decltype(fresh)::value>(dst, block, from - skip, to - skip, p.scale) || bad;
      });
    });
    adder.finish();
    return bad;
  }
  for (std::size_t i = 0; i < parts.waves.size(); ++i) {
    const LazyArray<T>& w = *parts.waves[i];
    const auto m = static_cast<std::int64_t>(w.size());
    if (m == 0) continue;
    adder.child(parts.offsets[i] + at, m,
                [&](auto fresh, T* dst, std::size_t from, std::size_t to) {
                  add_wave<decltype(fresh)::value>(dst, w, from, to);
                });
  }
  adder.finish();
  return true;
}

// A bound on `terms` products summed, grown by their roundings: each part
// of them takes one or two roundings of 2^-24, and their growth stays below
// k * 2^-23 for k roundings in all, with room to spare.
double rounded(double bound, std::size_t terms) {
  const double slack = 1.0 - (2.0 * static_cast<double>(terms) + 4.0) * 0x1p-23;
  return slack > 0.5 ? bound / slack : std::numeric_limits<double>::infinity();
}

// A stretch whose bound stays below this has every product and sum finite
// in single precision, with a factor of 2 to spare.
constexpr double kUncheckedBelow = 0x1p127;

// A range is bounded, and then added checked or not, in stretches of this
// many samples: a loud pulse makes its own stretch checked, not the range.
constexpr std::int64_t kBoundSamples = std::int64_t{1} << 16;

// The children's samples falling in out[lo, hi), in child order: where the
// pulses' scales, times the largest block sample, bound every product and
// sum below the largest float, without a check; elsewhere checked. False
// when every sample written there is known to be finite.
template <class T>
bool add_range(const SumParts<T>& parts, const LateParts<T>& late, T* out, std::int64_t at,
               std::size_t lo, std::size_t hi, bool zeroed) {
  if (!parts.table || !(parts.peak < kUncheckedBelow)) {
    return checked_range(parts, late, out, at, lo, hi, zeroed);
  }
  const PulseTable<T>& table = *parts.table;
  const std::span<const Pulse<T>> pulses(table.pulses.begin(), table.pulses.size());
  const auto end = static_cast<std::int64_t>(hi);
  // Pulses out of order are all looked at, for the range as one stretch.
  const std::int64_t step = table.sorted ? kBoundSamples : end;
  bool bad = false;
  std::size_t cursor = 0;
  for (auto a = static_cast<std::int64_t>(lo); a < end;) {
    const std::int64_t b = std::min(end, a + step);
    std::size_t first = 0;
    std::size_t last = pulses.size();
    if (table.sorted) {
      // Those from the first reaching the stretch to the first starting after it.
      // The range's first stretch searches the runs, the next ones go on from there.
      first = first_reaching(table, a - at, a == static_cast<std::int64_t>(lo) ? nullptr : &cursor);
      cursor = first;
      last = static_cast<std::size_t>(
          std::partition_point(pulses.begin() + static_cast<std::ptrdiff_t>(first), pulses.end(),
                               [&](const Pulse<T>& p) { return p.first < b - at; }) -
          pulses.begin());
    }
    double scales = 0.0;
    if (first < last) {
      for (std::size_t r = first / kPulsesPerRun; r <= (last - 1) / kPulsesPerRun; ++r) {
        scales += table.runs[r].scales;
      }
    }
    if (rounded(scales * parts.peak, last - first) < kUncheckedBelow) {
      const PulseWrite<T> w{out, a, b, zeroed ? b : a, at, parts.samples.data()};
      add_pulses(w, pulses.subspan(first, last - first));
    } else {
      bad = checked_range(parts, late, out, at, static_cast<std::size_t>(a),
                          static_cast<std::size_t>(b), zeroed) ||
            bad;
    }
    a = b;
  }
  return bad;
}

// The largest size among x[from, to).
template <class T>
double largest(const T* x, std::size_t from, std::size_t to) {
  return largest_size(x + from, to - from);
}

// The samples [from, to) of a child of m samples whose sample 0 lands on
// window sample `first`, that fall in a window of `count` samples.
struct Overlap {
  std::size_t from;
  std::size_t to;
};
Overlap overlap(std::int64_t first, std::int64_t m, std::size_t count) {
  const std::int64_t from = std::clamp<std::int64_t>(-first, 0, m);
  const std::int64_t to =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(count) - first, from, m);
  return {static_cast<std::size_t>(from), static_cast<std::size_t>(to)};
}

// Pulses up to this long are bounded by their whole block, found once per
// group; longer ones by the samples the window takes of them.
constexpr std::uint32_t kShortPulse = 4096;

}  // namespace

template <class T>
std::size_t add_parts(const SumParts<T>& parts, const LateParts<T>& late, T* out, std::size_t count,
                      std::int64_t at, bool zeroed, bool scan) {
  const WorkSplit split = split_work(count, kSamplesPerRange);
  const std::size_t ranges = split.pieces;
  const int team = split.team;
  // A range is scanned, by its own thread, only when its kernels wrote a
  // sample that is not finite (or, for lazy waves, always).
  std::vector<std::size_t> bad(ranges, count);
  parallel_for_each(ranges, team, [&](std::size_t k) {
    const std::size_t lo = count * k / ranges;
    const std::size_t hi = count * (k + 1) / ranges;
    if (!add_range(parts, late, out, at, lo, hi, zeroed) || !scan) return;
    const std::size_t first = first_non_finite(out + lo, hi - lo);
    if (first < hi - lo) bad[k] = lo + first;
  });
  return *std::min_element(bad.begin(), bad.end());
}

template <class T>
double magnitude_bound(const SumParts<T>& parts, std::int64_t at, std::size_t count, double enough,
                       std::size_t* cursor) {
  // Each sample is a sum of at most `terms` products.
  double total = 0.0;
  std::size_t terms = 0;
  if (!parts.table) {
    for (std::size_t i = 0; i < parts.waves.size(); ++i) {
      const LazyArray<T>& w = *parts.waves[i];
      const Overlap o = overlap(parts.offsets[i] + at, static_cast<std::int64_t>(w.size()), count);
      if (o.from == o.to) continue;
      if (!w.factors.empty()) return std::numeric_limits<double>::infinity();
      total += largest(w.wave->data(), o.from, o.to) * size_of(w.scale);
      ++terms;
    }
    return rounded(total, terms);
  }
  const PulseTable<T>& table = *parts.table;
  // A lazy child's samples, and a long block's part that each write makes
  // for itself, are not known before they are made.
  bool unknown = false;
  // A short pulse is bounded by its whole block's largest size, which
  // resolve() keeps by group.
  const auto size = [&](const Pulse<T>& p) {
    if (p.group == kLazyGroup || !parts.blocks[p.group]) {
      unknown = true;
      return 0.0;
    }
    if (p.count > kShortPulse) {
      const Overlap o = overlap(p.first + at, p.count, count);
      return largest(parts.blocks[p.group]->data(), o.from, o.to) * size_of(p.scale);
    }
    return parts.peaks[p.group] * size_of(p.scale);
  };
  const std::int64_t lo = -at;
  const std::int64_t hi = static_cast<std::int64_t>(count) - at;
  // In a loop of its own, four sums side by side, so that a long train
  // costs a nanosecond or so a pulse. Pulses in time order: those from the
  // first reaching the window to the first starting after it (a few of them
  // may end before it, and count all the same).
  const RawArray<Pulse<T>>& pulses = table.pulses;
  const Pulse<T>* begin = pulses.begin();
  const Pulse<T>* end = pulses.end();
  // Pulses in time order whose ends are in order too (a train of one shape)
  // leave one after another: the largest sum of those that overlap at once
  // bounds the samples too. Those that add into the window (samples, and an
  // end past its start) are open from their start to their end, and close
  // in the order they opened. sweep(p, size(p)) takes the next pulse; false
  // once the ends leave their order.
  const auto adds = [lo](const Pulse<T>& p) {
    return p.count > 0 && static_cast<std::int64_t>(p.first) + p.count > lo;
  };
  const auto end_of = [](const Pulse<T>& p) {
    return static_cast<std::int64_t>(p.first) + p.count;
  };
  const Pulse<T>* open = nullptr;  // the first that may still be open
  std::int64_t last_end = std::numeric_limits<std::int64_t>::min();
  double overlapping = 0.0;
  double most = 0.0;
  const auto sweep = [&](const Pulse<T>* p, double p_size) {
    if (!adds(*p)) return true;
    if (end_of(*p) < last_end) return false;
    last_end = end_of(*p);
    for (; open < p && (!adds(*open) || end_of(*open) <= p->first); ++open) {
      if (adds(*open)) overlapping -= size(*open);
    }
    overlapping += p_size;
    most = std::max(most, overlapping);
    return true;
  };
  double sums[4] = {};
  bool fused = false;
  bool in_order = true;
  if (table.sorted) {
    begin += first_reaching(table, lo, cursor);
    end = std::partition_point(begin, end, [hi](const Pulse<T>& p) { return p.first < hi; });
    open = begin;
    // Where the runs' scales do not already bound the sum below `enough`,
    // the sum of all would not either: the sweep then goes with it, in the
    // same pass.
    double scales = 0.0;
    if (begin < end) {
      const auto run = [&](const Pulse<T>* p) {
        return static_cast<std::size_t>(p - pulses.begin()) / kPulsesPerRun;
      };
      for (std::size_t r = run(begin); r <= run(end - 1); ++r) scales += table.runs[r].scales;
    }
    const auto n = static_cast<std::size_t>(end - begin);
    fused = !(rounded(scales * parts.peak, n) < enough);
    for (const Pulse<T>* p = begin; p < end; ++p) {
      const double p_size = size(*p);
      sums[terms++ % 4] += p_size;
      if (fused && in_order) in_order = sweep(p, p_size);
    }
  } else {
    each_pulse_in(table, lo, hi, [&](std::size_t i) { sums[terms++ % 4] += size(pulses[i]); });
  }
  if (unknown) return std::numeric_limits<double>::infinity();
  total = (sums[0] + sums[1]) + (sums[2] + sums[3]);
  if (rounded(total, terms) < enough || !table.sorted) return rounded(total, terms);
  // The sum of all bounded no better than the runs: the sweep in a pass of its own.
  for (const Pulse<T>* p = begin; !fused && p < end && in_order; ++p) in_order = sweep(p, size(*p));
  if (!in_order) return rounded(total, terms);
  // The running sum drifts by a few roundings of the whole at most.
  return rounded(std::min(total, most + total * static_cast<double>(terms) * 0x1p-52), terms);
}

void add_stretch(const SumParts<float>& parts, std::int64_t at, const SumStretch& s, float* dst) {
  const auto n = static_cast<std::int64_t>(s.end - s.first);
  if (s.block) {
    // The pulse alone, its sample `skip` first: the kernel that adds it
    // into the window, over a buffer of its own.
    const float* block = s.block + s.skip;
    const Pulse<float> one{0, static_cast<std::uint32_t>(n), 0, s.scale};
    add_pulses(PulseWrite<float>{dst, 0, n, 0, 0, &block}, {&one, 1});
    return;
  }
  const std::span<const Pulse<float>> pulses(parts.table->pulses.begin() + s.pulse,
                                             s.last - s.pulse);
  add_pulses(PulseWrite<float>{dst, 0, n, 0, at - static_cast<std::int64_t>(s.first),
                               parts.samples.data()},
             pulses);
}

template <class T>
bool window_key(const SumParts<T>& parts, std::int64_t at, std::size_t count,
                std::vector<std::uint64_t>& key, std::size_t& cursor) {
  // A lazy wave is not keyed by its samples.
  if (!parts.table || !parts.table->lazy.empty()) return false;
  const PulseTable<T>& table = *parts.table;
  each_pulse_in(
      table, -at, static_cast<std::int64_t>(count) - at,
      [&](std::size_t i) {
        const Pulse<T>& p = table.pulses[i];
        key.push_back(static_cast<std::uint64_t>(p.first + at));
        key.push_back(std::uint64_t{p.count} << 32 | p.group);
        if constexpr (std::is_same_v<T, float>) {
          key.push_back(std::bit_cast<std::uint32_t>(p.scale));
        } else {
          key.push_back(std::uint64_t{std::bit_cast<std::uint32_t>(p.scale.real())} << 32 |
                        std::bit_cast<std::uint32_t>(p.scale.imag()));
        }
      },
      &cursor);
  return true;
}

template bool window_key<float>(const SumParts<float>&, std::int64_t, std::size_t,
                                std::vector<std::uint64_t>&, std::size_t&);
template bool window_key<cfloat>(const SumParts<cfloat>&, std::int64_t, std::size_t,
                                 std::vector<std::uint64_t>&, std::size_t&);
template double magnitude_bound<float>(const SumParts<float>&, std::int64_t, std::size_t, double,
                                       std::size_t*);
template double magnitude_bound<cfloat>(const SumParts<cfloat>&, std::int64_t, std::size_t, double,
                                        std::size_t*);
template std::size_t add_parts<float>(const SumParts<float>&, const LateParts<float>&, float*,
                                      std::size_t, std::int64_t, bool, bool);
template std::size_t add_parts<cfloat>(const SumParts<cfloat>&, const LateParts<cfloat>&, cfloat*,
                                       std::size_t, std::int64_t, bool, bool);

namespace {

// A sum below the root: its parts added into a buffer of its own.
template <class T>
TimedLazyArray<T> sum_wave(const EnvSum& sum, WaveCache& cache, double shift) {
  SumParts<T> p = sum_parts<T>(sum, cache, shift);
  resolve(p, cache, 0, p.length);
  auto out = make_wave_with_room<T>(p.length);
  out->resize(p.length);
  add_parts(p, p.late, out->data(), p.length, 0, true, false);
  return {p.start, std::make_shared<LazyArray<T>>(T(1.0f), std::move(out))};
}

}  // namespace

TimedLazyArray<float> EnvSum::real_time_func(WaveCache& cache, double shift) const {
  return sum_wave<float>(*this, cache, shift);
}

TimedLazyArray<cfloat> EnvSum::complex_time_func(WaveCache& cache, double shift) const {
  return sum_wave<cfloat>(*this, cache, shift);
}

}  // namespace ondulix
