// Turning times and shape parameters into integer counts of quanta.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace ondulix {

inline constexpr double kTimeQuantum = 1e-5;   // times, widths, frequencies
inline constexpr double kAngleQuantum = 1e-8;  // DRAG coefficient, angles

// The most samples one block or decoded wave may hold (2^31, 8 GiB of
// float32). Larger requests are refused with a clear error instead of an
// allocation that would take the machine down.
inline constexpr std::int64_t kMaxSamples = std::int64_t{1} << 31;

// llround(x / q) for a shape feature. Never throws: values that do not fit
// saturate (NaN gives INT64_MIN), so a constructor can always build its key.
std::int64_t quantize(double x, double q);

// Throws std::runtime_error: `what` (showing t) cannot be placed on the grid.
[[noreturn]] void throw_off_grid(double t, const char* what);

// The bit pattern of x: appended to a feature after its quantized entries so
// that a cached block is reused only for the very parameter the model used.
inline std::int64_t exact(double x) { return std::bit_cast<std::int64_t>(x); }

// llround(t / 1e-5) for a time that must be placed on the sample grid.
// Throws std::runtime_error naming `what` when t is not finite or its count
// of quanta does not fit in a signed 64-bit integer.
std::int64_t quantize_time(double t, const char* what);

// A sample count computed in double: checked to be finite and at most
// kMaxSamples before it becomes an integer; negative counts are returned as is.
std::int64_t checked_count(double n, const char* what);

}  // namespace ondulix
