// A leaf made from caller-given samples (float32 or complex64) with their
// own interval dt, first sample at `start`, resampled onto the cache grid by
// linear interpolation. The cache knows it by a SHA-256 digest of dt, the
// data kind and the samples, so equal data at any start shares blocks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "../core/envelope.h"

namespace ondulix {

using CustomDigest = std::array<std::uint8_t, 32>;

// SHA-256 of: dt (f64 LE), 0 or 1 for float or complex, the sample count
// (u64 LE), the samples (f32 LE each, real then imaginary for complex).
// Throws std::runtime_error for an empty reference.
CustomDigest compute_custom_hash(double dt, bool is_complex, const WavePtr<float>& data);
CustomDigest compute_custom_hash(double dt, bool is_complex, const WavePtr<cfloat>& data);

class Custom final : public Envelope {
 public:
  // Refuse, in this order, a null vector, an empty one and a dt that is not
  // a positive finite number (std::runtime_error), then a start or a sample
  // that is not finite (std::invalid_argument). The samples are shared,
  // never changed.
  Custom(double start, double dt, WavePtr<float> data);
  Custom(double start, double dt, WavePtr<cfloat> data);

  // "Custom_" and the digest in hexadecimal; the cache name.
  std::string to_string() const override { return cache_name_; }
  // The samples show as their type and count.
  void append_description(std::string& out) const override;
  // Its edges are the first and the last data sample's times.
  EdgeSamples edge_samples(double offset, std::size_t count, double h, double slack) const override;
  void real_samples(float* out, double offset, std::size_t first, std::size_t count, double h,
                    const EdgeSamples& on) const override;
  void complex_samples(cfloat* out, double offset, std::size_t first, std::size_t count, double h,
                       const EdgeSamples& on) const override;
  EnvPtr copy() const override;
  void write_record(RecordSink& out) const override;
  // Checks the sample count against the bytes left before allocating.
  static EnvPtr deserialize(std::string_view data, std::size_t& pos);

  const double dt;
  const WavePtr<float> real_data;      // empty for complex data
  const WavePtr<cfloat> complex_data;  // empty for real data
  const CustomDigest digest;

 private:
  struct Checked;
  Custom(double start, Checked checked);
  std::size_t size() const;  // data samples

  // Built once: to_string() runs on every sampling of the leaf.
  const std::string cache_name_;
};

}  // namespace ondulix
