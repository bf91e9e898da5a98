// What the tests see of a WaveCache's keys through its public lookups: a
// marker block stored for a name and a start, and which starts find it.
#pragma once

#include <memory>
#include <string>

#include "envelopes/envelopes.h"

namespace ondulix {

struct WaveCacheProbe {
  // A feature no leaf has, so that the marker is never a real block.
  static EnvFeature marker() { return EnvFeature{-7, -7, -7}; }

  // Stores a one-sample block under (name, grid offset of `start`) and returns it.
  template <class T>
  static WavePtr<T> mark(WaveCache& wc, const std::string& name, double start) {
    return wc.lookup<T>(name, wc.place(start), marker(),
                        [](const GridPlace&) { return std::make_shared<Wave<T>>(1); });
  }
  // The same under offset 0, as blocks that do not depend on their start are.
  template <class T>
  static WavePtr<T> mark(WaveCache& wc, const std::string& name) {
    return wc.lookup<T>(name, marker(), [] { return std::make_shared<Wave<T>>(1); });
  }
  // The marker that a block of `name` starting at `start` finds, or null.
  template <class T>
  static WavePtr<T> found(WaveCache& wc, const std::string& name, double start) {
    return wc.cached<T>(name, wc.place(start), marker());
  }
};

}  // namespace ondulix
