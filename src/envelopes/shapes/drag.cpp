#include "drag.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "../core/checks.h"
#include "../core/quantize.h"
#include "../persistence/byte_io.h"

namespace ondulix {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kMinusTwoPi = -6.283185307179586;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kFwhmPerSigma = 2.3548200450309493;

// The carrier at tau after the block's first sample.
cfloat block_carrier(double df, double tau) {
  const double theta = (df * kMinusTwoPi) * tau;
  return {static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta))};
}

// The carrier's absolute part, tied to the block's grid start, so a shifted
// pulse sees the carrier of its new position.
TimedLazyArray<cfloat> turn_by_carrier(TimedLazyArray<cfloat> timed, double df, double phase) {
  const double theta = (df * kMinusTwoPi) * timed.time + phase;
  timed.wave->scale_in_place(
      cfloat(static_cast<float>(std::cos(theta)), static_cast<float>(std::sin(theta))));
  return timed;
}

void write_drag_record(RecordSink& out, EnvType type, double t0, double w, float amp, double coef,
                       double df, double phase) {
  out.tag(type);
  out.f64(t0);
  out.f64(w);
  out.f32(amp);
  out.f64(coef);
  out.f64(df);
  out.f64(phase);
}

struct DragRecord {
  double t0, w;
  float amp;
  double coef, df, phase;
};

DragRecord read_record(std::string_view data, std::size_t& pos, const char* what) {
  ByteReader in(data, pos);
  in.need(44, what);
  DragRecord r{};
  r.t0 = in.f64(what);
  r.w = in.f64(what);
  r.amp = in.f32(what);
  r.coef = in.f64(what);
  r.df = in.f64(what);
  r.phase = in.f64(what);
  return r;
}

// The quantized entries first, then the exact values the model computes with.
EnvFeature drag_feature(double w, double coef, double df) {
  return EnvFeature{quantize(w, kTimeQuantum),
                    quantize(coef, kAngleQuantum),
                    quantize(df, kTimeQuantum),
                    exact(w),
                    exact(coef),
                    exact(df)};
}

// `slope` is the steepest |dP/dt| of the unit pulse times w: the derivative
// term of a narrow pulse must still be a single-precision number.
void check_drag(const char* owner, double t0, double w, float amp, double coef, double df,
                double phase, double slope) {
  require_finite(t0, owner, "t0");
  require_non_negative(w, owner, "w");
  require_finite_amp(amp, owner, "amp");
  require_finite(coef, owner, "coef");
  require_finite(df, owner, "df");
  require_finite(phase, owner, "phase");
  if (w > 0 && coef != 0 && !(std::fabs(coef) * (slope / w) <= FLT_MAX)) {
    char got[64];
    std::snprintf(got, sizeof got, "coef %g, w %g", coef, w);
    throw std::invalid_argument(std::string(owner) +
                                " coef must keep its derivative term finite in single precision "
                                "(got " +
                                got + ").");
  }
}

// 1 / (sigma sqrt(e)) times w, and pi / w times w.
constexpr double kGaussianSlope = kFwhmPerSigma * 0.6065306597126334;
constexpr double kCosineSlope = kPi;

}  // namespace

// ---- GaussianDRAG ----

GaussianDRAG::GaussianDRAG(double t0_, double w_, float amp_, double coef_, double df_,
                           double phase_)
    : Envelope(EnvType::GaussianDRAG, "GaussianDRAG", t0_ - 3.0 * w_, t0_ + 3.0 * w_, true, amp_,
               drag_feature(w_, coef_, df_)),
      t0(t0_),
      w(w_),
      sigma(w_ / kFwhmPerSigma),
      coef(coef_),
      df(df_),
      phase(phase_) {
  check_drag("GaussianDRAG", t0, w, amp, coef, df, phase, kGaussianSlope);
}

