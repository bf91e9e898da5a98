// A real Gaussian pulse: center t0, full width at half maximum w.
#pragma once

#include "../core/leaf.h"

namespace ondulix {

class Gaussian final : public Leaf<Gaussian> {
 public:
  static constexpr EnvType kType = EnvType::Gaussian;
  static constexpr const char* kName = "Gaussian";
  static constexpr auto fields() {
    return std::tuple{field("t0", &Gaussian::t0, Check::finite),
                      field("w", &Gaussian::w, Check::non_negative),
                      field("amp", &Gaussian::amp, Check::finite_amp)};
  }

  Gaussian(double t0, double w, float amp);

  WavePtr<float> real_model(double offset, std::size_t count, double dt) const override;
  WavePtr<cfloat> complex_model(double offset, std::size_t count, double dt) const override;

  const double t0;
  const double w;
  const double sigma;  // w / (2 sqrt(2 ln 2))
};

}  // namespace ondulix
