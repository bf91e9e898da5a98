// Real shapes on the window [t0, t0 + tlen): a sharp rectangle, a linear
// ramp, and a rectangle whose edges are smoothed by Gaussian kernels.
#pragma once

#include "../core/envelope.h"

namespace ondulix {

class Triangle final : public Envelope {
 public:
  // fall: the ramp falls from 1 at t0 to 0 at t0 + tlen; otherwise it rises.
  Triangle(double t0, double tlen, float amp, bool fall);

  WavePtr<float> real_model(double offset, std::size_t count, double dt) const override;
  WavePtr<cfloat> complex_model(double offset, std::size_t count, double dt) const override;
  EnvPtr copy() const override;
  void write_record(RecordSink& out) const override;
  static EnvPtr deserialize(std::string_view data, std::size_t& pos);

  const double t0;
  const double tlen;
  const bool fall;
};

class Rect final : public Envelope {
 public:
  Rect(double t0, double tlen, float amp);

  WavePtr<float> real_model(double offset, std::size_t count, double dt) const override;
  WavePtr<cfloat> complex_model(double offset, std::size_t count, double dt) const override;
  EnvPtr copy() const override;
  void write_record(RecordSink& out) const override;
  static EnvPtr deserialize(std::string_view data, std::size_t& pos);

  const double t0;
  const double tlen;
};

// The flat part stays at [t0, t0 + tlen]; the span reaches three kernel
// widths (full width at half maximum) beyond each edge.
class Flattop final : public Envelope {
 public:
  Flattop(double t0, double tlen, double w_left, double w_right, float amp);

  WavePtr<float> real_model(double offset, std::size_t count, double dt) const override;
  WavePtr<cfloat> complex_model(double offset, std::size_t count, double dt) const override;
  EnvPtr copy() const override;
  void write_record(RecordSink& out) const override;
  static EnvPtr deserialize(std::string_view data, std::size_t& pos);

  const double t0;
  const double tlen;
  const double w_left;
  const double w_right;
  const double edge_scale_left;   // 2 sqrt(ln 2) / w_left
  const double edge_scale_right;  // 2 sqrt(ln 2) / w_right
};

}  // namespace ondulix
