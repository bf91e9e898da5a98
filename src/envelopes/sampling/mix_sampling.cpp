// How carriers and mixed envelopes are sampled on a cache's grid: the
// carrier's phase-0 blocks, kept by frequency and length, turned to each
// start.
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "../algebra/mix.h"
#include "../core/checks.h"
#include "../core/lazy_array.h"
#include "../core/math.h"
#include "../core/quantize.h"
#include "../core/threads.h"
#include "../core/wave_alloc.h"
#include "wave_cache.h"

namespace ondulix {

namespace {

// Phase-0 carrier samples [first, first + count) at grid step r, written in
// ranges on the team: each from its own index alone.
WavePtr<cfloat> carrier_samples(double df, double r, std::size_t first, std::size_t count) {
  constexpr std::size_t kPerRange = std::size_t{1} << 10;
  auto fresh = make_wave_for_overwrite<cfloat>(count);
  const WorkSplit split = split_work(count, kPerRange);
  parallel_for_each(split.pieces, split.team, [&](std::size_t k) {
    poll_cancel();
    for (std::size_t i = first + split.begin(k); i < first + split.end(k); ++i) {
      (*fresh)[i - first] = unit_phasor(carrier_angle(df, static_cast<double>(i) * r));
    }
  });
  return fresh;
}

}  // namespace

TimedLazyArray<float> MixExp::real_time_func(WaveCache&, double) const {
  throw std::runtime_error("COMPLEX " + to_string() + " should not call real_time_func!");
}

TimedLazyArray<cfloat> MixExp::complex_time_func(WaveCache& cache, double shift) const {
  const double d = duration();
  if (!std::isfinite(d)) {
    throw std::runtime_error("MixExp has a duration that is not finite and cannot be sampled.");
  }
  const std::int64_t n = checked_count(std::floor(d / cache.resolution() + 0.5), "MixExp");
  if (n + 2 > kMaxSamples) throw std::runtime_error("MixExp needs more than 2^31 samples.");
  // The grid point a leaf starting at the same time would start on.
  const double t = cache.place(start() + shift, "A carrier's start time").grid_start;
  return carrier_wave(cache, shift, t, n + 2 > 0 ? static_cast<std::size_t>(n + 2) : 0);
}

TimedLazyArray<cfloat> MixExp::carrier_wave(WaveCache& cache, double shift, double first,
                                            std::size_t count) const {
  const double r = cache.resolution();
  auto block = cache.lookup<cfloat>(to_string(), carrier_key(count),
                                    [&] { return carrier_samples(df, r, 0, count); });
  return {first,
          std::make_shared<LazyArray<cfloat>>(carrier_scale(shift, first), std::move(block))};
}

TimedLazyArray<cfloat> MixExp::carrier_part(WaveCache& cache, double shift, double first,
                                            std::size_t total, std::size_t from,
                                            std::size_t count) const {
  if (from == 0 && count == total) return carrier_wave(cache, shift, first, total);
  const double r = cache.resolution();
  // The carrier's blocks lie at offset 0 of the grid, whatever the start.
  const GridPlace origin{0, 0.0, 0.0, 0};
  BlockPart<cfloat> part = cache.lookup_part<cfloat>(
      to_string(), origin, carrier_key(total), total, from, count,
      [&](const GridPlace&, std::size_t a, std::size_t n) { return carrier_samples(df, r, a, n); });
  if (part.first != from || part.wave->size() != count) {
    const cfloat* src = part.wave->data() + (from - part.first);
    part.wave = std::make_shared<Wave<cfloat>>(src, src + count);
  }
  return {static_cast<double>(from) * r + first,
          std::make_shared<LazyArray<cfloat>>(carrier_scale(shift, first), std::move(part.wave))};
}

TimedLazyArray<float> EnvMix::real_time_func(WaveCache&, double) const {
  throw std::runtime_error("COMPLEX " + to_string() + " should not call real_time_func!");
}

TimedLazyArray<cfloat> EnvMix::complex_time_func(WaveCache& cache, double shift) const {
  auto timed = env_->complex_time_func(cache, shift);
  // The carrier takes its first sample and its length from the envelope's
  // wave: the envelope's block length comes from its own duration, which
  // under a shift need not round to the count the shifted span would give,
  // and the envelope's start, summed in another order than the carrier's
  // start() + shift, may round to the neighbouring grid point in a tie.
  auto carrier = carrier_->carrier_wave(cache, shift, timed.time, timed.wave->size());
  *timed.wave *= carrier.wave;
  return timed;
}

}  // namespace ondulix
