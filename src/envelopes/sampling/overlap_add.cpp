// A sum's parts added into a window, in child order, on several threads;
// and the key of what a window adds.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "../core/threads.h"
#include "kernels.h"
#include "placement.h"
#include "pulse_table.h"
#include "wave_alloc.h"
#include "wave_cache.h"

namespace ondulix {

namespace {

// A window is added in ranges of at least this many samples, up to this
// many per thread, handed out one at a time: a thread that a busy machine
// holds back leaves its share to the others.
constexpr std::size_t kSamplesPerRange = 4096;
constexpr std::size_t kRangesPerThread = 2;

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

// The children's samples falling in out[lo, hi), in child order. False
// when every sample written there is known to be finite.
template <class T>
bool add_range(const SumParts<T>& parts, const LateParts<T>& late, T* out, std::int64_t at,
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

}  // namespace

template <class T>
std::size_t add_parts(const SumParts<T>& parts, const LateParts<T>& late, T* out, std::size_t count,
                      std::int64_t at, bool zeroed, bool scan) {
  // Ranges for the threads the loop gets: one for a busy machine's team of one.
  const auto threads = static_cast<std::size_t>(usable_threads(num_threads()));
  const std::size_t ranges = std::clamp<std::size_t>(count / kSamplesPerRange, 1,
                                                     threads > 1 ? threads * kRangesPerThread : 1);
  const int team = static_cast<int>(std::min(threads, ranges));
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

template <class T>
TimedLazyArray<T> EnvSum::overlap_add(WaveCache& cache, double shift) const {
  SumParts<T> p = parts<T>(cache, shift);
  resolve(p, cache, 0, p.length);
  auto out = make_wave_with_room<T>(p.length);
  out->resize(p.length);
  add_parts(p, p.late, out->data(), p.length, 0, true, false);
  return {p.start, std::make_shared<LazyArray<T>>(T(1.0f), std::move(out))};
}

template bool window_key<float>(const SumParts<float>&, std::int64_t, std::size_t,
                                std::vector<std::uint64_t>&, std::size_t&);
template bool window_key<cfloat>(const SumParts<cfloat>&, std::int64_t, std::size_t,
                                 std::vector<std::uint64_t>&, std::size_t&);
template std::size_t add_parts<float>(const SumParts<float>&, const LateParts<float>&, float*,
                                      std::size_t, std::int64_t, bool, bool);
template std::size_t add_parts<cfloat>(const SumParts<cfloat>&, const LateParts<cfloat>&, cfloat*,
                                       std::size_t, std::int64_t, bool, bool);

TimedLazyArray<float> EnvSum::real_time_func(WaveCache& cache, double shift) const {
  return overlap_add<float>(cache, shift);
}

TimedLazyArray<cfloat> EnvSum::complex_time_func(WaveCache& cache, double shift) const {
  return overlap_add<cfloat>(cache, shift);
}

}  // namespace ondulix
