// Real shapes built from integer powers: sin^m cos^n of a linear phase over
// a window, and a Gaussian times the m-th power of the time from its center.
// Neither is cut off at its window.
#pragma once

#include <cstdint>

#include "../core/envelope.h"

namespace ondulix {

// theta = k pi (t - t0) / tlen + phase; sample = cos(theta)^n sin(theta)^m.
class PowerSineCosine final : public Envelope {
 public:
  PowerSineCosine(double t0, double tlen, float amp, std::int32_t m, std::int32_t n, double k,
                  double phase);

  WavePtr<float> real_model(double offset, std::size_t count, double dt) const override;
  WavePtr<cfloat> complex_model(double offset, std::size_t count, double dt) const override;
  EnvPtr copy() const override;
  void write_record(RecordSink& out) const override;
  static EnvPtr deserialize(std::string_view data, std::size_t& pos);

  const double t0;
  const double tlen;
  const std::int32_t m;
  const std::int32_t n;
  const double k;
  const double phase;
};

// (t - t0)^m times a Gaussian of center t0 and full width at half maximum w.
class GaussianXPower final : public Envelope {
 public:
  GaussianXPower(double t0, double w, float amp, std::int32_t m);

  WavePtr<float> real_model(double offset, std::size_t count, double dt) const override;
  WavePtr<cfloat> complex_model(double offset, std::size_t count, double dt) const override;
  EnvPtr copy() const override;
  void write_record(RecordSink& out) const override;
  static EnvPtr deserialize(std::string_view data, std::size_t& pos);

  const double t0;
  const double w;
  const double sigma;  // w / (2 sqrt(2 ln 2))
  const std::int32_t m;
};

}  // namespace ondulix
