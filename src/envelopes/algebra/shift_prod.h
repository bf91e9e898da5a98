// One-child composites: a delay and a constant factor. Neither touches
// samples: a shift passes a larger shift down, a product scales the lazy wave
// its child returns. A delay that is not finite, or a factor that is not
// finite in single precision, is refused with std::invalid_argument.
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

// `env` delayed by `dt`.
class EnvShift final : public AbstractEnvelope {
 public:
  // Throws std::invalid_argument for a null `env`.
  EnvShift(EnvPtr env, double dt);
  // The child is set later by set_deserialized_env_ptr.
  EnvShift(PendingChild, double dt);

  double start() const override;
  double end() const override;
  bool is_complex() const override;
  std::string to_string() const override;
  EnvPtr copy() const override;

  // Folded into one shift of the same child.
  EnvPtr operator>>(const double& t) const override;

  TimedLazyArray<float> real_time_func(WaveCache& cache, double shift) const override;
  TimedLazyArray<cfloat> complex_time_func(WaveCache& cache, double shift) const override;

  void write_record(RecordSink& out) const override;
  void set_deserialized_env_ptr(std::string_view data, std::size_t& pos,
                                std::vector<EnvPtr>& nodes) override;
  // Reads the record after its tag byte; the child stays pending. The node
  // is made in `arena` when one is given.
  static std::shared_ptr<EnvShift> deserialize(std::string_view data, std::size_t& pos,
                                               NodeArena* arena = nullptr);

  const EnvPtr& env() const { return env_; }
  const double dt;

 private:
  EnvPtr env_;
};

// `env` times the constant `amp`; T is float or cfloat.
template <class T>
class EnvProd final : public AbstractEnvelope {
 public:
  // Throws std::invalid_argument for a null `env`.
  EnvProd(EnvPtr env, T amp);
  // The child is set later by set_deserialized_env_ptr.
  EnvProd(PendingChild, T amp);

  double start() const override;
  double end() const override;
  // A real factor keeps the child's complexity; a complex one is always complex.
  bool is_complex() const override;
  std::string to_string() const override;
  EnvPtr copy() const override;

  // Factors fold into one product; a shift is pushed below the product.
  EnvPtr operator*(const float& a) const override;
  EnvPtr operator*(const cfloat& z) const override;
  EnvPtr operator>>(const double& t) const override;

  // Throws std::runtime_error for a complex factor.
  TimedLazyArray<float> real_time_func(WaveCache& cache, double shift) const override;
  TimedLazyArray<cfloat> complex_time_func(WaveCache& cache, double shift) const override;

  void write_record(RecordSink& out) const override;
  void set_deserialized_env_ptr(std::string_view data, std::size_t& pos,
                                std::vector<EnvPtr>& nodes) override;

  const EnvPtr& env() const { return env_; }
  const T amp;

 private:
  EnvPtr env_;
};

extern template class EnvProd<float>;
extern template class EnvProd<cfloat>;

// Reads an EnvProd record after its tag byte (the variant flag, then the
// factor) and makes the product it names, its child pending, in `arena`
// when one is given.
EnvPtr deserialize_prod(std::string_view data, std::size_t& pos, NodeArena* arena = nullptr);

}  // namespace ondulix
