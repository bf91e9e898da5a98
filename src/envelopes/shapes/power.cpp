#include "power.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "../core/checks.h"
#include "../core/edges.h"
#include "../core/math.h"
#include "../core/quantize.h"
#include "../core/threads.h"

namespace ondulix {

namespace {

// base^e for an integer exponent. A negative power of exactly 0 is a pole
// with no value; it is sampled as 0 (between the one-sided limits of an odd
// power) so that one grid point on it cannot turn a sum or a scale into NaN.
double int_pow(double base, std::int32_t e) {
  if (base == 0.0 && e < 0) return 0.0;
  return std::pow(base, static_cast<double>(e));
}

// base^e, where a base within `tolerance` (the rounding of the time or angle
// it comes from) of 0 whose negative power overflows single precision is the
// pole itself: the rounding put the grid point off it, not the shape.
double int_pow_near_pole(double base, std::int32_t e, double tolerance) {
  const double v = int_pow(base, e);
  if (e < 0 && std::fabs(base) <= tolerance && !(std::fabs(v) <= FLT_MAX)) return 0.0;
  return v;
}

// The window [0, tlen) since the start lies `offset` after sample 0. The
// model's own rule puts a sample on an end only where its x is exactly that
// end; with slack, one within the absolute rounding too.
EdgeSamples power_sine_cosine_edges(const PowerSineCosine& p, double offset, std::size_t count,
                                    double dt, double slack) {
  const auto on_edge = [&](double x_edge) {
    const std::int64_t i = nearest_sample(offset + x_edge, count, dt);
    if (i == EdgeSamples::kNone) return i;
    const double t = static_cast<double>(i) * dt;
    const double tol =
        slack == 0.0 ? 0.0 : edge_tolerance(t + std::fabs(offset) + std::fabs(p.tlen), slack);
    return std::fabs((t - offset) - x_edge) <= tol ? i : EdgeSamples::kNone;
  };
  EdgeSamples on{on_edge(0.0), on_edge(p.tlen)};
  if (on.end == on.start) on.end = EdgeSamples::kNone;
  return on;
}

template <class T>
void power_sine_cosine_block(T* out, const PowerSineCosine& p, double offset, std::size_t first,
                             std::size_t count, double dt, const EdgeSamples& on) {
  for (std::size_t i = first; i < first + count; ++i) {
    const auto k = static_cast<std::int64_t>(i);
    const double x = k == on.start ? 0.0
                     : k == on.end ? p.tlen
                                   : static_cast<double>(i) * dt - offset;
    const double theta = ((p.k * kPi) * x) / p.tlen + p.phase;
    // An argument beyond double range has no phase left: 0 rather than NaN.
    if (!std::isfinite(theta)) continue;
    // sin(pi) is 1.2e-16, not 0.
    const double tolerance = 4.0 * DBL_EPSILON * std::max(1.0, std::fabs(theta));
    const double v = int_pow_near_pole(std::cos(theta), p.n, tolerance) *
                     int_pow_near_pole(std::sin(theta), p.m, tolerance);
    out[i - first] = T(static_cast<float>(v));
  }
}

// The smallest |cos| (`sine` false) or |sin| over the angles [a, b]: 0 where
// the range holds a zero, else the smaller end (each is monotone between zeros).
double smallest_size(double a, double b, bool sine) {
  if (b < a) std::swap(a, b);
  const double first_zero = sine ? 0.0 : kPi * 0.5;
  const double j = std::ceil((a - first_zero) / kPi);
  if (first_zero + j * kPi <= b) return 0.0;
  return sine ? std::min(std::fabs(std::sin(a)), std::fabs(std::sin(b)))
              : std::min(std::fabs(std::cos(a)), std::fabs(std::cos(b)));
}

// A negative power of a base whose size never falls below `smallest` over
// the window overflows at its smallest. A window that holds a zero of the
// base holds a pole: how close a grid point comes to it is the grid's, so
// such a power is left to the sampling.
void require_bounded_power(double smallest, std::int32_t e, const char* param) {
  if (e >= 0 || smallest == 0.0) return;
  require_representable(static_cast<double>(e) * std::log(smallest), PowerSineCosine::kName, param,
                        e);
}

template <class T>
void gaussian_x_power_block(T* out, const GaussianXPower& g, double offset, std::size_t first,
                            std::size_t count, double dt) {
  const double a = offset + 3.0 * g.w;
  const double d = (g.sigma + g.sigma) * g.sigma;
  for (std::size_t i = first; i < first + count; ++i) {
    if ((i - first) % 65536 == 0) poll_cancel();
    const double t = static_cast<double>(i) * dt;
    const double x = t - a;
    // A zero width is the limit of a narrowing pulse, as for Gaussian.
    const double e = d == 0.0 ? (x == 0.0 ? 1.0 : 0.0) : std::exp(-x * x / d);
    double v = int_pow_near_pole(x, g.m, 4.0 * DBL_EPSILON * (t + std::fabs(a))) * e;
    // A power that overflows where the Gaussian has vanished: the Gaussian
    // wins, as it does in the limit.
    if (std::isnan(v)) v = 0.0;
    out[i - first] = T(static_cast<float>(v));
  }
}

}  // namespace

// ---- PowerSineCosine ----

PowerSineCosine::PowerSineCosine(double t0_, double tlen_, float amp_, std::int32_t m_,
                                 std::int32_t n_, double k_, double phase_)
    : Leaf(t0_, t0_ + tlen_, amp_,
           EnvFeature{quantize(tlen_, kTimeQuantum), m_, n_, quantize(k_, kAngleQuantum),
                      quantize(phase_, kAngleQuantum), exact(tlen_), exact(k_), exact(phase_)}),
      t0(t0_),
      tlen(tlen_),
      m(m_),
      n(n_),
      k(k_),
      phase(phase_) {
  check_fields();
  // theta runs over [phase, phase + k pi] across the window.
  const double a = phase;
  const double b = phase + k * kPi;
  require_bounded_power(smallest_size(a, b, false), n, "n");
  require_bounded_power(smallest_size(a, b, true), m, "m");
}

EdgeSamples PowerSineCosine::edge_samples(double offset, std::size_t count, double dt,
                                          double slack) const {
  return power_sine_cosine_edges(*this, offset, count, dt, slack);
}

template <class T>
void PowerSineCosine::samples(T* out, double offset, std::size_t first, std::size_t count,
                              double dt, const EdgeSamples& on) const {
  power_sine_cosine_block<T>(out, *this, offset, first, count, dt, on);
}

// ---- GaussianXPower ----

GaussianXPower::GaussianXPower(double t0_, double w_, float amp_, std::int32_t m_)
    : Leaf(t0_ - 3.0 * w_, t0_ + 3.0 * w_, amp_,
           EnvFeature{quantize(w_, kTimeQuantum), m_, exact(w_)}),
      t0(t0_),
      w(w_),
      sigma(w_ / kFwhmPerSigma),
      m(m_) {
  check_fields();
  // |x|^m exp(-x^2 / (2 sigma^2)) peaks at |x| = sqrt(m) sigma, or at the
  // window's edge 3 w when that lies closer.
  // A width whose sigma underflows is the zero-width spike.
  if (m > 0 && sigma > 0) {
    const double x = std::min(std::sqrt(static_cast<double>(m)) * sigma, 3.0 * w);
    const double r = x / sigma;
    const double log_peak = static_cast<double>(m) * std::log(x) - r * r * 0.5;
    require_representable(log_peak, kName, "m", m, w);
  }
}

template <class T>
void GaussianXPower::samples(T* out, double offset, std::size_t first, std::size_t count,
                             double dt) const {
  gaussian_x_power_block<T>(out, *this, offset, first, count, dt);
}

template class Leaf<PowerSineCosine, EnvType::PowerSineCosine>;
template class Leaf<GaussianXPower, EnvType::GaussianXPower>;

}  // namespace ondulix
