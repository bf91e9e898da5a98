// Complex DRAG pulses: [P(t) + i coef dP/dt] exp(i (-2 pi df t + phase)).
// The cached block holds the pulse times the carrier's part that depends on
// the time since the block's first sample; the part fixed by the block's
// absolute position and the phase is applied to the lazy wave's scale.
#pragma once

#include "../core/leaf.h"

namespace ondulix {

// The parameters both pulses keep beside their amplitude.
struct DragParameters {
  const double t0, w, coef, df, phase;
};

// Their field list; the constructors also refuse a coef whose derivative
// term would overflow single precision.
template <class D>
constexpr auto drag_fields() {
  return std::tuple{finite("t0", &D::t0),     non_negative("w", &D::w), amplitude("amp", &D::amp),
                    finite("coef", &D::coef), finite("df", &D::df),     finite("phase", &D::phase)};
}

// P is a Gaussian of center t0 and full width at half maximum w.
class GaussianDRAG final : public Leaf<GaussianDRAG, EnvType::GaussianDRAG>, public DragParameters {
 public:
  static constexpr auto fields() { return drag_fields<GaussianDRAG>(); }

  GaussianDRAG(double t0, double w, float amp, double coef, double df, double phase);
  WavePtr<cfloat> complex_model(double offset, std::size_t count, double dt) const override;
  TimedLazyArray<cfloat> complex_time_func(WaveCache& cache, double shift) const override;

  const double sigma;  // w / (2 sqrt(2 ln 2))
};
extern template class Leaf<GaussianDRAG, EnvType::GaussianDRAG>;

// P is a raised cosine of full width w around t0, 0 outside (t0 - w/2, t0 + w/2).
class CosineDRAG final : public Leaf<CosineDRAG, EnvType::CosineDRAG>, public DragParameters {
 public:
  static constexpr auto fields() { return drag_fields<CosineDRAG>(); }

  CosineDRAG(double t0, double w, float amp, double coef, double df, double phase);
  WavePtr<cfloat> complex_model(double offset, std::size_t count, double dt) const override;
  TimedLazyArray<cfloat> complex_time_func(WaveCache& cache, double shift) const override;
};
extern template class Leaf<CosineDRAG, EnvType::CosineDRAG>;

}  // namespace ondulix
