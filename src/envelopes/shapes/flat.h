// Real shapes on the window [t0, t0 + tlen): a sharp rectangle, a linear
// ramp, and a rectangle whose edges are smoothed by Gaussian kernels.
#pragma once

#include "../core/leaf.h"

namespace ondulix {

class Triangle final : public Leaf<Triangle> {
 public:
  static constexpr EnvType kType = EnvType::Triangle;
  static constexpr const char* kName = "Triangle";
  static constexpr auto fields() {
    return std::tuple{field("t0", &Triangle::t0, Check::finite),
                      field("tlen", &Triangle::tlen, Check::non_negative),
                      field("amp", &Triangle::amp, Check::finite_amp),
                      field("fall", &Triangle::fall)};
  }

  // fall: the ramp falls from 1 at t0 to 0 at t0 + tlen; otherwise it rises.
  Triangle(double t0, double tlen, float amp, bool fall);

  WavePtr<float> real_model(double offset, std::size_t count, double dt) const override;
  WavePtr<cfloat> complex_model(double offset, std::size_t count, double dt) const override;

  const double t0;
  const double tlen;
  const bool fall;
};

class Rect final : public Leaf<Rect> {
 public:
  static constexpr EnvType kType = EnvType::Rect;
  static constexpr const char* kName = "Rect";
  static constexpr auto fields() {
    return std::tuple{field("t0", &Rect::t0, Check::finite),
                      field("tlen", &Rect::tlen, Check::non_negative),
                      field("amp", &Rect::amp, Check::finite_amp)};
  }

  Rect(double t0, double tlen, float amp);

  WavePtr<float> real_model(double offset, std::size_t count, double dt) const override;
  WavePtr<cfloat> complex_model(double offset, std::size_t count, double dt) const override;

  const double t0;
  const double tlen;
};

// The flat part stays at [t0, t0 + tlen]; the span reaches three kernel
// widths (full width at half maximum) beyond each edge.
class Flattop final : public Leaf<Flattop> {
 public:
  static constexpr EnvType kType = EnvType::Flattop;
  static constexpr const char* kName = "Flattop";
  static constexpr auto fields() {
    return std::tuple{field("t0", &Flattop::t0, Check::finite),
                      field("tlen", &Flattop::tlen, Check::non_negative),
                      field("w_left", &Flattop::w_left, Check::non_negative),
                      field("w_right", &Flattop::w_right, Check::non_negative),
                      field("amp", &Flattop::amp, Check::finite_amp)};
  }

  Flattop(double t0, double tlen, double w_left, double w_right, float amp);

  WavePtr<float> real_model(double offset, std::size_t count, double dt) const override;
  WavePtr<cfloat> complex_model(double offset, std::size_t count, double dt) const override;

  const double t0;
  const double tlen;
  const double w_left;
  const double w_right;
  const double edge_scale_left;   // 2 sqrt(ln 2) / w_left
  const double edge_scale_right;  // 2 sqrt(ln 2) / w_right
};

}  // namespace ondulix
