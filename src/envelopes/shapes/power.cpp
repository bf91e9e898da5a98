#include "power.h"

#include <cmath>

#include "../core/edges.h"
#include "../core/math.h"
#include "../core/quantize.h"

namespace ondulix {

namespace {

// base^e for an integer exponent. A negative power of exactly 0 is a pole
// with no value; it is sampled as 0 (between the one-sided limits of an odd
// power) so that one grid point on it cannot turn a sum or a scale into NaN.
double int_pow(double base, std::int32_t e) {
  if (base == 0.0 && e < 0) return 0.0;
  return std::pow(base, static_cast<double>(e));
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
WavePtr<T> power_sine_cosine_block(const PowerSineCosine& p, double offset, std::size_t count,
                                   double dt, const EdgeSamples& on) {
  auto out = std::make_shared<Wave<T>>(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto k = static_cast<std::int64_t>(i);
    const double x = k == on.start ? 0.0
                     : k == on.end ? p.tlen
                                   : static_cast<double>(i) * dt - offset;
    const double theta = ((p.k * kPi) * x) / p.tlen + p.phase;
    // An argument beyond double range has no phase left: 0 rather than NaN.
    if (!std::isfinite(theta)) continue;
    const double v = int_pow(std::cos(theta), p.n) * int_pow(std::sin(theta), p.m);
    (*out)[i] = T(static_cast<float>(v));
  }
  return out;
}

template <class T>
WavePtr<T> gaussian_x_power_block(const GaussianXPower& g, double offset, std::size_t count,
                                  double dt) {
  auto out = std::make_shared<Wave<T>>(count);
  const double a = offset + 3.0 * g.w;
  const double d = (g.sigma + g.sigma) * g.sigma;
  for (std::size_t i = 0; i < count; ++i) {
    const double x = static_cast<double>(i) * dt - a;
    // A zero width is the limit of a narrowing pulse, as for Gaussian.
    const double e = d == 0.0 ? (x == 0.0 ? 1.0 : 0.0) : std::exp(-x * x / d);
    double v = int_pow(x, g.m) * e;
    // A power that overflows where the Gaussian has vanished: the Gaussian
    // wins, as it does in the limit.
    if (std::isnan(v)) v = 0.0;
    (*out)[i] = T(static_cast<float>(v));
  }
  return out;
}

}  // namespace

// ---- PowerSineCosine ----

PowerSineCosine::PowerSineCosine(double t0_, double tlen_, float amp_, std::int32_t m_,
                                 std::int32_t n_, double k_, double phase_)
    : Leaf(t0_, t0_ + tlen_, false, amp_,
           EnvFeature{quantize(tlen_, kTimeQuantum), m_, n_, quantize(k_, kAngleQuantum),
                      quantize(phase_, kAngleQuantum), exact(tlen_), exact(k_), exact(phase_)}),
      t0(t0_),
      tlen(tlen_),
      m(m_),
      n(n_),
      k(k_),
      phase(phase_) {
  check_fields();
}

EdgeSamples PowerSineCosine::edge_samples(double offset, std::size_t count, double dt,
                                          double slack) const {
  return power_sine_cosine_edges(*this, offset, count, dt, slack);
}

template <class T>
WavePtr<T> PowerSineCosine::samples(double offset, std::size_t count, double dt,
                                    const EdgeSamples& on) const {
  return power_sine_cosine_block<T>(*this, offset, count, dt, on);
}

// ---- GaussianXPower ----

GaussianXPower::GaussianXPower(double t0_, double w_, float amp_, std::int32_t m_)
    : Leaf(t0_ - 3.0 * w_, t0_ + 3.0 * w_, false, amp_,
           EnvFeature{quantize(w_, kTimeQuantum), m_, exact(w_)}),
      t0(t0_),
      w(w_),
      sigma(w_ / kFwhmPerSigma),
      m(m_) {
  check_fields();
}

template <class T>
WavePtr<T> GaussianXPower::samples(double offset, std::size_t count, double dt) const {
  return gaussian_x_power_block<T>(*this, offset, count, dt);
}

template class Leaf<PowerSineCosine, EnvType::PowerSineCosine>;
template class Leaf<GaussianXPower, EnvType::GaussianXPower>;

}  // namespace ondulix
