#include "placement.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>

#include "../algebra/sum.h"
#include "../core/quantize.h"
#include "../core/threads.h"
#include "kernels.h"
#include "wave_alloc.h"
#include "wave_cache.h"

namespace ondulix {

namespace {

// Below this many children per thread a sum's children are sampled, and let
// go of, on one thread.
constexpr std::size_t kChildrenPerThread = 1024;

std::size_t child_groups(std::size_t n) {
  return std::max<std::size_t>(
      1, std::min<std::size_t>(static_cast<std::size_t>(num_threads()), n / kChildrenPerThread));
}

}  // namespace

template <class T>
SumParts<T>::~SumParts() {
  // Letting go of many lazy waves costs as much as making them.
  const std::size_t n = waves.size();
  const std::size_t groups = child_groups(n);
  if (groups < 2) return;
  try {
    parallel_for_each(groups, static_cast<int>(groups), [&](std::size_t g) {
      for (std::size_t i = n * g / groups; i < n * (g + 1) / groups; ++i) waves[i].reset();
    });
  } catch (...) {
    // Not even the threads could start: the vector lets go of the rest.
  }
}

template <class T>
SumParts<T> EnvSum::parts(WaveCache& cache, double shift) const {
  const SumChildren envs = this->envs();
  if (envs.empty()) throw std::runtime_error("EnvSum() has no children and cannot be sampled.");
  const double r = cache.resolution();
  const std::size_t n = envs.size();
  std::vector<double> starts(n, 0.0);
  std::vector<double> ends(n, 0.0);
  SumParts<T> parts;
  parts.waves.resize(n);
  // Each child is sampled on its own (the cache is shared safely), so the
  // children may be sampled in contiguous groups on several threads; the
  // error of the first failing child is the one reported.
  const std::size_t groups = child_groups(n);
  parallel_for_each(groups, static_cast<int>(groups), [&](std::size_t g) {
    const std::size_t first = n * g / groups;
    const std::size_t last = n * (g + 1) / groups;
    // Gathered in the thread's own memory, then copied out in one go: the
    // shared lists were made on another thread, and each write into them
    // there would wait for its cache line.
    std::vector<TimedLazyArray<T>> own(last - first);
    for (std::size_t i = first; i < last; ++i) {
      if constexpr (std::is_same_v<T, float>) {
        own[i - first] = envs[i]->real_time_func(cache, shift);
      } else {
        own[i - first] = envs[i]->complex_time_func(cache, shift);
      }
    }
    for (std::size_t i = first; i < last; ++i) {
      TimedLazyArray<T>& timed = own[i - first];
      starts[i] = timed.time;
      ends[i] = static_cast<double>(timed.wave->size()) * r + timed.time;
      parts.waves[i] = std::move(timed.wave);
    }
  });
  // The first child wins ties.
  double t0 = starts[0];
  double t1 = ends[0];
  for (std::size_t i = 1; i < n; ++i) {
    if (starts[i] < t0) t0 = starts[i];
    if (ends[i] > t1) t1 = ends[i];
  }
  const std::int64_t length = checked_count(std::round((t1 - t0) / r), "EnvSum");
  if (length > kMaxSamples) throw std::runtime_error("EnvSum needs more than 2^31 samples.");
  parts.start = t0;
  parts.length = static_cast<std::size_t>(length);
  parts.offsets.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t m = parts.waves[i]->size();
    if (m == 0) continue;
    const std::int64_t d = checked_count(std::round((starts[i] - t0) / r), "EnvSum");
    // Every child starts on the common grid, so this holds; it is checked
    // because a write past the buffer must never happen.
    if (d < 0 || static_cast<std::uint64_t>(d) + m > parts.length) {
      throw std::runtime_error("EnvSum: a child's samples fall outside the sum's buffer.");
    }
    parts.offsets[i] = d;
  }
  return parts;
}

namespace {

// Below this many samples per thread a window is added on one thread.
constexpr std::size_t kSamplesPerThread = std::size_t{1} << 15;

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

// The children's samples falling in out[lo, hi), in child order.
template <class T>
void add_range(const SumParts<T>& parts, T* out, std::int64_t at, std::size_t lo, std::size_t hi,
               bool zeroed) {
  // out[lo, filled) holds samples; beyond it nothing is written yet. A child
  // reaching past it writes its samples there fresh (for children in time
  // order, nearly every sample is written once); gaps get zeros.
  auto filled = static_cast<std::int64_t>(zeroed ? hi : lo);
  const auto begin = static_cast<std::int64_t>(lo);
  const auto end = static_cast<std::int64_t>(hi);
  for (std::size_t i = 0; i < parts.waves.size(); ++i) {
    const LazyArray<T>& w = *parts.waves[i];
    const auto m = static_cast<std::int64_t>(w.size());
    if (m == 0) continue;
    const std::int64_t first = parts.offsets[i] + at;  // where sample 0 of w lands
    const std::int64_t from = std::max(first, begin);
    const std::int64_t to = std::min(first + m, end);
    if (from >= to) continue;
    // out[k] takes sample k - first of the child.
    const auto sample = [first](std::int64_t k) { return static_cast<std::size_t>(k - first); };
    if (from < filled) {
      const std::int64_t stop = std::min(to, filled);
      add_wave<false>(out + from, w, sample(from), sample(stop));
    }
    if (to > filled) {
      const std::int64_t start = std::max(from, filled);
      std::fill(out + filled, out + start, T(0.0f));
      add_wave<true>(out + start, w, sample(start), sample(to));
      filled = to;
    }
  }
  if (filled < end) std::fill(out + filled, out + end, T(0.0f));
}

}  // namespace

template <class T>
void add_parts(const SumParts<T>& parts, T* out, std::size_t count, std::int64_t at, bool zeroed) {
  const std::size_t ranges = std::max<std::size_t>(
      1, std::min<std::size_t>(static_cast<std::size_t>(num_threads()), count / kSamplesPerThread));
  parallel_for_each(ranges, static_cast<int>(ranges), [&](std::size_t k) {
    add_range(parts, out, at, count * k / ranges, count * (k + 1) / ranges, zeroed);
  });
}

template <class T>
TimedLazyArray<T> EnvSum::overlap_add(WaveCache& cache, double shift) const {
  const SumParts<T> p = parts<T>(cache, shift);
  auto out = make_wave_with_room<T>(p.length);
  out->resize(p.length);
  add_parts(p, out->data(), p.length, 0, true);
  return {p.start, std::make_shared<LazyArray<T>>(T(1.0f), std::move(out))};
}

template struct SumParts<float>;
template struct SumParts<cfloat>;
template SumParts<float> EnvSum::parts<float>(WaveCache&, double) const;
template SumParts<cfloat> EnvSum::parts<cfloat>(WaveCache&, double) const;
template void add_parts<float>(const SumParts<float>&, float*, std::size_t, std::int64_t, bool);
template void add_parts<cfloat>(const SumParts<cfloat>&, cfloat*, std::size_t, std::int64_t, bool);

TimedLazyArray<float> EnvSum::real_time_func(WaveCache& cache, double shift) const {
  return overlap_add<float>(cache, shift);
}

TimedLazyArray<cfloat> EnvSum::complex_time_func(WaveCache& cache, double shift) const {
  return overlap_add<cfloat>(cache, shift);
}

}  // namespace ondulix
