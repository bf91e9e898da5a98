// A real Gaussian pulse: center t0, full width at half maximum w.
#pragma once

#include "../core/leaf.h"

namespace ondulix {

struct Gaussian final : Leaf<Gaussian, EnvType::Gaussian> {
  static constexpr const char* kClassDoc = "Gaussian envelope.";
  static constexpr const char* kInitDoc = R"doc(Parameters:
t0 is the center of Gaussian, w is the width at half maximum, and amp is the amplitude.)doc";
  static constexpr auto fields() {
    return std::tuple{finite("t0", &Gaussian::t0), non_negative("w", &Gaussian::w),
                      amplitude("amp", &Gaussian::amp)};
  }
  Gaussian(double t0, double w, float amp);
  template <class T>
  void samples(T* out, double offset, std::size_t first, std::size_t count, double dt) const;

  const double t0, w;
  const double sigma;  // w / (2 sqrt(2 ln 2))
};
extern template class Leaf<Gaussian, EnvType::Gaussian>;

}  // namespace ondulix