WavePtr<cfloat> GaussianDRAG::complex_model(double offset, std::size_t count, double dt) const {
  auto out = std::make_shared<Wave<cfloat>>(count);
  const double a = 3.0 * w + offset;
  const double s2 = sigma * sigma;
  for (std::size_t i = 0; i < count; ++i) {
    const double tau = static_cast<double>(i) * dt;
    const cfloat c = block_carrier(df, tau);
    const double x = tau - a;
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
    (*out)[i] = c * d;
  }
  return out;
}

TimedLazyArray<cfloat> GaussianDRAG::complex_time_func(WaveCache& cache, double shift) const {
  return turn_by_carrier(Envelope::complex_time_func(cache, shift), df, phase);
}

EnvPtr GaussianDRAG::copy() const {
  return std::make_shared<GaussianDRAG>(t0, w, amp, coef, df, phase);
}

void GaussianDRAG::write_record(RecordSink& out) const {
  write_drag_record(out, EnvType::GaussianDRAG, t0, w, amp, coef, df, phase);
}

EnvPtr GaussianDRAG::deserialize(std::string_view data, std::size_t& pos) {
  const DragRecord r = read_record(data, pos, "a GaussianDRAG record");
  return std::make_shared<GaussianDRAG>(r.t0, r.w, r.amp, r.coef, r.df, r.phase);
}

// ---- CosineDRAG ----

CosineDRAG::CosineDRAG(double t0_, double w_, float amp_, double coef_, double df_, double phase_)
    : Envelope(EnvType::CosineDRAG, "CosineDRAG", t0_ - 0.5 * w_, t0_ + 0.5 * w_, true, amp_,
               drag_feature(w_, coef_, df_)),
      t0(t0_),
      w(w_),
      coef(coef_),
      df(df_),
      phase(phase_) {
  check_drag("CosineDRAG", t0, w, amp, coef, df, phase, kCosineSlope);
}

WavePtr<cfloat> CosineDRAG::complex_model(double offset, std::size_t count, double dt) const {
  auto out = std::make_shared<Wave<cfloat>>(count);
  const double a = 0.5 * w + offset;
  for (std::size_t i = 0; i < count; ++i) {
    const double tau = static_cast<double>(i) * dt;
    const cfloat c = block_carrier(df, tau);
    const double x = tau - a;
    if (w == 0.0) {
      // A zero width is the limit of a narrowing pulse, as for Gaussian: the
      // raised cosine's center value 1 at the center, 0 elsewhere.
      (*out)[i] = x == 0.0 ? (c * cfloat(1.0f, 0.0f)) * cfloat(1.0f, 0.0f) : cfloat(0.0f, 0.0f);
      continue;
    }
    const double arg = x * kTwoPi / w;
    const double s = std::sin(arg);
    const double co = std::cos(arg);
    const cfloat d(static_cast<float>((co + 1) * 0.5), static_cast<float>(-coef * kPi / w * s));
    const cfloat v = c * d;
    // Open window of width w around the center.
    const bool inside = -0.5 * w < x && x < 0.5 * w;
    // Outside the window the sample is 0 even where a very narrow pulse's
    // argument overflowed and left v without a value.
    if (!inside && !(std::isfinite(v.real()) && std::isfinite(v.imag()))) {
      (*out)[i] = cfloat(0.0f, 0.0f);
      continue;
    }
    (*out)[i] = v * cfloat(inside ? 1.0f : 0.0f, 0.0f);
  }
  return out;
}

TimedLazyArray<cfloat> CosineDRAG::complex_time_func(WaveCache& cache, double shift) const {
  return turn_by_carrier(Envelope::complex_time_func(cache, shift), df, phase);
}

EnvPtr CosineDRAG::copy() const {
  return std::make_shared<CosineDRAG>(t0, w, amp, coef, df, phase);
}

void CosineDRAG::write_record(RecordSink& out) const {
  write_drag_record(out, EnvType::CosineDRAG, t0, w, amp, coef, df, phase);
}

EnvPtr CosineDRAG::deserialize(std::string_view data, std::size_t& pos) {
  const DragRecord r = read_record(data, pos, "a CosineDRAG record");
  return std::make_shared<CosineDRAG>(r.t0, r.w, r.amp, r.coef, r.df, r.phase);
}

}  // namespace ondulix
