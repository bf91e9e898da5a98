/*
 * Keeps a wave's scalings and products pending until eval multiplies them out into a fresh buffer.
 * Scaling changes `scale` alone, and a product appends the other array's wave and factors, so
 * shared samples are read but not written.
 */
#include "lazy_array.h"

#include <stdexcept>
#include <type_traits>

namespace ondulix {

template <class T>
LazyArray<T>::LazyArray(T scale_, WavePtr<T> wave_) : scale(scale_), wave(std::move(wave_)) {}

template <class T>
WavePtr<T> LazyArray<T>::eval() const {
  const std::size_t n = wave->size();
  auto out = std::make_shared<Wave<T>>(n);
  T* dst = out->data();
  const T* src = wave->data();
  if (factors.empty()) {
    // Plain scaled copy: no inner loop, so the compiler can vectorise it.
    const T s = scale;
    // Same order as value(i) without factors, so both branches round alike.
    for (std::size_t i = 0; i < n; ++i) dst[i] = src[i] * s;
  } else {
    for (std::size_t i = 0; i < n; ++i) dst[i] = value(i);
  }
  return out;
}

template <class T>
void LazyArray<T>::scale_in_place(float k) {
  scale = scaled(scale, k);
}

template <class T>
void LazyArray<T>::scale_in_place(cfloat z) {
  if constexpr (std::is_same_v<T, float>) {
    (void)z;
    // The float instantiation below compiles this body too, so the refusal comes at run time.
    throw std::logic_error("A real LazyArray cannot be scaled by a complex number.");
  } else {
    scale = scaled(scale, z);
  }
}

template <class T>
std::shared_ptr<LazyArray<T>> LazyArray<T>::scale_by(float k) {
  scale_in_place(k);
  // Needs an array already owned by a shared_ptr; otherwise this throws std::bad_weak_ptr.
  return this->shared_from_this();
}

template <class T>
std::shared_ptr<LazyArray<T>> LazyArray<T>::scale_by(cfloat z) {
  scale_in_place(z);
  return this->shared_from_this();
}

template <class T>
std::shared_ptr<LazyArray<T>> LazyArray<T>::operator*=(const std::shared_ptr<LazyArray>& other) {
  if constexpr (std::is_same_v<T, float>) {
    throw std::logic_error("Real LazyArrays are never multiplied by one another.");
  } else {
    if (wave->size() != other->wave->size()) {
      throw std::runtime_error(
          "LazyArray cannot be multiplied by other LazyArray with different sizes.");
    }
    // Copied first: `other` may be this very array.
    const auto other_wave = other->wave;
    // Inserting a vector's own range into itself is undefined. With scale 2, wave w and factors
    // [f], a *= a gives scale 4 and factors [f, w, f].
    const auto other_factors = other->factors;
    scale = scale * other->scale;
    factors.reserve(factors.size() + other_factors.size() + 1);
    factors.push_back(other_wave);
    factors.insert(factors.end(), other_factors.begin(), other_factors.end());
    return this->shared_from_this();
  }
}

template class LazyArray<float>;
template class LazyArray<cfloat>;

}  // namespace ondulix
