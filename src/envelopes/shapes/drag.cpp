#include "drag.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "../core/edges.h"
#include "../core/math.h"
#include "../core/quantize.h"

namespace ondulix {

namespace {

// The carrier at tau after the block's first sample.
cfloat block_carrier(double df, double tau) { return unit_phasor(carrier_angle(df, tau)); }

// 1 / (sigma sqrt(e)) times w, and pi / w times w.
// The block of a pulse centered `a` after its first sample: sample i is
// `at(i, x, c)` for the time x from the center and the carrier c at it.
template <class At>
void drag_block(cfloat* out, double a, double df, std::size_t first, std::size_t count, double dt,
                At at) {
  for (std::size_t i = first; i < first + count; ++i) {
    const double tau = static_cast<double>(i) * dt;
    const cfloat c = block_carrier(df, tau);
    out[i - first] = at(i, tau - a, c);
  }
}

constexpr double kGaussianSlope = kFwhmPerSigma * 0.6065306597126334;
constexpr double kCosineSlope = kPi;

}  // namespace

EnvFeature drag_feature(double w, double coef, double df) {
  return EnvFeature{quantize(w, kTimeQuantum),
                    quantize(coef, kAngleQuantum),
                    quantize(df, kTimeQuantum),
                    exact(w),
                    exact(coef),
                    exact(df)};
}

// The derivative term of a narrow pulse must still be a single-precision number.
void check_drag_slope(const char* owner, double w, double coef, double slope) {
  if (w > 0 && coef != 0 && !(std::fabs(coef) * (slope / w) <= FLT_MAX)) {
    char got[64];
    std::snprintf(got, sizeof got, "coef %g, w %g", coef, w);
    throw std::invalid_argument(std::string(owner) +
                                " coef must keep its derivative term finite in single precision "
                                "(got " +
                                got + ").");
  }
}

// ---- GaussianDRAG ----

GaussianDRAG::GaussianDRAG(double t0_, double w_, float amp_, double coef_, double df_,
                           double phase_)
    : DragPulse(t0_, w_, amp_, coef_, df_, phase_, 3.0), sigma(w_ / kFwhmPerSigma) {
  check_parameters(kGaussianSlope);
}

void GaussianDRAG::complex_samples(cfloat* out, double offset, std::size_t first, std::size_t count,
                                   double dt, const EdgeSamples&) const {
  const double s2 = sigma * sigma;
  drag_block(out, 3.0 * w + offset, df, first, count, dt, [&](std::size_t, double x, cfloat c) {
    double g;
    double slope;
    if (s2 == 0.0) {
      // A zero width is the limit of a narrowing pulse, as for Gaussian: 1
      // at the center, 0 elsewhere, and a derivative term of 0.
      g = x == 0.0 ? 1.0 : 0.0;
      slope = 0.0;
    } else {
      g = std::exp((x * x * -0.5) / s2);
      slope = -coef * x / s2 * g;
      // x / s2 overflows only where the pulse has vanished.
      if (std::isnan(slope)) slope = 0.0;
    }
    const cfloat d(static_cast<float>(g), static_cast<float>(slope));
    return c * d;
  });
}

// ---- CosineDRAG ----

CosineDRAG::CosineDRAG(double t0_, double w_, float amp_, double coef_, double df_, double phase_)
    : DragPulse(t0_, w_, amp_, coef_, df_, phase_, 0.5) {
  check_parameters(kCosineSlope);
}

EdgeSamples CosineDRAG::edge_samples(double offset, std::size_t count, double dt,
                                     double slack) const {
  // The window's ends lie `offset` and offset + w after sample 0. The
  // model's own rule puts a sample on one only where its x is exactly -w/2
  // or w/2; with slack, one within the absolute rounding too. A zero width
  // has no window, only its center.
  if (w == 0.0) return {};
  const double a = 0.5 * w + offset;
  const auto on_edge = [&](double at, double x_edge) {
    const std::int64_t i = nearest_sample(at, count, dt);
    if (i == EdgeSamples::kNone) return i;
    const double tau = static_cast<double>(i) * dt;
    const double tol = slack == 0.0 ? 0.0 : edge_tolerance(tau + std::fabs(a) + w, slack);
    return std::fabs((tau - a) - x_edge) <= tol ? i : EdgeSamples::kNone;
  };
  return {on_edge(offset, -0.5 * w), on_edge(offset + w, 0.5 * w)};
}

void CosineDRAG::complex_samples(cfloat* out, double offset, std::size_t first, std::size_t count,
                                 double dt, const EdgeSamples& on) const {
  drag_block(out, 0.5 * w + offset, df, first, count, dt, [&](std::size_t i, double x, cfloat c) {
    if (w == 0.0) {
      // A zero width is the limit of a narrowing pulse, as for Gaussian: the
      // raised cosine's center value 1 at the center, 0 elsewhere.
      return x == 0.0 ? (c * cfloat(1.0f, 0.0f)) * cfloat(1.0f, 0.0f) : cfloat(0.0f, 0.0f);
    }
    const double arg = x * kTwoPi / w;
    const double s = std::sin(arg);
    const double co = std::cos(arg);
    const cfloat d(static_cast<float>((co + 1) * 0.5), static_cast<float>(-coef * kPi / w * s));
    const cfloat v = c * d;
    // Open window of width w around the center: a sample on one of its
    // ends is outside.
    const auto k = static_cast<std::int64_t>(i);
    const bool inside = k != on.start && k != on.end && -0.5 * w < x && x < 0.5 * w;
    // Outside the window the sample is 0 even where a very narrow pulse's
    // argument overflowed and left v without a value.
    if (!inside && !(std::isfinite(v.real()) && std::isfinite(v.imag()))) return cfloat(0.0f, 0.0f);
    return v * cfloat(inside ? 1.0f : 0.0f, 0.0f);
  });
}

template class Leaf<GaussianDRAG, EnvType::GaussianDRAG>;
template class Leaf<CosineDRAG, EnvType::CosineDRAG>;

}  // namespace ondulix
