// Rounding a double to the nearest integer, halves to even, as DAC codes are made.
#pragma once

namespace ondulix {

// Adding 1.5 * 2^52 to a double of magnitude below 2^51 leaves an integer,
// rounded to nearest with ties to even; subtracting it gives that integer
// back exactly. Plain additions, so the loop vectorises on any x86-64.
inline constexpr double kRounder = 6755399441055744.0;

// v rounded to the nearest integer, ties to even, for |v| below 2^51.
inline double round_half_even(double v) { return (v + kRounder) - kRounder; }

}  // namespace ondulix
