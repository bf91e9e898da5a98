// A rectangle on [t0, t0 + tlen] whose top carries half- and full-period
// sine and cosine ripples, convolved with one Gaussian kernel of width w.
#pragma once

#include "../core/envelope.h"

namespace ondulix {

class RippleRect final : public Envelope {
 public:
  RippleRect(double t0, double tlen, float amp, double w, double ripple0, double ripple1,
             double ripple2, double ripple3);

  WavePtr<float> real_model(double offset, std::size_t count, double dt) const override;
  WavePtr<cfloat> complex_model(double offset, std::size_t count, double dt) const override;
  EnvPtr copy() const override;
  void write_record(RecordSink& out) const override;
  static EnvPtr deserialize(std::string_view data, std::size_t& pos);

  const double t0;
  const double tlen;
  const double w;
  const double ripple0;
  const double ripple1;
  const double ripple2;
  const double ripple3;

 private:
  template <class T>
  WavePtr<T> sample_block(double offset, std::size_t count, double dt) const;
};

}  // namespace ondulix
