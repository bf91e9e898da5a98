#include "wave_cache.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "quantize.h"

namespace ondulix {

WaveCache::WaveCache(double resolution)
    : resolution_(resolution), resolution_quanta_(quantize(resolution, kTimeQuantum)) {
  if (resolution <= 0) throw std::invalid_argument("WaveCache resolution must be positive.");
  if (resolution < 1e-5) throw std::invalid_argument("WaveCache resolution is too small.");
  // NaN and +inf pass both checks above but cannot carry a grid.
  if (!std::isfinite(resolution)) {
    throw std::invalid_argument("WaveCache resolution must be a finite number.");
  }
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

GridPlace WaveCache::place(double start) const {
  const std::int64_t q = quantize_time(start, "A start time");
  // Division truncates toward zero, so the remainder takes the sign of q.
  const std::int64_t k = q / resolution_quanta_;
  const std::int64_t r = q - k * resolution_quanta_;
  return {r, static_cast<double>(r) * kTimeQuantum, static_cast<double>(k) * resolution_};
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
