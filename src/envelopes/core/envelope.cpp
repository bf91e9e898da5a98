#include "envelope.h"

#include <cmath>
#include <stdexcept>
#include <type_traits>

#include "../sampling/wave_cache.h"
#include "quantize.h"

namespace ondulix {

Envelope::Envelope(EnvType type, std::string name_, double start, double end, bool complex_flag_,
                   float amp_, EnvFeature feature_)
    : AbstractEnvelope(type),
      name(std::move(name_)),
      t_start(start),
      t_end(end),
      complex_flag(complex_flag_),
      amp(amp_),
      feature(std::move(feature_)) {}

template <class T>
TimedLazyArray<T> Envelope::sample(WaveCache& cache, double shift) const {
  const double t = start() + shift;
  const std::string key = to_string();
  const GridPlace place = cache.place(t);
  const double d = duration();
  if (!std::isfinite(d)) {
    throw std::runtime_error(key + " has a duration that is not finite and cannot be sampled.");
  }
  // The duration in grid steps, halves rounded up, plus two samples.
  const std::int64_t n = checked_count(std::floor(d / cache.resolution() + 0.5), key.c_str());
  if (n + 2 > kMaxSamples) throw std::runtime_error(key + " needs more than 2^31 samples.");
  // A leaf ending more than 2.5 steps before its start has no samples.
  const std::size_t count = n + 2 > 0 ? static_cast<std::size_t>(n + 2) : 0;
  const auto model = [&](const GridPlace& p) {
    if constexpr (std::is_same_v<T, float>) {
      return real_model(p.offset, count, cache.resolution());
    } else {
      return complex_model(p.offset, count, cache.resolution());
    }
  };
  WavePtr<T> block = cache.lookup<T>(key, place, feature, model);
  if (block->size() != count) {
    // Equal shapes whose spans round to different counts (start and end
    // carry the rounding of their own t0): the samples they share are
    // equal, and the other length is kept under the count appended.
    std::vector<std::int64_t> counted(*feature.values);
    counted.push_back(static_cast<std::int64_t>(count));
    block = cache.lookup<T>(key, place, EnvFeature(std::move(counted)), model);
  }
  if constexpr (std::is_same_v<T, float>) {
    return {place.grid_start, std::make_shared<LazyArray<float>>(amp, std::move(block))};
  } else {
    return {place.grid_start,
            std::make_shared<LazyArray<cfloat>>(cfloat(amp, 0.0f), std::move(block))};
  }
}

TimedLazyArray<float> Envelope::real_time_func(WaveCache& cache, double shift) const {
  return sample<float>(cache, shift);
}

TimedLazyArray<cfloat> Envelope::complex_time_func(WaveCache& cache, double shift) const {
  return sample<cfloat>(cache, shift);
}

EnvPtr Envelope::copy_with(LeafMap& leaves) const {
  if (const auto it = leaves.find(this); it != leaves.end()) return it->second;
  EnvPtr leaf = copy();
  leaves.emplace(this, leaf);
  return leaf;
}

void Envelope::set_deserialized_env_ptr(std::span<const SVIT> children,
                                        const std::vector<EnvPtr>& nodes) {
  check_children(children, nodes);
}

WavePtr<float> Envelope::real_model(double, std::size_t, double) const {
  throw std::runtime_error("NOT implemented.");
}

WavePtr<cfloat> Envelope::complex_model(double, std::size_t, double) const {
  throw std::runtime_error("NOT implemented.");
}

}  // namespace ondulix
