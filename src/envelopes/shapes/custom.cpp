#include "custom.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "../core/byte_io.h"
#include "../core/checks.h"
#include "../core/edges.h"
#include "../core/repr.h"
#include "../core/types.h"
#include "sha256/sha256.h"

namespace ondulix {

namespace {

constexpr std::size_t kHashChunk = 1024;  // samples encoded per update()

template <class T>
CustomDigest hash_samples(double dt, bool is_complex, const WavePtr<T>& data) {
  if (!data) throw std::runtime_error("Custom envelope data must not be null.");
  SHA256 sha;
  char header[17];
  RecordSink out(header, sizeof header);
  out.f64(dt);
  out.boolean(is_complex);
  out.u64(data->size());
  sha.update(reinterpret_cast<const std::uint8_t*>(header), sizeof header);
  const Wave<T>& samples = *data;
  if constexpr (std::endian::native == std::endian::little) {
    // The in-memory image already is the little-endian message.
    sha.update(reinterpret_cast<const std::uint8_t*>(samples.data()), sizeof(T) * samples.size());
    CustomDigest digest{};
    sha.final(digest.data());
    return digest;
  }
  // Elsewhere the samples are encoded little-endian a chunk at a time, so the
  // message is the same on any host without a second copy of all the data.
  for (std::size_t begin = 0; begin < samples.size(); begin += kHashChunk) {
    const std::size_t end = std::min(samples.size(), begin + kHashChunk);
    std::vector<char> chunk(sizeof(T) * (end - begin));
    RecordSink encoded(chunk.data(), chunk.size());
    if constexpr (std::is_same_v<T, float>) {
      encoded.f32s(samples.data() + begin, end - begin);
    } else {
      encoded.c64s(samples.data() + begin, end - begin);
    }
    sha.update(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
  }
  CustomDigest digest{};
  sha.final(digest.data());
  return digest;
}

EnvFeature digest_feature(const CustomDigest& d) {
  std::vector<std::int64_t> words(4);
  for (int w = 0; w < 4; ++w) {
    std::uint64_t v = 0;
    for (int b = 0; b < 8; ++b) v |= static_cast<std::uint64_t>(d[8 * w + b]) << (8 * b);
    words[w] = static_cast<std::int64_t>(v);
  }
  return EnvFeature(std::move(words));
}

bool finite_sample(float v) { return std::isfinite(v); }
bool finite_sample(cfloat v) { return std::isfinite(v.real()) && std::isfinite(v.imag()); }

template <class T>
void check_arguments(double start, double dt, const WavePtr<T>& data) {
  if (!data) throw std::runtime_error("Custom envelope data must not be null.");
  if (data->empty()) throw std::runtime_error("Custom envelope data must not be empty.");
  // NaN and infinity are refused too: either would make the span NaN.
  if (!(dt > 0) || !std::isfinite(dt)) {
    throw std::runtime_error("Custom envelope dt must be positive.");
  }
  require_finite(start, "Custom", "start");
  // A sample that is not a number would spread through every sum it enters.
  const Wave<T>& samples = *data;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (!finite_sample(samples[i])) {
      throw std::invalid_argument("Custom data must hold samples finite in single precision (got " +
                                  std::string(std::isnan(std::abs(samples[i])) ? "nan" : "inf") +
                                  " at index " + std::to_string(i) + ").");
    }
  }
}

// The position of sample i of the block in data intervals since `start`,
// and how far from a data time it may lie and still be on it: u carries the
// rounding of i * h, of the offset, of the division and of the decimal dt
// the caller wrote, a few ulps of the magnitudes involved, plus `slack`.
struct DataPosition {
  double u;
  double tol;
};

DataPosition data_position(std::int64_t i, double dt, double offset, double h, double last,
                           double slack) {
  const double t = static_cast<double>(i) * h;
  return {(t - offset) / dt, 4.0 * DBL_EPSILON * ((std::fabs(t) + std::fabs(offset)) / dt + last) +
                                 edge_tolerance(0.0, slack) / dt};
}

// The grid samples on the first and the last data sample's time: one just
// outside either is on it. With slack, a sample just inside the last one is
// on it too, so that it takes that sample's value, not an interpolation.
EdgeSamples data_edges(std::size_t n, double dt, double offset, std::size_t count, double h,
                       double slack) {
  EdgeSamples on;
  const double last = static_cast<double>(n - 1);
  const std::int64_t s = nearest_sample(offset, count, h);
  if (s != EdgeSamples::kNone) {
    const DataPosition p = data_position(s, dt, offset, h, last, slack);
    if (p.u <= 0 && p.u >= -p.tol) on.start = s;
  }
  const std::int64_t e = nearest_sample(offset + last * dt, count, h);
  if (e != EdgeSamples::kNone && e != on.start) {
    const DataPosition p = data_position(e, dt, offset, h, last, slack);
    const double below = slack == 0.0 ? 0.0 : p.tol;
    if (p.u >= last - below && p.u <= last + p.tol) on.end = e;
  }
  return on;
}

// Linear interpolation of the samples at grid step h, with the samples on
// the data's first and last times given; T is the result type, S the stored one.
template <class T, class S>
void interpolate(T* out, const Wave<S>& data, double dt, double offset, std::size_t first,
                 std::size_t count, double h, const EdgeSamples& on) {
  const std::size_t n = data.size();
  const double last = static_cast<double>(n - 1);
  for (std::size_t i = first; i < first + count; ++i) {
    const auto k = static_cast<std::int64_t>(i);
    const double u = k == on.start ? 0.0
                     : k == on.end ? last
                                   : (static_cast<double>(i) * h - offset) / dt;
    if (u < 0 || u > last) continue;
    const auto j = static_cast<std::size_t>(std::floor(u));
    S v;
    if (j < n - 1) {
      const double f = u - static_cast<double>(j);
      const float w0 = static_cast<float>(1 - f);
      const float w1 = static_cast<float>(f);
      if constexpr (std::is_same_v<S, float>) {
        v = w0 * data[j] + w1 * data[j + 1];
      } else {
        v = data[j] * cfloat(w0, 0.0f) + data[j + 1] * cfloat(w1, 0.0f);
      }
    } else {
      v = data[n - 1];
    }
    out[i - first] = T(v);
  }
}

}  // namespace

CustomDigest compute_custom_hash(double dt, bool is_complex, const WavePtr<float>& data) {
  return hash_samples(dt, is_complex, data);
}

CustomDigest compute_custom_hash(double dt, bool is_complex, const WavePtr<cfloat>& data) {
  return hash_samples(dt, is_complex, data);
}

// The arguments after their checks, with the digest that the base needs
// for its feature; built by one call so that the checks come first.
struct Custom::Checked {
  double dt;
  WavePtr<float> real_data;
  WavePtr<cfloat> complex_data;
  CustomDigest digest;
  std::size_t size;

