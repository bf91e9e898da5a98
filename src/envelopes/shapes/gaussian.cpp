#include "gaussian.h"

#include <cmath>

#include "../core/checks.h"
#include "../core/quantize.h"
#include "../persistence/byte_io.h"

namespace ondulix {

namespace {
constexpr double kFwhmPerSigma = 2.3548200450309493;

template <class T>
WavePtr<T> gaussian_block(double a, double sigma, std::size_t count, double dt) {
  auto out = std::make_shared<Wave<T>>(count);
  const double d = (sigma + sigma) * sigma;
  for (std::size_t i = 0; i < count; ++i) {
    const double x = static_cast<double>(i) * dt - a;
    // A zero width is the limit of a narrowing pulse: 1 at the center, 0
    // elsewhere, instead of the NaN that 0 / 0 would spread through a sum.
    const double v = d == 0.0 ? (x == 0.0 ? 1.0 : 0.0) : std::exp(-x * x / d);
    (*out)[i] = T(static_cast<float>(v));
  }
  return out;
}
}  // namespace

Gaussian::Gaussian(double t0_, double w_, float amp_)
    : Envelope(EnvType::Gaussian, "Gaussian", t0_ - 3.0 * w_, t0_ + 3.0 * w_, false, amp_,
               EnvFeature{quantize(w_, kTimeQuantum), exact(w_)}),
      t0(t0_),
      w(w_),
      sigma(w_ / kFwhmPerSigma) {
  require_finite(t0, "Gaussian", "t0");
  require_non_negative(w, "Gaussian", "w");
  require_finite_amp(amp, "Gaussian", "amp");
}

WavePtr<float> Gaussian::real_model(double offset, std::size_t count, double dt) const {
  return gaussian_block<float>(offset + 3.0 * w, sigma, count, dt);
}

WavePtr<cfloat> Gaussian::complex_model(double offset, std::size_t count, double dt) const {
  return gaussian_block<cfloat>(offset + 3.0 * w, sigma, count, dt);
}

EnvPtr Gaussian::copy() const { return std::make_shared<Gaussian>(t0, w, amp); }

void Gaussian::write_record(RecordSink& out) const {
  out.tag(EnvType::Gaussian);
  out.f64(t0);
  out.f64(w);
  out.f32(amp);
}

EnvPtr Gaussian::deserialize(std::string_view data, std::size_t& pos) {
  ByteReader in(data, pos);
  in.need(20, "a Gaussian record");
  const double t0 = in.f64("Gaussian t0");
  const double w = in.f64("Gaussian w");
  const float amp = in.f32("Gaussian amp");
  return std::make_shared<Gaussian>(t0, w, amp);
}

}  // namespace ondulix
