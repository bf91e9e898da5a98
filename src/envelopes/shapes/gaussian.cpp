#include "gaussian.h"

#include <cmath>

#include "../core/math.h"
#include "../core/quantize.h"
#include "../core/threads.h"

namespace ondulix {

Gaussian::Gaussian(double t0_, double w_, float amp_)
    : Leaf(t0_ - 3.0 * w_, t0_ + 3.0 * w_, amp_, EnvFeature{quantize(w_, kTimeQuantum), exact(w_)}),
      t0(t0_),
      w(w_),
      sigma(w_ / kFwhmPerSigma) {
  check_fields();
}

template <class T>
void Gaussian::samples(T* out, double offset, std::size_t first, std::size_t count,
                       double dt) const {
  const double a = offset + 3.0 * w;
  const double d = (sigma + sigma) * sigma;
  for (std::size_t i = first; i < first + count; ++i) {
    if ((i - first) % 65536 == 0) poll_cancel();
    const double x = static_cast<double>(i) * dt - a;
    // A zero width is the limit of a narrowing pulse: 1 at the center, 0
    // elsewhere, instead of the NaN that 0 / 0 would spread through a sum.
    const double v = d == 0.0 ? (x == 0.0 ? 1.0 : 0.0) : std::exp(-x * x / d);
    out[i - first] = T(static_cast<float>(v));
  }
}

template class Leaf<Gaussian, EnvType::Gaussian>;

}  // namespace ondulix
