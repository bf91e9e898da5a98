// One-child composites: a delay and a constant factor. Neither touches
// samples: a shift passes a larger shift down, a product scales the lazy wave
// its child returns. A delay that is not finite, or a factor that is not
// finite in single precision, is refused with std::invalid_argument.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "../core/abstract_envelope.h"
#include "../core/node_arena.h"
#include "../core/types.h"
#include "child.h"

namespace ondulix {

// What an EnvShift stores beside its child.
struct ShiftDelay {
  static constexpr EnvType kType = EnvType::EnvShift;
  static constexpr const char* kName = "EnvShift";
  const double dt;
  void check() const;
};

// What an EnvProd<T> stores beside its child.
template <class T>
struct ProdFactor {
  static constexpr EnvType kType = EnvType::EnvProd;
  static constexpr const char* kName = "EnvProd";
  const T amp;
  void check() const;
};

// `env` delayed by `dt`.
class EnvShift final : public OneChild<ShiftDelay> {
 public:
  EnvShift(EnvPtr env, double dt) : OneChild(std::move(env), {dt}) {}
  EnvShift(PendingChild, double dt) : OneChild(PendingChild{}, {dt}) {}

  double start() const override;
  double end() const override;
  EnvPtr copy_with(CopyMap& copies) const override;

  // Folded into one shift of the same child.
  EnvPtr operator>>(const double& t) const override;

  TimedLazyArray<float> real_time_func(WaveCache& cache, double shift) const override;
  TimedLazyArray<cfloat> complex_time_func(WaveCache& cache, double shift) const override;
  const Envelope* placed_leaf(LeafChain& chain) const override;

  void write_record(RecordSink& out) const override;
  // Reads the record after its tag byte; the child stays pending. The node
  // is made in `arena` when one is given.
  static std::shared_ptr<EnvShift> deserialize(std::string_view data, std::size_t& pos,
                                               NodeArena* arena = nullptr);
};

// `env` times the constant `amp`; T is float or cfloat.
template <class T>
class EnvProd final : public OneChild<ProdFactor<T>> {
  using Base = OneChild<ProdFactor<T>>;
  using Base::env_;

 public:
  using ProdFactor<T>::amp;

  // Also refuses a factor whose product with the amplitudes below it is not
  // finite in single precision.
  EnvProd(EnvPtr env, T amp) : Base(std::move(env), {amp}) { check_amplitude(); }
  EnvProd(PendingChild, T amp) : Base(PendingChild{}, {amp}) {}

  // A real factor keeps the child's complexity; a complex one is always complex.
  bool is_complex() const override;
  EnvPtr copy_with(CopyMap& copies) const override;

  // Factors fold into one product; a shift is pushed below the product.
  EnvPtr operator*(const float& a) const override;
  EnvPtr operator*(const cfloat& z) const override;
  EnvPtr operator>>(const double& t) const override;

  // Throws std::runtime_error for a complex factor.
  TimedLazyArray<float> real_time_func(WaveCache& cache, double shift) const override;
  TimedLazyArray<cfloat> complex_time_func(WaveCache& cache, double shift) const override;
  const Envelope* placed_leaf(LeafChain& chain) const override;

  void write_record(RecordSink& out) const override;
  // Links the child, then checks the amplitude as the constructor does.
  void set_deserialized_env_ptr(std::span<const SVIT> children,
                                const std::vector<EnvPtr>& nodes) override;

 private:
  void check_amplitude() const;
};

extern template class EnvProd<float>;
extern template class EnvProd<cfloat>;

// Throws the std::invalid_argument of a product whose factor of size
// `factor` times the amplitude `below` it is not finite in single precision.
void require_amplitude_fits(double factor, double below);

// The largest factor that sampling applies to the samples of a leaf below
// `env` through products, shifts and mixing: the factors' sizes times the
// leaf's own amplitude. Below a sum each child answers for itself (it is
// checked where it is built), so a sum counts as 1; so does a child still
// pending.
double amplitude_bound(const AbstractEnvelope& env);

// Reads an EnvProd record after its tag byte (the variant flag, then the
// factor) and makes the product it names, its child pending, in `arena`
// when one is given.
EnvPtr deserialize_prod(std::string_view data, std::size_t& pos, NodeArena* arena = nullptr);

}  // namespace ondulix
