// What the tests read inside a WaveCache, which keeps it private: the slot of
// a name and start, and its two maps. Not for concurrent use.
#pragma once

#include <string>

#include "envelopes/envelopes.h"

namespace ondulix {

struct WaveCacheProbe {
  // Places `start` on the grid and returns its slot, creating the name and
  // offset entries on first use.
  template <class T>
  static CacheSlot<T> slot(WaveCache& wc, const std::string& name, double start) {
    return wc.get_cache_impl<T>(name, start, wc.cache_for<T>());
  }
  // The feature map stored under offset 0 of `name`.
  template <class T>
  static FeatureMapPtr<T> offset_zero(WaveCache& wc, const std::string& name) {
    return wc.get_cache_impl<T>(name, wc.cache_for<T>());
  }
  template <class T>
  static NameMap<T>& names(WaveCache& wc) {
    return wc.cache_for<T>();
  }
};

}  // namespace ondulix
