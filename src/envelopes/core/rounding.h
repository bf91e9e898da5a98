// Rounding a double to the nearest integer, halves to even, as DAC codes are
// made, and what a pass of codes reports.
#pragma once

#include <cstddef>
#include <limits>

namespace ondulix {

// Adding 1.5 * 2^52 to a double of magnitude below 2^51 leaves an integer,
// rounded to nearest with ties to even; subtracting it gives that integer
// back exactly. Plain additions, so the loop vectorises on any x86-64.
inline constexpr double kRounder = 6755399441055744.0;

// v rounded to the nearest integer, ties to even, for |v| below 2^51.
inline double round_half_even(double v) { return (v + kRounder) - kRounder; }

// Samples whose code lies beyond the end codes (either part of a complex
// sample, or of an I and Q pair) and NaN samples, with the index of the first
// of each.
struct CodeReport {
  static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  std::size_t beyond = 0;
  std::size_t first_beyond = none;
  std::size_t nan = 0;
  std::size_t first_nan = none;
};

}  // namespace ondulix
