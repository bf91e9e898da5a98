// The baseline of S16: each long leaf's formula as a plain loop over its
// samples on one thread, in double precision as the module computes it,
// rounded to single precision once per sample, into a buffer from the
// module's own allocator.
//
//   s16_loop FLATTOP GAUSSIAN RECT REPEAT
// prints "NAME SAMPLES SECONDS" (the median) for each leaf, of as many
// samples as its argument says:
//   mixed_flattop  Flattop(0, tlen, 5, 5, 0.2) times exp(i (-2 pi df t + phase))
//   gaussian       Gaussian(0, w, 1)
//   mixed_rect     Rect(0, tlen, 1) times exp(i (-2 pi df t + phase))
// on a grid of 0.5 (the Gaussian's w a sixth of its span, as the module's).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "envelopes/envelopes.h"

namespace {

using ondulix::cfloat;

constexpr double kRes = 0.5;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kDf = 0.02;
constexpr double kPhase = 0.1;

cfloat carrier(double t, double value) {
  const double theta = -kTwoPi * kDf * t + kPhase;
  return {static_cast<float>(value * std::cos(theta)), static_cast<float>(value * std::sin(theta))};
}

void mixed_flattop(cfloat* out, std::size_t n) {
  const double w = 5.0;
  const double scale = 1.6651092223153954 / w;
  const double a = 3.0 * w;
  const double b = static_cast<double>(n) * kRes - 3.0 * w;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) * kRes;
    const double v = (std::erf((b - t) * scale) - std::erf((a - t) * scale)) * 0.5 * 0.2;
    out[i] = carrier(t, v);
  }
}

void gaussian(float* out, std::size_t n) {
  const double w = static_cast<double>(n) * kRes / 6.0;
  const double sigma = w / 2.3548200450309493;
  const double d = 2.0 * sigma * sigma;
  const double center = static_cast<double>(n) * kRes * 0.5;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) * kRes - center;
    out[i] = static_cast<float>(std::exp(-x * x / d));
  }
}

void mixed_rect(cfloat* out, std::size_t n) {
  const double tlen = static_cast<double>(n - 2) * kRes;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) * kRes;
    out[i] = carrier(t, t < tlen ? 1.0 : 0.0);
  }
}

template <class T, class Fill>
double median_seconds(std::size_t n, int repeat, const Fill& fill) {
  std::vector<double> times;
  for (int r = 0; r <= repeat; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto out = ondulix::make_samples_for_overwrite<T>(n);
    fill(out.get(), n);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r > 0) times.push_back(t);  // the first run warms up
  }
  std::nth_element(times.begin(), times.begin() + repeat / 2, times.end());
  return times[repeat / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: s16_loop FLATTOP GAUSSIAN RECT REPEAT\n");
    return 2;
  }
  const auto count = [&](int k) { return static_cast<std::size_t>(std::atol(argv[k])); };
  const int repeat = std::max(1, std::atoi(argv[4]));
  std::printf("mixed_flattop %zu %.9f\n", count(1),
              median_seconds<cfloat>(count(1), repeat, mixed_flattop));
  std::printf("gaussian %zu %.9f\n", count(2), median_seconds<float>(count(2), repeat, gaussian));
  std::printf("mixed_rect %zu %.9f\n", count(3),
              median_seconds<cfloat>(count(3), repeat, mixed_rect));
  return 0;
}
