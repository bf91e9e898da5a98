/*
 * Rounds doubles to integer counts under two policies: quantize saturates and never throws, while
 * quantize_time and checked_count throw on non-finite or too large input. Range checks come before
 * each conversion, whose result would otherwise be unspecified or undefined.
 */
#include "quantize.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace ondulix {

namespace {
// 2^63 as a double; every double strictly inside (-2^63, 2^63) rounds to a
// representable int64.
constexpr double kInt64Bound = 9223372036854775808.0;
}  // namespace

std::int64_t quantize(double x, double q) {
  const double v = x / q;
  // NaN compares false with both bounds, so without this test it would reach llround.
  if (std::isnan(v)) return std::numeric_limits<std::int64_t>::min();
  if (v >= kInt64Bound) return std::numeric_limits<std::int64_t>::max();
  if (v <= -kInt64Bound) return std::numeric_limits<std::int64_t>::min();
  return std::llround(v);
}

void throw_off_grid(double t, const char* what) {
  char shown[32];
  std::snprintf(shown, sizeof shown, "%g", t);
  throw std::runtime_error(std::string(what) + " (" + shown +
                           ") cannot be placed on the time grid.");
}

std::int64_t quantize_time(double t, const char* what) {
  // For example, t = 0.001 gives 100 quanta.
  const double v = t / kTimeQuantum;
  if (!std::isfinite(v) || std::fabs(v) >= kInt64Bound) throw_off_grid(t, what);
  return std::llround(v);
}

std::int64_t checked_count(double n, const char* what) {
  if (!std::isfinite(n)) {
    throw std::runtime_error(std::string(what) + " is not a finite number of samples.");
  }
  if (n > static_cast<double>(kMaxSamples)) {
    throw std::runtime_error(std::string(what) + " needs more than 2^31 samples.");
  }
  // Clamping keeps the cast in range: -1e300 becomes -2^31. Otherwise the cast truncates toward
  // zero, so 2.9 gives 2.
  if (n < -static_cast<double>(kMaxSamples)) return -kMaxSamples;
  return static_cast<std::int64_t>(n);
}

}  // namespace ondulix
