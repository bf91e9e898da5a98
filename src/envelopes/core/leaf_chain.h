// What lies between a sum's child and the leaf below it, gathered by
// placed_leaf on the way down: the delay the leaf is sampled with and the
// factors met, outermost first.
#pragma once

#include <cstddef>

#include "types.h"

namespace ondulix {

// The delays and factors met on the way down from a sum's child to its
// leaf, outermost first. Longer chains are sampled as lazy waves.
struct LeafChain {
  static constexpr std::size_t kMaxFactors = 4;
  double shift = 0.0;  // the delay the leaf is sampled with
  std::size_t factors = 0;
  bool complex[kMaxFactors] = {};
  float real[kMaxFactors] = {};
  cfloat z[kMaxFactors] = {};

  // False when the chain is full.
  bool push(float k) {
    if (factors == kMaxFactors) return false;
    complex[factors] = false;
    real[factors++] = k;
    return true;
  }
  bool push(cfloat k) {
    if (factors == kMaxFactors) return false;
    complex[factors] = true;
    z[factors++] = k;
    return true;
  }
};

}  // namespace ondulix
