#include "flat.h"

#include <algorithm>
#include <cmath>

#include "../core/quantize.h"

namespace ondulix {

namespace {

// erf(u * scale) of an edge smoothed by a kernel of width w: 2 sqrt(ln 2)
// turns a full width at half maximum into the error function's scale.
constexpr double kEdgeScale = 1.6651092223153954;

// 1 on [0, tlen), 0 elsewhere.
bool in_window(double x, double tlen) { return x >= 0 && x < tlen; }

// The samples on the edges of the window [0, tlen) since the start, which
// lies `offset` after sample 0. A sample just outside an edge by rounding is
// on it: the rounding of i * dt, of the offset and of the decimal times the
// caller wrote, a few ulps of the largest magnitude involved, plus `slack`.
// A sample just inside the start keeps its x, so that a rising ramp keeps
// its tiny value there; one just past the end is outside either way.
EdgeSamples window_edges(double offset, double tlen, std::size_t count, double dt, double slack) {
  EdgeSamples on;
  const auto x_of = [&](std::int64_t i) { return static_cast<double>(i) * dt - offset; };
  const auto tol_of = [&](std::int64_t i) {
    return edge_tolerance(static_cast<double>(i) * dt + std::fabs(offset) + tlen, slack);
  };
  const std::int64_t s = nearest_sample(offset, count, dt);
  if (s != EdgeSamples::kNone && x_of(s) <= 0 && x_of(s) >= -tol_of(s)) on.start = s;
  const std::int64_t e = nearest_sample(offset + tlen, count, dt);
  if (e != EdgeSamples::kNone && x_of(e) > 0 && std::fabs(x_of(e) - tlen) <= tol_of(e)) {
    on.end = e;
  }
  return on;
}

// x = i * dt - offset since the start, or the edge a sample lies on.
double window_time(std::size_t i, double dt, double offset, double tlen, const EdgeSamples& on) {
  const auto k = static_cast<std::int64_t>(i);
  if (k == on.start) return 0.0;
  if (k == on.end) return tlen;
  return static_cast<double>(i) * dt - offset;
}

// The first i of [lo, hi) where `holds(i)` does, for a test that, once it
// holds, holds for every later i; hi if none.
template <class Holds>
std::size_t first_holding(std::size_t lo, std::size_t hi, const Holds& holds) {
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (holds(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// out[i - first] = value(i) for the samples on the edges that lie in
// [first, first + count): the rest of a block written as fills.
template <class T, class Value>
void write_edges(T* out, std::size_t first, std::size_t count, const EdgeSamples& on,
                 const Value& value) {
  for (const std::int64_t k : {on.start, on.end}) {
    if (k >= 0 && static_cast<std::size_t>(k) >= first &&
        static_cast<std::size_t>(k) < first + count) {
      out[static_cast<std::size_t>(k) - first] = value(static_cast<std::size_t>(k));
    }
  }
}

template <class T>
void rect_block(T* out, double offset, double tlen, std::size_t first, std::size_t count, double dt,
                const EdgeSamples& on) {
  // The time since the start only grows with i (off the edges), so the
  // samples inside the window are one stretch of ones: found by the same
  // comparisons as sample by sample, and filled.
  const auto x_of = [&](std::size_t i) { return static_cast<double>(i) * dt - offset; };
  const std::size_t end = first + count;
  const std::size_t a = first_holding(first, end, [&](std::size_t i) { return x_of(i) >= 0; });
  const std::size_t b = first_holding(a, end, [&](std::size_t i) { return !(x_of(i) < tlen); });
  std::fill(out, out + (a - first), T(0.0f));
  std::fill(out + (a - first), out + (b - first), T(1.0f));
  std::fill(out + (b - first), out + count, T(0.0f));
  write_edges(out, first, count, on, [&](std::size_t i) {
    return T(in_window(window_time(i, dt, offset, tlen, on), tlen) ? 1.0f : 0.0f);
  });
}

template <class T>
void triangle_block(T* out, double offset, double tlen, bool fall, std::size_t first,
                    std::size_t count, double dt, const EdgeSamples& on) {
  for (std::size_t i = first; i < first + count; ++i) {
    const double x = window_time(i, dt, offset, tlen, on);
    // Outside the window the sample is 0 without looking at the ramp: with
    // tlen 0 the window is empty and the ramp would be 0 / 0 or infinite.
    if (!in_window(x, tlen)) continue;
    const double r = fall ? 1 - x / tlen : x / tlen;
    out[i - first] = T(static_cast<float>(r));
  }
}

// One smoothed edge at distance u from the sample. A zero width gives an
// infinite scale; exactly at such a sharp edge the step takes its middle
// value erf(0) = 0 rather than the NaN of 0 * inf.
double edge_erf(double u, double scale) { return u == 0.0 ? 0.0 : std::erf(u * scale); }

// The flat part's edges lie a = 3 w_left + offset and b = a + tlen after
// sample 0. The model's own rule puts a sample on one only where its time
// is exactly that edge's; with slack, one within the absolute rounding too.
EdgeSamples flattop_edges(const Flattop& f, double offset, std::size_t count, double dt,
                          double slack) {
  EdgeSamples on;
  const double a = 3.0 * f.w_left + offset;
  const double b = f.tlen + a;
  const auto on_edge = [&](double at) {
    const std::int64_t i = nearest_sample(at, count, dt);
    if (i == EdgeSamples::kNone) return i;
    const double tau = static_cast<double>(i) * dt;
    const double tol = slack == 0.0 ? 0.0 : edge_tolerance(tau + std::fabs(b), slack);
    return std::fabs(tau - at) <= tol ? i : EdgeSamples::kNone;
  };
  on.start = on_edge(a);
  on.end = on_edge(b);
  if (on.end == on.start) on.end = EdgeSamples::kNone;
  return on;
}

// An edge's error function is 1 (or -1) in double precision, and so the top
// 1 in single precision, where its argument is at least this far out.
constexpr double kSaturated = 6.0;

template <class T>
void flattop_block(T* out, const Flattop& f, double offset, std::size_t first, std::size_t count,
                   double dt, const EdgeSamples& on) {
  const double a = 3.0 * f.w_left + offset;
  const double b = f.tlen + a;
  const auto value = [&](std::size_t i) {
    const auto k = static_cast<std::int64_t>(i);
    const double tau = k == on.start ? a : k == on.end ? b : static_cast<double>(i) * dt;
    const double v =
        (edge_erf(b - tau, f.edge_scale_right) - edge_erf(a - tau, f.edge_scale_left)) * 0.5;
    return T(static_cast<float>(v));
  };
  // Both edges saturate over one stretch of the top (their arguments only
  // move one way with i), where every sample is exactly 1: filled.
  const std::size_t end = first + count;
  const auto tau_of = [&](std::size_t i) { return static_cast<double>(i) * dt; };
  const std::size_t lo = first_holding(
      first, end, [&](std::size_t i) { return (tau_of(i) - a) * f.edge_scale_left >= kSaturated; });
  const std::size_t hi = first_holding(lo, end, [&](std::size_t i) {
    return !((b - tau_of(i)) * f.edge_scale_right >= kSaturated);
  });
  for (std::size_t i = first; i < lo; ++i) out[i - first] = value(i);
  std::fill(out + (lo - first), out + (hi - first), T(1.0f));
  for (std::size_t i = hi; i < end; ++i) out[i - first] = value(i);
  write_edges(out, first, count, on, value);
}

}  // namespace

// ---- Triangle ----

Triangle::Triangle(double t0_, double tlen_, float amp_, bool fall_)
    : Leaf(t0_, t0_ + tlen_, amp_,
           EnvFeature{quantize(tlen_, kTimeQuantum), fall_ ? 1 : 0, exact(tlen_)}),
      t0(t0_),
      tlen(tlen_),
      fall(fall_) {
  check_fields();
}

EdgeSamples Triangle::edge_samples(double offset, std::size_t count, double dt,
                                   double slack) const {
  return window_edges(offset, tlen, count, dt, slack);
}

template <class T>
void Triangle::samples(T* out, double offset, std::size_t first, std::size_t count, double dt,
                       const EdgeSamples& on) const {
  triangle_block<T>(out, offset, tlen, fall, first, count, dt, on);
}

// ---- Rect ----

Rect::Rect(double t0_, double tlen_, float amp_)
    : Leaf(t0_, t0_ + tlen_, amp_, EnvFeature{quantize(tlen_, kTimeQuantum), exact(tlen_)}),
      t0(t0_),
      tlen(tlen_) {
  check_fields();
}

EdgeSamples Rect::edge_samples(double offset, std::size_t count, double dt, double slack) const {
  return window_edges(offset, tlen, count, dt, slack);
}

template <class T>
void Rect::samples(T* out, double offset, std::size_t first, std::size_t count, double dt,
                   const EdgeSamples& on) const {
  rect_block<T>(out, offset, tlen, first, count, dt, on);
}

// ---- Flattop ----

Flattop::Flattop(double t0_, double tlen_, double w_left_, double w_right_, float amp_)
    : Leaf(
          t0_ - 3.0 * w_left_, (t0_ + tlen_) + 3.0 * w_right_, amp_,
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

EdgeSamples Flattop::edge_samples(double offset, std::size_t count, double dt, double slack) const {
  return flattop_edges(*this, offset, count, dt, slack);
}

template <class T>
void Flattop::samples(T* out, double offset, std::size_t first, std::size_t count, double dt,
                      const EdgeSamples& on) const {
  flattop_block<T>(out, *this, offset, first, count, dt, on);
}

template class Leaf<Triangle, EnvType::Triangle>;
template class Leaf<Rect, EnvType::Rect>;
template class Leaf<Flattop, EnvType::Flattop>;

}  // namespace ondulix
