// A leaf sampled on the cache grid: where its block lies, the block from the
// cache or the model, and the model's samples written on the team.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "../core/checks.h"
#include "../core/envelope.h"
#include "../core/lazy_array.h"
#include "../core/quantize.h"
#include "../core/threads.h"
#include "../core/wave_alloc.h"
#include "kernels.h"
#include "wave_cache.h"

namespace ondulix {

LeafSpan Envelope::span_on(const WaveCache& cache, double shift) const {
  const GridPlace place = cache.place(start() + shift);
  const std::size_t count = count_on(cache);
  const EdgeSamples edges = placed_edges(cache, place, count, shift);
  return {place, count, edges, !(edges == own_edges(cache, place, count))};
}

std::size_t Envelope::count_on(const WaveCache& cache) const {
  const double d = duration();
  if (!std::isfinite(d)) {
    throw std::runtime_error(to_string() +
                             " has a duration that is not finite and cannot be sampled.");
  }
  // The duration in grid steps, halves rounded up, plus two samples. The
  // name is only made for a message.
  const double steps = std::floor(d / cache.resolution() + 0.5);
  const std::int64_t n = steps <= static_cast<double>(kMaxSamples)
                             ? checked_count(steps, "")
                             : checked_count(steps, to_string().c_str());
  if (n + 2 > kMaxSamples) throw std::runtime_error(to_string() + " needs more than 2^31 samples.");
  // A leaf ending more than 2.5 steps before its start has no samples.
  return n + 2 > 0 ? static_cast<std::size_t>(n + 2) : 0;
}

EdgeSamples Envelope::own_edges(const WaveCache& cache, const GridPlace& place,
                                std::size_t count) const {
  return edge_samples(place.offset, count, cache.resolution(), 0.0);
}

EdgeSamples Envelope::placed_edges(const WaveCache& cache, const GridPlace& place,
                                   std::size_t count, double shift) const {
  // A length computed from two absolute times carries their rounding, far
  // more than the leaf's own times do: an edge on a grid point is then found
  // only within the rounding of those absolute times. That depends on where
  // the leaf lies, so a block whose edges it moves is keyed by them.
  return edge_samples(place.offset, count, cache.resolution(),
                      std::fabs(start()) + std::fabs(end()) + std::fabs(shift));
}

namespace {

// Samples written in ranges of at least this many: a formula costs several
// nanoseconds a sample, so even a stream's 2^16-sample piece of a long block
// is worth a whole team.
constexpr std::size_t kSamplesPerRange = std::size_t{1} << 10;

}  // namespace

template <class T>
WavePtr<T> Envelope::sampled(double offset, std::size_t first, std::size_t count, double dt,
                             const EdgeSamples& edges, std::size_t* bad) const {
  // On huge pages where it is large; each range's thread zero-fills its
  // range just before writing it, so the team touches the pages first.
  auto out = make_wave_for_overwrite<T>(count);
  // Each sample comes from its index alone: any split gives the same samples.
  const WorkSplit split = split_work(count, kSamplesPerRange);
  // Each range's first sample that is not finite, found by the thread that wrote it.
  std::vector<std::size_t> found(split.pieces, count);
  parallel_for_each(split.pieces, split.team, [&](std::size_t r) {
    const std::size_t a = split.begin(r);
    const std::size_t b = split.end(r);
    std::fill(out->data() + a, out->data() + b, T{});
    if constexpr (std::is_same_v<T, float>) {
      real_samples(out->data() + a, offset, first + a, b - a, dt, edges);
    } else {
      complex_samples(out->data() + a, offset, first + a, b - a, dt, edges);
    }
    if (!bad) return;
    const std::size_t at = first_non_finite(out->data() + a, b - a);
    if (at < b - a) found[r] = a + at;
  });
  if (bad) *bad = *std::min_element(found.begin(), found.end());
  return out;
}

template <class T>
WavePtr<T> Envelope::checked_samples(const GridPlace& p, std::size_t first, std::size_t count,
                                     double res, const EdgeSamples& edges) const {
  // Parameters the constructor accepts may still meet a pole or an overflow
  // on one grid; such samples are refused, never cached.
  std::size_t bad = count;
  WavePtr<T> fresh = sampled<T>(p.offset, first, count, res, edges, &bad);
  if (bad < count) {
    throw std::runtime_error(
        to_string() + " has a sample that is not finite in single precision at t = " +
        shown(p.grid_start + static_cast<double>(first + bad) * res) + " on this grid.");
  }
  return fresh;
}

EnvFeature Envelope::block_feature(const LeafSpan& span) const {
  if (!span.placed_edges) return feature;
  // Three entries more than the feature: never a key of the count alone.
  std::vector<std::int64_t> placed(*feature.values);
  placed.insert(placed.end(),
                {static_cast<std::int64_t>(span.count), span.edges.start, span.edges.end});
  return EnvFeature(std::move(placed));
}

template <class T>
WavePtr<T> Envelope::block_at(WaveCache& cache, const LeafSpan& span) const {
  const std::string key = to_string();
  const std::size_t count = span.count;
  const double res = cache.resolution();
  // Without placed edges, span.edges are the model's own.
  const auto model = [&](const GridPlace& p) {
    return checked_samples<T>(p, 0, count, res, span.edges);
  };
  if (span.placed_edges) return cache.lookup<T>(key, span.place, block_feature(span), model);
  WavePtr<T> block = cache.lookup<T>(key, span.place, feature, model);
  if (block->size() != count) {
    // Equal shapes whose spans round to different counts (start and end
    // carry the rounding of their own t0): the samples they share are
    // equal, and the other length is kept under the count appended.
    std::vector<std::int64_t> counted(*feature.values);
    counted.push_back(static_cast<std::int64_t>(count));
    block = cache.lookup<T>(key, span.place, EnvFeature(std::move(counted)), model);
  }
  return block;
}

template <class T>
BlockPart<T> Envelope::part_at(WaveCache& cache, const LeafSpan& span, std::size_t first,
                               std::size_t count) const {
  if (span.count <= kLongBlock || (first == 0 && count >= span.count)) {
    return {block_at<T>(cache, span), 0};
  }
  const std::string key = to_string();
  const EnvFeature whole = block_feature(span);
  // A block kept whole serves its windows too.
  if (WavePtr<T> block = cache.cached<T>(key, span.place, whole);
      block && block->size() == span.count) {
    return {std::move(block), 0};
  }
  const double res = cache.resolution();
  return cache.lookup_part<T>(key, span.place, whole, span.count, first, count,
                              [&](const GridPlace& p, std::size_t a, std::size_t n) {
                                return checked_samples<T>(p, a, n, res, span.edges);
                              });
}

template WavePtr<float> Envelope::block_at<float>(WaveCache&, const LeafSpan&) const;
template WavePtr<cfloat> Envelope::block_at<cfloat>(WaveCache&, const LeafSpan&) const;
template BlockPart<float> Envelope::part_at<float>(WaveCache&, const LeafSpan&, std::size_t,
                                                   std::size_t) const;
template BlockPart<cfloat> Envelope::part_at<cfloat>(WaveCache&, const LeafSpan&, std::size_t,
                                                     std::size_t) const;

template <class T>
TimedLazyArray<T> Envelope::sample(WaveCache& cache, double shift) const {
  const LeafSpan span = span_on(cache, shift);
  WavePtr<T> block = block_at<T>(cache, span);
  const double t = span.place.grid_start;
  return {t, std::make_shared<LazyArray<T>>(scale_at<T>(t), std::move(block))};
}

TimedLazyArray<float> Envelope::real_time_func(WaveCache& cache, double shift) const {
  return sample<float>(cache, shift);
}

TimedLazyArray<cfloat> Envelope::complex_time_func(WaveCache& cache, double shift) const {
  return sample<cfloat>(cache, shift);
}

WavePtr<float> Envelope::real_model(double offset, std::size_t count, double dt) const {
  return real_edge_model(offset, count, dt, edge_samples(offset, count, dt, 0.0));
}

WavePtr<cfloat> Envelope::complex_model(double offset, std::size_t count, double dt) const {
  return complex_edge_model(offset, count, dt, edge_samples(offset, count, dt, 0.0));
}

WavePtr<float> Envelope::real_edge_model(double offset, std::size_t count, double dt,
                                         const EdgeSamples& edges) const {
  return sampled<float>(offset, 0, count, dt, edges);
}

WavePtr<cfloat> Envelope::complex_edge_model(double offset, std::size_t count, double dt,
                                             const EdgeSamples& edges) const {
  return sampled<cfloat>(offset, 0, count, dt, edges);
}

}  // namespace ondulix
