// The sum of any number of envelopes: the one place where samples of
// different envelopes meet, overlap-added on the common grid into one buffer.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../core/abstract_envelope.h"
#include "../core/node_arena.h"
#include "child.h"

namespace ondulix {

class EnvSum final : public AbstractEnvelope {
 public:
  // An empty sum, filled by the operation that creates it.
  EnvSum();
  // `count` child slots, filled later by set_deserialized_env_ptr.
  EnvSum(PendingChild, std::size_t count);

  // Child order fixes the text form and the order in which samples add up.
  const std::vector<EnvPtr>& envs() const { return envs_; }
  void reserve(std::size_t count) { envs_.reserve(count); }
  // Throws std::invalid_argument for a null `env`, std::runtime_error when the
  // sum would nest deeper than kMaxNestingDepth (the sum is then unchanged).
  void append(const EnvPtr& env);
  void append(EnvPtr&& env);

  // A sum without children has no span: start(), end() and sampling throw
  // std::runtime_error. is_complex() is false and to_string() "EnvSum()".
  double start() const override;
  double end() const override;
  bool is_complex() const override;
  std::string to_string() const override;
  EnvPtr copy() const override;

  // A new flat sum; another sum contributes its children.
  EnvPtr operator+(const EnvPtr& other) const override;
  // Appends in place and returns this same sum.
  EnvPtr operator+=(const EnvPtr& other) override;
  // Distributed over the children into a new sum.
  EnvPtr operator*(const float& a) const override;
  EnvPtr operator*(const cfloat& z) const override;
  EnvPtr operator>>(const double& dt) const override;

  // Returns a lazy wave of unit scale and no factors around a new buffer of
  // the sum's own, which decoding of a root sum hands over unchanged.
  TimedLazyArray<float> real_time_func(WaveCache& cache, double shift) const override;
  TimedLazyArray<cfloat> complex_time_func(WaveCache& cache, double shift) const override;

  void write_record(RecordSink& out) const override;
  void set_deserialized_env_ptr(std::string_view data, std::size_t& pos,
                                std::vector<EnvPtr>& nodes) override;
  // Reads the child count after the tag byte; refuses a count that the
  // remaining bytes could not reference, before allocating the slots. The
  // node is made in `arena` when one is given.
  static EnvPtr deserialize(std::string_view data, std::size_t& pos, NodeArena* arena = nullptr);

 private:
  template <class T>
  TimedLazyArray<T> overlap_add(WaveCache& cache, double shift) const;
  // Raises the depth to fit `child` below; throws when that is too deep.
  void deepen_for(const EnvPtr& child);

  std::vector<EnvPtr> envs_;
};

// out[j] = src[j] * scale + out[j] for j < count, each sum in that order;
// complex products keep the infinity recovery of std::complex.
void add_scaled(float* out, const float* src, std::size_t count, float scale);
void add_scaled(cfloat* out, const cfloat* src, std::size_t count, cfloat scale);
// out[j] += (src[j] * scale) * factor[j], each product as std::complex forms
// it: the one-factor case of mixed pulses.
void add_scaled_product(cfloat* out, const cfloat* src, const cfloat* factor, std::size_t count,
                        cfloat scale);

}  // namespace ondulix
