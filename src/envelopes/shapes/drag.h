// Complex DRAG pulses: [P(t) + i coef dP/dt] exp(i (-2 pi df t + phase)).
// The cached block holds the pulse times the carrier's part that depends on
// the time since the block's first sample; the part fixed by the block's
// absolute position and the phase is applied to the lazy wave's scale.
#pragma once

#include "../core/leaf.h"
#include "../core/math.h"

namespace ondulix {

// The quantized entries first, then the exact values the model computes with.
EnvFeature drag_feature(double w, double coef, double df);
// Throws std::invalid_argument naming `owner` when the derivative term,
// whose largest size is |coef| times `slope` / w, overflows single precision.
void check_drag_slope(const char* owner, double w, double coef, double slope);
// What both pulses share: the parameters, their field list, the span of
// `reach` widths on each side of t0, and the carrier applied to the samples.
template <class D, EnvType Kind>
class DragPulse : public Leaf<D, Kind> {
 public:
  static constexpr auto fields() {
    return std::tuple{finite("t0", &D::t0),      non_negative("w", &D::w),
                      amplitude("amp", &D::amp), finite("coef", &D::coef),
                      finite("df", &D::df),      finite("phase", &D::phase)};
  }

  // The carrier's absolute part, tied to the block's grid start, so a
  // shifted pulse sees the carrier of its new position.
  bool phase_at(double grid_start, double& angle) const override {
    angle = carrier_angle(df, grid_start) + phase;
    return true;
  }

  const double t0, w, coef, df, phase;

 protected:
  DragPulse(double t0_, double w_, float amp, double coef_, double df_, double phase_, double reach)
      : Leaf<D, Kind>(t0_ - reach * w_, t0_ + reach * w_, amp, drag_feature(w_, coef_, df_)),
        t0(t0_),
        w(w_),
        coef(coef_),
        df(df_),
        phase(phase_) {}

  // Called by the pulse's constructor once it is built; `slope` is the
  // steepest |dP/dt| of its unit pulse times w. The carrier turns over the
  // pulse's own times, from the block's start and at its absolute position.
  void check_parameters(double slope) const {
    this->check_fields();
    check_drag_slope(this->kName, w, coef, slope);
    require_phase_precision(df, phase_reach(this->t_start, this->t_end), this->kName, "df");
  }
};

// P is a Gaussian of center t0 and full width at half maximum w.
class GaussianDRAG final : public DragPulse<GaussianDRAG, EnvType::GaussianDRAG> {
 public:
  static constexpr const char* kClassDoc = "Gaussian envelope shaped with DRAG.";
  static constexpr const char* kInitDoc = R"doc(Parameters:
t0 is the center of Gaussian, w is the width at half maximum, and amp is the amplitude.
Mathmatical formula: [Gaussin(t0, w, amp) + i * coef * GaussinDeriv(t0, w, amp)] * exp(i * (-2* pi * df * t + phase)))doc";
  GaussianDRAG(double t0, double w, float amp, double coef, double df, double phase);
  void complex_samples(cfloat* out, double offset, std::size_t first, std::size_t count, double dt,
                       const EdgeSamples& edges) const override;

  const double sigma;  // w / (2 sqrt(2 ln 2))
};
extern template class Leaf<GaussianDRAG, EnvType::GaussianDRAG>;

// P is a raised cosine of full width w around t0, 0 outside (t0 - w/2, t0 + w/2).
class CosineDRAG final : public DragPulse<CosineDRAG, EnvType::CosineDRAG> {
 public:
  static constexpr const char* kClassDoc = "Cosine envelope shaped with DRAG.";
  static constexpr const char* kInitDoc = R"doc(Parameters:
t0 is the center of Cosine, w is the width of Cosine, and amp is the amplitude.
Mathmatical formula: [Cosine(t0, w, amp) + i * coef * CosineDeriv(t0, w, amp)] * exp(i * (-2* pi * df * t + phase)))doc";
  CosineDRAG(double t0, double w, float amp, double coef, double df, double phase);
  // The ends of its window, where it is 0.
  EdgeSamples edge_samples(double offset, std::size_t count, double dt,
                           double slack) const override;
  void complex_samples(cfloat* out, double offset, std::size_t first, std::size_t count, double dt,
                       const EdgeSamples& on) const override;
};
extern template class Leaf<CosineDRAG, EnvType::CosineDRAG>;

}  // namespace ondulix
