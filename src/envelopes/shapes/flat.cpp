#include "flat.h"

#include <cfloat>
#include <cmath>

#include "../core/quantize.h"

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
    : Leaf(t0_, t0_ + tlen_, false, amp_,
           EnvFeature{quantize(tlen_, kTimeQuantum), fall_ ? 1 : 0, exact(tlen_)}),
      t0(t0_),
      tlen(tlen_),
      fall(fall_) {
  check_fields();
}

template <class T>
WavePtr<T> Triangle::samples(double offset, std::size_t count, double dt) const {
  return triangle_block<T>(offset, tlen, fall, count, dt);
}

// ---- Rect ----

Rect::Rect(double t0_, double tlen_, float amp_)
    : Leaf(t0_, t0_ + tlen_, false, amp_, EnvFeature{quantize(tlen_, kTimeQuantum), exact(tlen_)}),
      t0(t0_),
      tlen(tlen_) {
  check_fields();
}

template <class T>
WavePtr<T> Rect::samples(double offset, std::size_t count, double dt) const {
  return rect_block<T>(offset, tlen, count, dt);
}

// ---- Flattop ----

Flattop::Flattop(double t0_, double tlen_, double w_left_, double w_right_, float amp_)
    : Leaf(
          t0_ - 3.0 * w_left_, (t0_ + tlen_) + 3.0 * w_right_, false, amp_,
          EnvFeature{quantize(w_left_, kTimeQuantum), quantize(w_right_, kTimeQuantum),
                     quantize(tlen_, kTimeQuantum), exact(w_left_), exact(w_right_), exact(tlen_)}),
      t0(t0_),
      tlen(tlen_),
      w_left(w_left_),
      w_right(w_right_),
      edge_scale_left(kEdgeScale / w_left_),
      edge_scale_right(kEdgeScale / w_right_) {
  check_fields();
}

template <class T>
WavePtr<T> Flattop::samples(double offset, std::size_t count, double dt) const {
  return flattop_block<T>(*this, offset, count, dt);
}

template class Leaf<Triangle, EnvType::Triangle>;
template class Leaf<Rect, EnvType::Rect>;
template class Leaf<Flattop, EnvType::Flattop>;

}  // namespace ondulix
