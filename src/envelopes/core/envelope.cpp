#include "envelope.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "../sampling/kernels.h"
#include "../sampling/wave_cache.h"
#include "checks.h"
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

LeafSpan Envelope::span_on(const WaveCache& cache, double shift) const {
  const double t = start() + shift;
  const GridPlace place = cache.place(t);
  const double d = duration();
  if (!std::isfinite(d)) {
    throw std::runtime_error(to_string() +
                             " has a duration that is not finite and cannot be sampled.");
  }
  // The duration in grid steps, halves rounded up, plus two samples. The
  // name is only made for a message: this runs once per pulse.
  const double steps = std::floor(d / cache.resolution() + 0.5);
  const std::int64_t n = steps <= static_cast<double>(kMaxSamples)
                             ? checked_count(steps, "")
                             : checked_count(steps, to_string().c_str());
  if (n + 2 > kMaxSamples) throw std::runtime_error(to_string() + " needs more than 2^31 samples.");
  // A leaf ending more than 2.5 steps before its start has no samples.
  const std::size_t count = n + 2 > 0 ? static_cast<std::size_t>(n + 2) : 0;
  // A length computed from two absolute times carries their rounding, far
  // more than the leaf's own times do: an edge on a grid point is then found
  // only within the rounding of those absolute times. That depends on where
  // the leaf lies, so a block whose edges it moves is keyed by them.
  const double res = cache.resolution();
  const EdgeSamples own = edge_samples(place.offset, count, res, 0.0);
  const EdgeSamples edges = edge_samples(place.offset, count, res,
                                         std::fabs(start()) + std::fabs(end()) + std::fabs(shift));
  return {place, count, edges, !(edges == own)};
}

template <class T>
WavePtr<T> Envelope::block_at(WaveCache& cache, const LeafSpan& span) const {
  const std::string key = to_string();
  const std::size_t count = span.count;
  const double res = cache.resolution();
  // Parameters the constructor accepts may still meet a pole or an overflow
  // on one grid; such a block is refused, never cached.
  const auto checked = [&](WavePtr<T> fresh, const GridPlace& p) {
    const std::size_t bad = first_non_finite(fresh->data(), fresh->size());
    if (bad < fresh->size()) {
      throw std::runtime_error(
          key + " has a sample that is not finite in single precision at t = " +
          shown(p.grid_start + static_cast<double>(bad) * res) + " on this grid.");
    }
    return fresh;
  };
  if (span.placed_edges) {
    // Three entries more than the feature: never a key of the count alone.
    std::vector<std::int64_t> placed(*feature.values);
    placed.insert(placed.end(),
                  {static_cast<std::int64_t>(count), span.edges.start, span.edges.end});
    return cache.lookup<T>(key, span.place, EnvFeature(std::move(placed)), [&](const GridPlace& p) {
      if constexpr (std::is_same_v<T, float>) {
        return checked(real_edge_model(p.offset, count, res, span.edges), p);
      } else {
        return checked(complex_edge_model(p.offset, count, res, span.edges), p);
      }
    });
  }
  const auto model = [&](const GridPlace& p) {
    if constexpr (std::is_same_v<T, float>) {
      return checked(real_model(p.offset, count, res), p);
    } else {
      return checked(complex_model(p.offset, count, res), p);
    }
  };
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

bool Envelope::samples_by_time() const {
  return env_type() == EnvType::Gaussian || env_type() == EnvType::GaussianXPower;
}

template <class T>
WavePtr<T> Envelope::window_at(WaveCache& cache, const LeafSpan& span, std::size_t first,
                               std::size_t length) const {
  const std::string key = to_string();
  const double res = cache.resolution();
  std::vector<std::int64_t> windowed(*feature.values);
  windowed.insert(windowed.end(),
                  {-1, static_cast<std::int64_t>(span.count), static_cast<std::int64_t>(first),
                   static_cast<std::int64_t>(length)});
  // The model's sample i lies at (start - offset) + i * dt: moving the
  // offset back by `first` steps starts it at sample `first` of the block.
  return cache.lookup<T>(key, span.place, EnvFeature(std::move(windowed)), [&](const GridPlace& p) {
    const double offset = p.offset - static_cast<double>(first) * res;
    WavePtr<T> fresh;
    if constexpr (std::is_same_v<T, float>) {
      fresh = real_model(offset, length, res);
    } else {
      fresh = complex_model(offset, length, res);
    }
    const std::size_t bad = first_non_finite(fresh->data(), fresh->size());
    if (bad < fresh->size()) {
      throw std::runtime_error(
          key + " has a sample that is not finite in single precision at t = " +
          shown(p.grid_start + static_cast<double>(first + bad) * res) + " on this grid.");
    }
    return fresh;
  });
}

template WavePtr<float> Envelope::window_at<float>(WaveCache&, const LeafSpan&, std::size_t,
                                                   std::size_t) const;
template WavePtr<cfloat> Envelope::window_at<cfloat>(WaveCache&, const LeafSpan&, std::size_t,
                                                     std::size_t) const;

template WavePtr<float> Envelope::block_at<float>(WaveCache&, const LeafSpan&) const;
template WavePtr<cfloat> Envelope::block_at<cfloat>(WaveCache&, const LeafSpan&) const;

cfloat Envelope::turned(cfloat scale, double) const { return scale; }

const Envelope* Envelope::placed_leaf(LeafChain&) const { return this; }

template <class T>
TimedLazyArray<T> Envelope::sample(WaveCache& cache, double shift) const {
  const LeafSpan span = span_on(cache, shift);
  WavePtr<T> block = block_at<T>(cache, span);
  const double t = span.place.grid_start;
  if constexpr (std::is_same_v<T, float>) {
    return {t, std::make_shared<LazyArray<float>>(amp, std::move(block))};
  } else {
    return {t, std::make_shared<LazyArray<cfloat>>(turned(cfloat(amp, 0.0f), t), std::move(block))};
  }
}

TimedLazyArray<float> Envelope::real_time_func(WaveCache& cache, double shift) const {
  return sample<float>(cache, shift);
}

TimedLazyArray<cfloat> Envelope::complex_time_func(WaveCache& cache, double shift) const {
  return sample<cfloat>(cache, shift);
}

EnvPtr Envelope::copy_with(CopyMap&) const { return copy(); }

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

EdgeSamples Envelope::edge_samples(double, std::size_t, double, double) const { return {}; }

WavePtr<float> Envelope::real_edge_model(double offset, std::size_t count, double dt,
                                         const EdgeSamples&) const {
  return real_model(offset, count, dt);
}

WavePtr<cfloat> Envelope::complex_edge_model(double offset, std::size_t count, double dt,
                                             const EdgeSamples&) const {
  return complex_model(offset, count, dt);
}

}  // namespace ondulix
