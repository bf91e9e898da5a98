// A real Gaussian pulse: center t0, full width at half maximum w.
#pragma once

#include "../core/envelope.h"

namespace ondulix {

class Gaussian final : public Envelope {
 public:
  Gaussian(double t0, double w, float amp);

  WavePtr<float> real_model(double offset, std::size_t count, double dt) const override;
  WavePtr<cfloat> complex_model(double offset, std::size_t count, double dt) const override;
  EnvPtr copy() const override;
  void write_record(RecordSink& out) const override;
  // Reads the record after its tag byte and builds the leaf by its constructor.
  static EnvPtr deserialize(std::string_view data, std::size_t& pos);

  const double t0;
  const double w;
  const double sigma;  // w / (2 sqrt(2 ln 2))
};

}  // namespace ondulix
