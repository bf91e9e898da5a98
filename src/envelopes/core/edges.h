// The samples of a block that lie on a windowed leaf's edges. A leaf finds
// them from its own times since sample 0, within rounding; where the block is
// placed the rounding of the absolute times its parameters came from widens
// that, and the block's key then carries the samples found.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ondulix {

// A sample on an edge is computed exactly at it: on a window's start it is
// inside, on its end outside, on a Custom's last data time it is that sample.
struct EdgeSamples {
  static constexpr std::int64_t kNone = -1;
  std::int64_t start = kNone;  // the block sample on the start edge
  std::int64_t end = kNone;    // on the end edge
  bool operator==(const EdgeSamples&) const = default;
};

// How far the time of a sample may lie from an edge and still be on it: a
// few ulps of the local times `local` (sample, offset, span, summed) and of
// the absolute times `slack` (at most half a quantum: starts are placed no
// finer). A slack of 0 gives the model's own rule.
double edge_tolerance(double local, double slack);

// The block sample whose time i * dt lies nearest `at`, or kNone when that is
// not one of the block's `count` samples.
std::int64_t nearest_sample(double at, std::size_t count, double dt);

}  // namespace ondulix
