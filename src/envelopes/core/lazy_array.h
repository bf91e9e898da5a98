// A deferred wave: `wave` times `scale` times each of `factors`, element by
// element, multiplied left to right. Cached blocks are only ever read.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "vocabulary.h"

namespace ondulix {

// The scalings of a lazy wave's scale: k * s, for complex s each part by k
// apart; s * z.
inline float scaled(float s, float k) { return k * s; }
inline cfloat scaled(cfloat s, float k) { return cfloat(k * s.real(), k * s.imag()); }
inline cfloat scaled(cfloat s, cfloat z) { return s * z; }

template <class T>
class LazyArray final : public std::enable_shared_from_this<LazyArray<T>> {
 public:
  LazyArray(T scale, WavePtr<T> wave);

  T scale;
  WavePtr<T> wave;
  std::vector<WavePtr<T>> factors;  // each as long as `wave`

  std::size_t size() const { return wave->size(); }

  // Element i: wave[i] * scale * factors[0][i] * ... in that order.
  T value(std::size_t i) const {
    T v = (*wave)[i] * scale;
    for (const auto& f : factors) v = v * (*f)[i];
    return v;
  }

  // A new vector holding every value(i); never `wave` itself.
  WavePtr<T> eval() const;

  // scale = k * scale; for complex T both parts are multiplied by k apart.
  std::shared_ptr<LazyArray> scale_by(float k);
  // scale = scale * z (complex arrays only).
  std::shared_ptr<LazyArray> scale_by(cfloat z);
  // The same two scalings without handing out a reference: the form the
  // tree walk uses, once per pulse.
  void scale_in_place(float k);
  void scale_in_place(cfloat z);
  // Element-wise product with an array of the same length (complex only);
  // throws std::runtime_error and changes nothing when the lengths differ.
  std::shared_ptr<LazyArray> operator*=(const std::shared_ptr<LazyArray>& other);
};

extern template class LazyArray<float>;
extern template class LazyArray<cfloat>;

}  // namespace ondulix
