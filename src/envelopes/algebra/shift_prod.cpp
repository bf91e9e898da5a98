/*
 * Implements the two one-child nodes, a delay and a constant factor, from building and folding to
 * sampling and byte records. Operators return new nodes and leave the old ones unchanged. When
 * sampling, a shift adds its delay to the argument on the way down, while a product scales the
 * wave on the way back up. Reading a record makes a node whose child is pending; the child is
 * linked later, and only then can a product check its factor against the amplitudes below it.
 */
#include "shift_prod.h"

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "../core/byte_io.h"
#include "../core/checks.h"
#include "../core/envelope.h"
#include "../core/lazy_array.h"
#include "../core/leaf_chain.h"
#include "mix.h"

namespace ondulix {

// A real product's factor shares the word of the node's tag, which keeps
// the products of an aligned sum small.
static_assert(sizeof(EnvProd<float>) <= 6 * sizeof(void*));

void ShiftDelay::check() const { require_finite(dt, kName, "dt"); }

template <class T>
void ProdFactor<T>::check() const {
  require_finite_amp(amp, kName, "factor");
}

// ---- EnvShift ----

double EnvShift::start() const { return env_->start() + dt; }
double EnvShift::end() const { return env_->end() + dt; }

// Built directly, never through the operators, so nothing is folded.
EnvPtr EnvShift::copy_with(CopyMap& copies) const {
  return std::make_shared<EnvShift>(copy_child(env_, copies), dt);
}

EnvPtr EnvShift::operator>>(const double& t) const {
  return std::make_shared<EnvShift>(env_, dt + t);
}

// The grid placement happens once, in each leaf, on its start plus the
// accumulated shift; the shift node itself never rounds anything.
TimedLazyArray<float> EnvShift::real_time_func(WaveCache& cache, double shift) const {
  return env_->real_time_func(cache, shift + dt);
}

TimedLazyArray<cfloat> EnvShift::complex_time_func(WaveCache& cache, double shift) const {
  return env_->complex_time_func(cache, shift + dt);
}

const Envelope* EnvShift::placed_leaf(LeafChain& chain) const {
  // Added in the same order as the sampling methods add it, since floating-point sums depend on
  // order and the leaf's placement follows from the total.
  chain.shift = chain.shift + dt;
  return env_->placed_leaf(chain);
}

void EnvShift::write_record(RecordSink& out) const {
  out.tag(EnvType::EnvShift);
  out.f64(dt);
}

std::shared_ptr<EnvShift> EnvShift::deserialize(std::string_view data, std::size_t& pos,
                                                NodeArena* arena) {
  ByteReader in(data, pos);
  return NodeArena::make_in<EnvShift>(arena, PendingChild{}, in.f64("EnvShift dt"));
}

// ---- EnvProd<T> ----

template <class T>
bool EnvProd<T>::is_complex() const {
  if constexpr (std::is_same_v<T, float>) {
    return env_->is_complex();
  } else {
    return true;
  }
}

template <class T>
EnvPtr EnvProd<T>::copy_with(CopyMap& copies) const {
  // The same variant, whatever the child's complexity.
  return std::make_shared<EnvProd<T>>(copy_child(env_, copies), amp);
}

template <class T>
EnvPtr EnvProd<T>::operator*(const float& a) const {
  if constexpr (std::is_same_v<T, float>) {
    // The fold is done in float, so 1e30 times 1e10 becomes infinity, which the new product's
    // constructor refuses.
    return std::make_shared<EnvProd<float>>(env_, amp * a);
  } else {
    // Each part scaled on its own, not a complex product with (a, 0).
    return std::make_shared<EnvProd<cfloat>>(env_, cfloat(a * amp.real(), a * amp.imag()));
  }
}

template <class T>
EnvPtr EnvProd<T>::operator*(const cfloat& z) const {
  if constexpr (std::is_same_v<T, float>) {
    // The result is the complex variant even when z has no imaginary part; 2 times (1, -3) gives
    // (2, -6).
    return std::make_shared<EnvProd<cfloat>>(env_, cfloat(amp * z.real(), amp * z.imag()));
  } else {
    return std::make_shared<EnvProd<cfloat>>(env_, amp * z);
  }
}

template <class T>
EnvPtr EnvProd<T>::operator>>(const double& t) const {
  // The child's own operator folds the delay into a shift (or distributes it
  // over a sum), so every product stays above every shift.
  return std::make_shared<EnvProd<T>>((*env_) >> t, amp);
}

template <class T>
TimedLazyArray<float> EnvProd<T>::real_time_func(WaveCache& cache, double shift) const {
  if constexpr (std::is_same_v<T, float>) {
    auto timed = env_->real_time_func(cache, shift);
    // The child's wave already carries the factors further down, so factors apply innermost first.
    // Only the wave is scaled; its placement in time stays as the leaf set it.
    timed.wave->scale_in_place(amp);
    return timed;
  } else {
    (void)cache;
    (void)shift;
    throw std::runtime_error("COMPLEX EnvProd should not call real_time_func!");
  }
}

template <class T>
TimedLazyArray<cfloat> EnvProd<T>::complex_time_func(WaveCache& cache, double shift) const {
  // A real product also comes through here when complex samples are wanted; its float factor then
  // scales a complex wave.
  auto timed = env_->complex_time_func(cache, shift);
  timed.wave->scale_in_place(amp);
  return timed;
}

template <class T>
const Envelope* EnvProd<T>::placed_leaf(LeafChain& chain) const {
  // Factors enter the chain outermost first, the reverse of the sampling order. A refused push
  // ends the walk with null and leaves what was gathered so far in the chain.
  return chain.push(amp) ? env_->placed_leaf(chain) : nullptr;
}

void require_amplitude_fits(double factor, double below) {
  // Computed in double, so 1e30 over 1e10 is compared as 1e40. The negated test also refuses NaN,
  // which an infinite factor over a zero amplitude gives.
  if (!(factor * below <= FLT_MAX)) {
    char got[80];
    std::snprintf(got, sizeof got, "%g over an amplitude of %g", factor, below);
    throw std::invalid_argument(
        std::string("EnvProd factor must keep the amplitude finite in single precision (got ") +
        got + ").");
  }
}

template <class T>
void EnvProd<T>::check_amplitude() const {
  // Reads through env_, so the child must be linked. A complex factor counts by its magnitude:
  // (3e38, 3e38) is refused although each part fits a float.
  require_amplitude_fits(std::abs(amp), amplitude_bound(*env_));
}

template <class T>
void EnvProd<T>::set_deserialized_env_ptr(std::span<const SVIT> children,
                                          const std::vector<EnvPtr>& nodes) {
  // Linking must come first, because the check walks the child. It sees the whole path only if the
  // nodes below are linked already, as the walk stops at a pending child.
  Base::set_deserialized_env_ptr(children, nodes);
  check_amplitude();
}

double amplitude_bound(const AbstractEnvelope& env) {
  double bound = 1.0;
  const AbstractEnvelope* node = &env;
  // Multiplies sizes down the single path: a product of 2 over a shift over a product of -3 over a
  // leaf of amplitude 0.5 gives 3.
  while (node != nullptr) {
    switch (node->env_type()) {
      case EnvType::EnvShift:
        node = static_cast<const EnvShift&>(*node).env().get();
        break;
      case EnvType::EnvMix:
        node = static_cast<const EnvMix&>(*node).env().get();
        break;
      case EnvType::EnvProd:
        // Both variants report the same EnvType, so only the cast tells them apart.
        if (const auto* real = dynamic_cast<const EnvProd<float>*>(node)) {
          bound *= std::fabs(real->amp);
          node = real->env().get();
        } else {
          const auto& cplx = static_cast<const EnvProd<cfloat>&>(*node);
          bound *= std::abs(cplx.amp);
          node = cplx.env().get();
        }
        break;
      case EnvType::EnvSum:
        return bound;
      default:
        // Every other kind is a leaf.
        return bound * std::fabs(static_cast<const Envelope&>(*node).amp);
    }
  }
  return bound;
}

template <class T>
void EnvProd<T>::write_record(RecordSink& out) const {
  out.tag(EnvType::EnvProd);
  // The flag byte tells deserialize_prod how to read the factor after it, so the two must change
  // together.
  if constexpr (std::is_same_v<T, float>) {
    out.u8(0);
    out.f32(amp);
  } else {
    out.u8(1);
    out.c64(amp);
  }
}

// The template members are defined in this source file, so both variants are instantiated here for
// the other sources to link against.
template struct ProdFactor<float>;
template struct ProdFactor<cfloat>;
template class EnvProd<float>;
template class EnvProd<cfloat>;

EnvPtr deserialize_prod(std::string_view data, std::size_t& pos, NodeArena* arena) {
  ByteReader in(data, pos);
  // Zero selects the real variant and any other value the complex one. The amplitude check waits
  // until the child is linked.
  if (in.u8("EnvProd kind") != 0) {
    return NodeArena::make_in<EnvProd<cfloat>>(arena, PendingChild{}, in.c64("EnvProd amp"));
  }
  return NodeArena::make_in<EnvProd<float>>(arena, PendingChild{}, in.f32("EnvProd amp"));
}

}  // namespace ondulix
