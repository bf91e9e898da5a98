// The caller-owned store of unit-amplitude leaf blocks, keyed by cache name,
// sub-sample grid offset and EnvFeature. Real and complex blocks never mix.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "env_feature.h"
#include "types.h"

namespace ondulix {

template <class T>
using FeatureMap = std::unordered_map<EnvFeature, WavePtr<T>, EnvFeature::Hash>;
template <class T>
using FeatureMapPtr = std::shared_ptr<FeatureMap<T>>;
template <class T>
using OffsetMap = std::unordered_map<std::int64_t, FeatureMapPtr<T>>;
template <class T>
using NameMap = std::unordered_map<std::string, OffsetMap<T>>;

// Where a leaf's block lies on the grid and which feature map holds it.
template <class T>
struct CacheSlot {
  double offset;      // from sample 0 of the block to the leaf's start
  double grid_start;  // time of sample 0, a whole number of grid steps
  FeatureMapPtr<T> map;
};

// Where a start time falls on the grid.
struct GridPlace {
  std::int64_t remainder;  // quanta from the grid point, the offset key
  double offset;           // remainder quanta as a time
  double grid_start;       // step times the resolution
  std::int64_t step;       // the grid point, counted from time 0 toward the start
};

// The block last handed out by one of the caches, with its full key.
template <class T>
struct LastBlock {
  std::string name;
  std::int64_t remainder = 0;
  EnvFeature feature;
  WavePtr<T> block;
};

class WaveCache final {
 public:
  // Throws std::invalid_argument for a resolution that is not finite, not
  // positive, or smaller than one time quantum.
  explicit WaveCache(double resolution);

  double resolution() const { return resolution_; }
  std::int64_t resolution_quanta() const { return resolution_quanta_; }
  // Whether the resolution is resolution_quanta() time quanta, up to the
  // rounding of its decimal form.
  bool whole_quanta() const { return whole_quanta_; }
  std::string to_string() const;

  // Places `start` on the grid and returns its slot, creating the name and
  // offset entries on first use.
  template <class T>
  CacheSlot<T> get_cache_impl(const std::string& name, double start, NameMap<T>& cache);
  // The feature map stored under offset 0 of `name`.
  template <class T>
  FeatureMapPtr<T> get_cache_impl(const std::string& name, NameMap<T>& cache);

  // The grid point at or before `start` (toward time 0) and the start's
  // distance from it in whole quanta. Throws std::runtime_error naming `what`
  // for a time that cannot be placed on the grid.
  GridPlace place(double start, const char* what = "A start time") const;

  // A pulse repeated at many times asks for one block again and again: the
  // last block found is kept so that such a request costs no hash lookups.
  template <class T>
  LastBlock<T>& last_block() {
    if constexpr (std::is_same_v<T, float>) {
      return last_real_;
    } else {
      return last_complex_;
    }
  }

  // real_cache for float, complex_cache for complex<float>.
  template <class T>
  NameMap<T>& cache_for() {
    if constexpr (std::is_same_v<T, float>) {
      return real_cache;
    } else {
      return complex_cache;
    }
  }

  NameMap<float> real_cache;
  NameMap<cfloat> complex_cache;

 private:
  double resolution_;
  std::int64_t resolution_quanta_;
  double quanta_per_step_;  // resolution / 1e-5, not rounded
  bool whole_quanta_;
  LastBlock<float> last_real_;
  LastBlock<cfloat> last_complex_;
};

}  // namespace ondulix
