#include "wave_cache.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "quantize.h"

namespace ondulix {

WaveCache::WaveCache(double resolution)
    : resolution_(resolution),
      resolution_quanta_(quantize(resolution, kTimeQuantum)),
      quanta_per_step_(resolution / kTimeQuantum),
      whole_quanta_(false) {
  if (resolution <= 0) throw std::invalid_argument("WaveCache resolution must be positive.");
  if (resolution < 1e-5) throw std::invalid_argument("WaveCache resolution is too small.");
  // NaN and +inf pass both checks above but cannot carry a grid.
  if (!std::isfinite(resolution)) {
    throw std::invalid_argument("WaveCache resolution must be a finite number.");
  }
  // A decimal multiple of 1e-5 such as 0.001 is not exactly that multiple in
  // binary, and its quotient by 1e-5 may miss the integer by an ulp or so. A
  // few ulps of slack keep every such resolution on the integer grid rule,
  // whose positions then drift by less than 1e-15 of the time; a rate like
  // 2.4 per unit misses the integer by a large fraction and takes the other.
  const auto R = static_cast<double>(resolution_quanta_);
  whole_quanta_ = std::fabs(quanta_per_step_ - R) <= 4.0 * DBL_EPSILON * R;
}

namespace {

template <class T>
FeatureMapPtr<T>& slot_for(NameMap<T>& cache, const std::string& name, std::int64_t r) {
  // operator[] creates the name entry and then the offset entry on first use.
  auto& map = cache[name][r];
  if (!map) map = std::make_shared<FeatureMap<T>>();
  return map;
}

template <class T>
void write_cache(std::string& out, const NameMap<T>& cache) {
  for (const auto& [name, offsets] : cache) {
    out += "  " + name + ":\n";
    for (const auto& [offset, features] : offsets) {
      out += "    " + std::to_string(offset) + ":\n";
      for (const auto& entry : *features) out += "      " + entry.first.to_string() + "\n";
    }
  }
}

}  // namespace

GridPlace WaveCache::place(double start, const char* what) const {
  const std::int64_t q = quantize_time(start, what);
  if (whole_quanta_) {
    // Division truncates toward zero, so the remainder takes the sign of q.
    const std::int64_t k = q / resolution_quanta_;
    const std::int64_t r = q - k * resolution_quanta_;
    return {r, static_cast<double>(r) * kTimeQuantum, static_cast<double>(k) * resolution_, k};
  }
  // A resolution of a fraction of quanta has no integer grid in quanta. The
  // step is the last grid point, toward time 0, that the start reaches within
  // half a quantum, and the remainder the start's distance from it rounded to
  // a quantum (halves away from zero); it stays inside one step. The model is
  // handed exactly the remainder's time, so blocks under one key are alike,
  // and samples lie at step * resolution however far from time 0.
  const double half = 0.5 * kTimeQuantum;
  const double k = start >= 0 ? std::floor((start + half) / resolution_)
                              : std::ceil((start - half) / resolution_);
  if (!(std::fabs(k) < 9.0e18)) throw_off_grid(start, what);
  const double from_grid = (start - k * resolution_) / kTimeQuantum;
  const double r = start >= 0 ? std::floor(from_grid + 0.5) : -std::floor(0.5 - from_grid);
  return {static_cast<std::int64_t>(r), r * kTimeQuantum, k * resolution_,
          static_cast<std::int64_t>(k)};
}

template <class T>
CacheSlot<T> WaveCache::get_cache_impl(const std::string& name, double start, NameMap<T>& cache) {
  const GridPlace p = place(start);
  return {p.offset, p.grid_start, slot_for(cache, name, p.remainder)};
}

template <class T>
FeatureMapPtr<T> WaveCache::get_cache_impl(const std::string& name, NameMap<T>& cache) {
  return slot_for(cache, name, 0);
}

std::string WaveCache::to_string() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", resolution_);
  std::string out = std::string("resolution: ") + buf + "\n\nreal_cache:\n";
  write_cache(out, real_cache);
  out += "\ncomplex_cache:\n";
  write_cache(out, complex_cache);
  return out;
}

template CacheSlot<float> WaveCache::get_cache_impl<float>(const std::string&, double,
                                                           NameMap<float>&);
template CacheSlot<cfloat> WaveCache::get_cache_impl<cfloat>(const std::string&, double,
                                                             NameMap<cfloat>&);
template FeatureMapPtr<float> WaveCache::get_cache_impl<float>(const std::string&, NameMap<float>&);
template FeatureMapPtr<cfloat> WaveCache::get_cache_impl<cfloat>(const std::string&,
                                                                 NameMap<cfloat>&);

}  // namespace ondulix
