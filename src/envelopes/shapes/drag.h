// Complex DRAG pulses: [P(t) + i coef dP/dt] exp(i (-2 pi df t + phase)).
// The cached block holds the pulse times the carrier's part that depends on
// the time since the block's first sample; the part fixed by the block's
// absolute position and the phase is applied to the lazy wave's scale.
#pragma once

#include "../core/envelope.h"

namespace ondulix {

// P is a Gaussian of center t0 and full width at half maximum w.
class GaussianDRAG final : public Envelope {
 public:
  GaussianDRAG(double t0, double w, float amp, double coef, double df, double phase);

  WavePtr<cfloat> complex_model(double offset, std::size_t count, double dt) const override;
  TimedLazyArray<cfloat> complex_time_func(WaveCache& cache, double shift) const override;
  EnvPtr copy() const override;
  void write_record(RecordSink& out) const override;
  static EnvPtr deserialize(std::string_view data, std::size_t& pos);

  const double t0;
  const double w;
  const double sigma;  // w / (2 sqrt(2 ln 2))
  const double coef;
  const double df;
  const double phase;
};

// P is a raised cosine of full width w around t0, 0 outside (t0 - w/2, t0 + w/2).
class CosineDRAG final : public Envelope {
 public:
  CosineDRAG(double t0, double w, float amp, double coef, double df, double phase);

  WavePtr<cfloat> complex_model(double offset, std::size_t count, double dt) const override;
  TimedLazyArray<cfloat> complex_time_func(WaveCache& cache, double shift) const override;
  EnvPtr copy() const override;
  void write_record(RecordSink& out) const override;
  static EnvPtr deserialize(std::string_view data, std::size_t& pos);

  const double t0;
  const double w;
  const double coef;
  const double df;
  const double phase;
};

}  // namespace ondulix
