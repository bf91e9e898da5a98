#include "dac.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "../sampling/wave_cache.h"

namespace ondulix {

namespace {

// Adding 1.5 * 2^52 to a double of magnitude below 2^51 leaves an integer,
// rounded to nearest with ties to even; subtracting it gives that integer
// back exactly. Plain additions, so the loop vectorises on any x86-64.
constexpr double kRounder = 6755399441055744.0;

// Samples of a window decoded at a time into the scratch buffer: small
// enough to stay in the core's cache, large enough that a piece costs
// little more than its samples.
constexpr std::size_t kPiece = std::size_t{1} << 14;

struct Gain {
  double gain;  // codes per unit of sample value
  double max;   // the largest code
  double full_scale;
};

Gain gain_of(const DacScale& s) {
  return {s.max_code() / s.full_scale, s.max_code(), s.full_scale};
}

// The values of one sample: a real sample has one, a complex one two.
inline bool is_nan(float v) { return v != v; }
inline bool is_beyond(float v, double full_scale) {
  return std::fabs(static_cast<double>(v)) > full_scale;
}

// x holds n samples of `parts` floats each.
DacReport scan(const float* x, std::size_t n, std::size_t parts, double full_scale) {
  DacReport r;
  for (std::size_t k = 0; k < n; ++k) {
    bool nan = false;
    bool beyond = false;
    for (std::size_t p = 0; p < parts; ++p) {
      nan = nan || is_nan(x[k * parts + p]);
      beyond = beyond || is_beyond(x[k * parts + p], full_scale);
    }
    if (nan) {
      if (r.nan++ == 0) r.first_nan = k;
    } else if (beyond) {
      if (r.beyond++ == 0) r.first_beyond = k;
    }
  }
  return r;
}

// Converts m floats, none of them NaN.
void convert(const float* x, std::size_t m, std::int16_t* codes, const Gain& g) {
  for (std::size_t j = 0; j < m; ++j) {
    double v = static_cast<double>(x[j]) * g.gain;
    v = v < -g.max ? -g.max : (v > g.max ? g.max : v);
    v = (v + kRounder) - kRounder;
    codes[j] = static_cast<std::int16_t>(static_cast<std::int32_t>(v));
  }
}

DacReport convert_checked(const float* x, std::size_t n, std::size_t parts, std::int16_t* codes,
                          const DacScale& scale) {
  const DacReport r = scan(x, n, parts, scale.full_scale);
  if (r.written(scale)) convert(x, n * parts, codes, gain_of(scale));
  return r;
}

// The report of a piece, its indices moved to count from the window's start.
void shift_report(DacReport& r, std::size_t by) {
  if (r.first_beyond != DacReport::none) r.first_beyond += by;
  if (r.first_nan != DacReport::none) r.first_nan += by;
}

// Adds a later piece's report to the window's.
void merge_report(DacReport& into, const DacReport& piece) {
  if (into.first_beyond == DacReport::none) into.first_beyond = piece.first_beyond;
  if (into.first_nan == DacReport::none) into.first_nan = piece.first_nan;
  into.beyond += piece.beyond;
  into.nan += piece.nan;
}

template <class T>
DacReport decode_codes_as(const EnvPtr& env, WaveCache& wc, std::int64_t first_step,
                          std::size_t length, std::int16_t* codes, const DacScale& scale) {
  constexpr std::size_t parts = std::is_same_v<T, float> ? 1 : 2;
  const double res = wc.resolution();
  std::vector<T> scratch(std::min(length, kPiece));
  DacReport total;
  for (std::size_t from = 0; from < length; from += kPiece) {
    const std::size_t m = std::min(kPiece, length - from);
    // Each piece is a window of its own between two grid times; the times
    // step * resolution are placed back on exactly those grid points.
    const auto lo = first_step + static_cast<std::int64_t>(from);
    const auto hi = lo + static_cast<std::int64_t>(m);
    const PreparedDecode piece = prepare_decode(env, wc, static_cast<double>(lo) * res,
                                                static_cast<double>(hi) * res, Outside::zeros);
    if (piece.length != m) {
      throw std::runtime_error("A piece of the window decoded to " + std::to_string(piece.length) +
                               " samples, not " + std::to_string(m) + ".");
    }
    piece.write(scratch.data());
    DacReport r = convert_checked(reinterpret_cast<const float*>(scratch.data()), m, parts,
                                  codes + from * parts, scale);
    shift_report(r, from);
    merge_report(total, r);
    if (!r.written(scale)) break;
  }
  return total;
}

}  // namespace

DacScale dac_scale(double full_scale, int bits, bool saturate) {
  if (!std::isfinite(full_scale) || !(full_scale > 0.0)) {
    throw std::invalid_argument("full_scale must be a finite number above 0.");
  }
  if (bits < 2 || bits > 16) throw std::invalid_argument("bits must be from 2 to 16.");
  return {full_scale, bits, saturate};
}

DacReport to_dac(const float* x, std::size_t n, std::int16_t* codes, const DacScale& scale) {
  return convert_checked(x, n, 1, codes, scale);
}

DacReport to_dac(const cfloat* x, std::size_t n, std::int16_t* codes, const DacScale& scale) {
  // A complex sample is its real part, then its imaginary part, in memory.
  return convert_checked(reinterpret_cast<const float*>(x), n, 2, codes, scale);
}

DacReport decode_codes(const EnvPtr& env, WaveCache& wc, double start, double end,
                       std::size_t length, std::int16_t* codes, const DacScale& scale,
                       double* start_time) {
  if (window_length(start, end, wc) != length) {
    throw std::logic_error("decode_codes: length is not the window's sample count.");
  }
  const std::int64_t first = wc.place(start, "The window start").step;
  *start_time = static_cast<double>(first) * wc.resolution();
  return env->is_complex() ? decode_codes_as<cfloat>(env, wc, first, length, codes, scale)
                           : decode_codes_as<float>(env, wc, first, length, codes, scale);
}

}  // namespace ondulix
