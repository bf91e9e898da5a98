#include "flat.h"

#include <cfloat>
#include <cmath>

#include "../core/checks.h"
#include "../core/quantize.h"
#include "../persistence/byte_io.h"

namespace ondulix {

namespace {

// erf(u * scale) of an edge smoothed by a kernel of width w: 2 sqrt(ln 2)
// turns a full width at half maximum into the error function's scale.
constexpr double kEdgeScale = 1.6651092223153954;

// 1 on [0, tlen), 0 elsewhere.
bool in_window(double x, double tlen) { return x >= 0 && x < tlen; }

// x = i * dt - offset since the start, with a grid time within rounding of
// an edge put on it, so that the edge decides as the window says: the start
// is inside, the end outside. The rounding is that of the product, of the
// offset and of the decimal times the caller wrote: a few ulps of the largest
// magnitude involved. Only a sample that would fall on the other side of an
// edge moves; every other one keeps its x.
double window_time(std::size_t i, double dt, double offset, double tlen) {
  const double t = static_cast<double>(i) * dt;
  const double x = t - offset;
  const double tol = 4.0 * DBL_EPSILON * (std::fabs(t) + std::fabs(offset) + tlen);
  if (x < 0 && x >= -tol) return 0.0;
  if (x < tlen && x >= tlen - tol && x > 0) return tlen;
  return x;
}

template <class T>
WavePtr<T> rect_block(double offset, double tlen, std::size_t count, double dt) {
  auto out = std::make_shared<Wave<T>>(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double x = window_time(i, dt, offset, tlen);
    (*out)[i] = T(in_window(x, tlen) ? 1.0f : 0.0f);
  }
  return out;
}

template <class T>
WavePtr<T> triangle_block(double offset, double tlen, bool fall, std::size_t count, double dt) {
  auto out = std::make_shared<Wave<T>>(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double x = window_time(i, dt, offset, tlen);
    // Outside the window the sample is 0 without looking at the ramp: with
    // tlen 0 the window is empty and the ramp would be 0 / 0 or infinite.
    if (!in_window(x, tlen)) continue;
    const double r = fall ? 1 - x / tlen : x / tlen;
    (*out)[i] = T(static_cast<float>(r));
  }
  return out;
}

// One smoothed edge at distance u from the sample. A zero width gives an
// infinite scale; exactly at such a sharp edge the step takes its middle
// value erf(0) = 0 rather than the NaN of 0 * inf.
double edge_erf(double u, double scale) { return u == 0.0 ? 0.0 : std::erf(u * scale); }

template <class T>
WavePtr<T> flattop_block(const Flattop& f, double offset, std::size_t count, double dt) {
  auto out = std::make_shared<Wave<T>>(count);
  const double a = 3.0 * f.w_left + offset;
  const double b = f.tlen + a;
  for (std::size_t i = 0; i < count; ++i) {
    const double tau = static_cast<double>(i) * dt;
    const double v =
        (edge_erf(b - tau, f.edge_scale_right) - edge_erf(a - tau, f.edge_scale_left)) * 0.5;
    (*out)[i] = T(static_cast<float>(v));
  }
  return out;
}

}  // namespace

// ---- Triangle ----

Triangle::Triangle(double t0_, double tlen_, float amp_, bool fall_)
    : Envelope(EnvType::Triangle, "Triangle", t0_, t0_ + tlen_, false, amp_,
               EnvFeature{quantize(tlen_, kTimeQuantum), fall_ ? 1 : 0, exact(tlen_)}),
      t0(t0_),
      tlen(tlen_),
      fall(fall_) {
  require_finite(t0, "Triangle", "t0");
  require_non_negative(tlen, "Triangle", "tlen");
  require_finite_amp(amp, "Triangle", "amp");
}

WavePtr<float> Triangle::real_model(double offset, std::size_t count, double dt) const {
  return triangle_block<float>(offset, tlen, fall, count, dt);
}

WavePtr<cfloat> Triangle::complex_model(double offset, std::size_t count, double dt) const {
  return triangle_block<cfloat>(offset, tlen, fall, count, dt);
}

EnvPtr Triangle::copy() const { return std::make_shared<Triangle>(t0, tlen, amp, fall); }

void Triangle::write_record(RecordSink& out) const {
  out.tag(EnvType::Triangle);
  out.f64(t0);
  out.f64(tlen);
  out.f32(amp);
  out.boolean(fall);
}

EnvPtr Triangle::deserialize(std::string_view data, std::size_t& pos) {
  ByteReader in(data, pos);
  in.need(21, "a Triangle record");
  const double t0 = in.f64("Triangle t0");
  const double tlen = in.f64("Triangle tlen");
  const float amp = in.f32("Triangle amp");
  const bool fall = in.boolean("Triangle fall");
  return std::make_shared<Triangle>(t0, tlen, amp, fall);
}

// ---- Rect ----

Rect::Rect(double t0_, double tlen_, float amp_)
    : Envelope(EnvType::Rect, "Rect", t0_, t0_ + tlen_, false, amp_,
               EnvFeature{quantize(tlen_, kTimeQuantum), exact(tlen_)}),
      t0(t0_),
      tlen(tlen_) {
  require_finite(t0, "Rect", "t0");
  require_non_negative(tlen, "Rect", "tlen");
  require_finite_amp(amp, "Rect", "amp");
}

WavePtr<float> Rect::real_model(double offset, std::size_t count, double dt) const {
  return rect_block<float>(offset, tlen, count, dt);
}

WavePtr<cfloat> Rect::complex_model(double offset, std::size_t count, double dt) const {
  return rect_block<cfloat>(offset, tlen, count, dt);
}

EnvPtr Rect::copy() const { return std::make_shared<Rect>(t0, tlen, amp); }

void Rect::write_record(RecordSink& out) const {
  out.tag(EnvType::Rect);
  out.f64(t0);
  out.f64(tlen);
  out.f32(amp);
}

EnvPtr Rect::deserialize(std::string_view data, std::size_t& pos) {
  ByteReader in(data, pos);
  in.need(20, "a Rect record");
  const double t0 = in.f64("Rect t0");
  const double tlen = in.f64("Rect tlen");
  const float amp = in.f32("Rect amp");
  return std::make_shared<Rect>(t0, tlen, amp);
}

// ---- Flattop ----

Flattop::Flattop(double t0_, double tlen_, double w_left_, double w_right_, float amp_)
    : Envelope(
          EnvType::Flattop, "Flattop", t0_ - 3.0 * w_left_, (t0_ + tlen_) + 3.0 * w_right_, false,
          amp_,
          EnvFeature{quantize(w_left_, kTimeQuantum), quantize(w_right_, kTimeQuantum),
                     quantize(tlen_, kTimeQuantum), exact(w_left_), exact(w_right_), exact(tlen_)}),
      t0(t0_),
      tlen(tlen_),
      w_left(w_left_),
      w_right(w_right_),
      edge_scale_left(kEdgeScale / w_left_),
      edge_scale_right(kEdgeScale / w_right_) {
  require_finite(t0, "Flattop", "t0");
  require_non_negative(tlen, "Flattop", "tlen");
  require_non_negative(w_left, "Flattop", "w_left");
  require_non_negative(w_right, "Flattop", "w_right");
  require_finite_amp(amp, "Flattop", "amp");
}

WavePtr<float> Flattop::real_model(double offset, std::size_t count, double dt) const {
  return flattop_block<float>(*this, offset, count, dt);
}

WavePtr<cfloat> Flattop::complex_model(double offset, std::size_t count, double dt) const {
  return flattop_block<cfloat>(*this, offset, count, dt);
}

EnvPtr Flattop::copy() const { return std::make_shared<Flattop>(t0, tlen, w_left, w_right, amp); }

void Flattop::write_record(RecordSink& out) const {
  out.tag(EnvType::Flattop);
  out.f64(t0);
  out.f64(tlen);
  out.f64(w_left);
  out.f64(w_right);
  out.f32(amp);
}

EnvPtr Flattop::deserialize(std::string_view data, std::size_t& pos) {
  ByteReader in(data, pos);
  in.need(36, "a Flattop record");
  const double t0 = in.f64("Flattop t0");
  const double tlen = in.f64("Flattop tlen");
  const double w_left = in.f64("Flattop w_left");
  const double w_right = in.f64("Flattop w_right");
  const float amp = in.f32("Flattop amp");
  return std::make_shared<Flattop>(t0, tlen, w_left, w_right, amp);
}

}  // namespace ondulix
