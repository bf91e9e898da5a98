/*
 * Decides how close counts as on an edge, and which sample is closest.
 */
#include "edges.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "quantize.h"

namespace ondulix {

double edge_tolerance(double local, double slack) {
  return 4.0 * DBL_EPSILON * local + std::min(4.0 * DBL_EPSILON * slack, 0.5 * kTimeQuantum);
}

std::int64_t nearest_sample(double at, std::size_t count, double dt) {
  const double i = std::floor(at / dt + 0.5);
  // Tested before the cast, and negated so NaN gives kNone too; at = 2.5 dt rounds up to sample 3.
  if (!(i >= 0 && i < static_cast<double>(count))) return EdgeSamples::kNone;
  return static_cast<std::int64_t>(i);
}

}  // namespace ondulix
