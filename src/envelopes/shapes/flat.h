// Real shapes on the window [t0, t0 + tlen): a sharp rectangle, a linear
// ramp, and a rectangle whose edges are smoothed by Gaussian kernels.
#pragma once

#include "../core/leaf.h"

namespace ondulix {

struct Triangle final : Leaf<Triangle, EnvType::Triangle> {
  static constexpr const char* kClassDoc = "Triangle envelope.";
  static constexpr const char* kInitDoc = R"doc(Parameters:
t0 is the start of Triangle, tlen is the duriation, amp is the amplitude and fall indicates whether the Triangle is falling or rising.)doc";
  static constexpr auto fields() {
    return std::tuple{finite("t0", &Triangle::t0), non_negative("tlen", &Triangle::tlen),
                      amplitude("amp", &Triangle::amp), field("fall", &Triangle::fall)};
  }

  // fall: the ramp falls from 1 at t0 to 0 at t0 + tlen; otherwise it rises.
  Triangle(double t0, double tlen, float amp, bool fall);
  EdgeSamples edge_samples(double, std::size_t, double, double slack) const override;
  template <class T>
  void samples(T*, double, std::size_t, std::size_t, double, const EdgeSamples& on) const;

  const double t0, tlen;
  const bool fall;
};
extern template class Leaf<Triangle, EnvType::Triangle>;

struct Rect final : Leaf<Rect, EnvType::Rect> {
  static constexpr const char* kClassDoc = "Rectangle envelope.";
  static constexpr const char* kInitDoc = R"doc(Parameters:
t0 is the start of Rectangle, tlen is the duriation, and amp is the amplitude.)doc";
  static constexpr auto fields() {
    return std::tuple{finite("t0", &Rect::t0), non_negative("tlen", &Rect::tlen),
                      amplitude("amp", &Rect::amp)};
  }

  Rect(double t0, double tlen, float amp);
  EdgeSamples edge_samples(double, std::size_t, double, double slack) const override;
  template <class T>
  void samples(T*, double, std::size_t, std::size_t, double, const EdgeSamples& on) const;

  const double t0, tlen;
};
extern template class Leaf<Rect, EnvType::Rect>;

// The flat part stays at [t0, t0 + tlen]; the span reaches three kernel
// widths (full width at half maximum) beyond each edge.
struct Flattop final : Leaf<Flattop, EnvType::Flattop> {
  static constexpr const char* kClassDoc = "Rectangular envelope convolved with Gaussian kernel.";
  static constexpr const char* kInitDoc = R"doc(Parameters:
t0 is the start of Rect, tlen is the duriation, and amp is the amplitude.
w_left(w_right) is the width of Gaussian kernel to convolve the left(right) edge of Rect.)doc";
  static constexpr auto fields() {
    return std::tuple{finite("t0", &Flattop::t0), non_negative("tlen", &Flattop::tlen),
                      non_negative("w_left", &Flattop::w_left),
                      non_negative("w_right", &Flattop::w_right), amplitude("amp", &Flattop::amp)};
  }

  Flattop(double t0, double tlen, double w_left, double w_right, float amp);
  EdgeSamples edge_samples(double, std::size_t, double, double slack) const override;
  template <class T>
  void samples(T*, double, std::size_t, std::size_t, double, const EdgeSamples& on) const;

  const double t0, tlen, w_left, w_right;
  const double edge_scale_left;   // 2 sqrt(ln 2) / w_left
  const double edge_scale_right;  // 2 sqrt(ln 2) / w_right
};
extern template class Leaf<Flattop, EnvType::Flattop>;

}  // namespace ondulix
