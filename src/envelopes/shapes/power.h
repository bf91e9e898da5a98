// Real shapes built from integer powers: sin^m cos^n of a linear phase over
// a window, and a Gaussian times the m-th power of the time from its center.
// Neither is cut off at its window.
#pragma once

#include <cstdint>

#include "../core/leaf.h"

namespace ondulix {

// theta = k pi (t - t0) / tlen + phase; sample = cos(theta)^n sin(theta)^m.
struct PowerSineCosine final : Leaf<PowerSineCosine, EnvType::PowerSineCosine> {
  static constexpr const char* kClassDoc = "Envelope with sin and cos power functions.";
  static constexpr const char* kInitDoc = R"doc(Parameters:
t0 is the start, tlen is the duration, amp is the amplitude.
Mathmatical formula: (sin(k*pi*t/T+phase)^m)*(cos(k*pi*t/T+phase)^n))doc";
  // The argument k pi t / tlen has no limit for a length of 0.
  static constexpr auto fields() {
    return std::tuple{
        finite("t0", &PowerSineCosine::t0),      positive("tlen", &PowerSineCosine::tlen),
        amplitude("amp", &PowerSineCosine::amp), field("m", &PowerSineCosine::m),
        field("n", &PowerSineCosine::n),         finite("k", &PowerSineCosine::k),
        finite("phase", &PowerSineCosine::phase)};
  }

  PowerSineCosine(double t0, double tlen, float amp, std::int32_t m, std::int32_t n, double k,
                  double phase);
  // Its ends: each takes the formula's value exactly at t0 or t0 + tlen.
  EdgeSamples edge_samples(double, std::size_t, double, double slack) const override;
  template <class T>
  void samples(T*, double, std::size_t, std::size_t, double, const EdgeSamples& on) const;

  const double t0, tlen;
  const std::int32_t m, n;
  const double k, phase;
};
extern template class Leaf<PowerSineCosine, EnvType::PowerSineCosine>;

// (t - t0)^m times a Gaussian of center t0 and full width at half maximum w.
struct GaussianXPower final : Leaf<GaussianXPower, EnvType::GaussianXPower> {
  static constexpr const char* kClassDoc = "Gaussian envelope multiplied by x^m.";
  static constexpr const char* kInitDoc = R"doc(Parameters:
t0 is the center, w is the width at half maximum, amp is the amplitude.
Mathmatical formula: Gaussian(t0, w) * x^m)doc";
  static constexpr auto fields() {
    return std::tuple{finite("t0", &GaussianXPower::t0), non_negative("w", &GaussianXPower::w),
                      amplitude("amp", &GaussianXPower::amp), field("m", &GaussianXPower::m)};
  }

  GaussianXPower(double t0, double w, float amp, std::int32_t m);
  template <class T>
  void samples(T* out, double offset, std::size_t first, std::size_t count, double dt) const;

  const double t0, w;
  const double sigma;  // w / (2 sqrt(2 ln 2))
  const std::int32_t m;
};
extern template class Leaf<GaussianXPower, EnvType::GaussianXPower>;

}  // namespace ondulix