  static Checked of(double start, double dt, WavePtr<float> data) {
    check_arguments(start, dt, data);
    const CustomDigest d = compute_custom_hash(dt, false, data);
    const std::size_t n = data->size();
    return {dt, std::move(data), nullptr, d, n};
  }
  static Checked of(double start, double dt, WavePtr<cfloat> data) {
    check_arguments(start, dt, data);
    const CustomDigest d = compute_custom_hash(dt, true, data);
    const std::size_t n = data->size();
    return {dt, nullptr, std::move(data), d, n};
  }
};

Custom::Custom(double start, double dt_, WavePtr<float> data)
    : Custom(start, Checked::of(start, dt_, std::move(data))) {}

Custom::Custom(double start, double dt_, WavePtr<cfloat> data)
    : Custom(start, Checked::of(start, dt_, std::move(data))) {}

Custom::Custom(double start, Checked c)
    : Envelope(EnvType::Custom, "Custom", start, static_cast<double>(c.size) * c.dt + start,
               c.complex_data != nullptr, 1.0f, digest_feature(c.digest)),
      dt(c.dt),
      real_data(std::move(c.real_data)),
      complex_data(std::move(c.complex_data)),
      digest(c.digest),
      cache_name_("Custom_" + SHA256::toHex(c.digest.data(), c.digest.size())) {}

std::size_t Custom::size() const { return complex_data ? complex_data->size() : real_data->size(); }

EdgeSamples Custom::edge_samples(double offset, std::size_t count, double h, double slack) const {
  return data_edges(size(), dt, offset, count, h, slack);
}

void Custom::real_samples(float* out, double offset, std::size_t first, std::size_t count, double h,
                          const EdgeSamples& on) const {
  if (complex_data) {
    throw std::runtime_error("Custom envelope with complex data does not support real_model.");
  }
  interpolate(out, *real_data, dt, offset, first, count, h, on);
}

void Custom::complex_samples(cfloat* out, double offset, std::size_t first, std::size_t count,
                             double h, const EdgeSamples& on) const {
  if (complex_data) return interpolate(out, *complex_data, dt, offset, first, count, h, on);
  interpolate(out, *real_data, dt, offset, first, count, h, on);
}

EnvPtr Custom::copy() const {
  if (complex_data) return std::make_shared<Custom>(t_start, dt, complex_data);
  return std::make_shared<Custom>(t_start, dt, real_data);
}

void Custom::write_record(RecordSink& out) const {
  const bool is_c = complex_data != nullptr;
  const std::size_t n = is_c ? complex_data->size() : real_data->size();
  out.tag(EnvType::Custom);
  out.f64(t_start);
  out.f64(dt);
  out.boolean(is_c);
  out.u64(n);
  if (is_c) {
    out.c64s(complex_data->data(), n);
  } else {
    out.f32s(real_data->data(), n);
  }
}

EnvPtr Custom::deserialize(std::string_view data, std::size_t& pos) {
  ByteReader in(data, pos);
  const double start = in.f64("Custom start");
  const double dt = in.f64("Custom dt");
  const bool is_c = in.boolean("Custom data kind");
  const std::uint64_t n = in.u64("Custom sample count");
  // A count the remaining bytes cannot hold is refused before any vector
  // of that size is allocated.
  const std::size_t width = is_c ? 8 : 4;
  if (n > in.remaining() / width) {
    throw std::runtime_error(
        "Serialized envelope is truncated: Custom samples run past the end of the data.");
  }
  if (is_c) {
    auto samples = std::make_shared<Wave<cfloat>>(static_cast<std::size_t>(n));
    for (auto& v : *samples) v = in.c64("Custom samples");
    return std::make_shared<Custom>(start, dt, std::move(samples));
  }
  auto samples = std::make_shared<Wave<float>>(static_cast<std::size_t>(n));
  for (auto& v : *samples) v = in.f32("Custom samples");
  return std::make_shared<Custom>(start, dt, std::move(samples));
}

void Custom::append_description(std::string& out) const {
  out += "Custom(t_start=";
  append_value(out, t_start);
  out += ", dt=";
  append_value(out, dt);
  out += complex_data ? ", data=complex64[" + std::to_string(complex_data->size()) + "])"
                      : ", data=float32[" + std::to_string(real_data->size()) + "])";
}

}  // namespace ondulix
