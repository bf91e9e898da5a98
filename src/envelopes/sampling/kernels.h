// The overlap-add kernels: a scaled block added into a buffer, each sample
// rounded exactly as the expression is written, in one fixed order. The
// real and complex ones run on the widest instruction set the CPU has, with
// the same samples on every one.
#pragma once

#include <cstddef>
#include <type_traits>

#include "../core/types.h"

namespace ondulix {

// Each addition below comes in two forms: into samples already in the
// buffer, and into samples not yet written (Fresh), which are zero. The
// fresh form adds the same zero without reading it, so the buffer is not
// first zero-filled and then read back: the same roundings (x + 0 turns -0
// into +0), one pass less over memory.
template <bool Fresh>
inline float old_value(const float& out) {
  if constexpr (Fresh) {
    return 0.0f;
  } else {
    return out;
  }
}

// One sample: out = v + out.
template <bool Fresh, class T>
inline void add_value(T& out, const T& v) {
  if constexpr (std::is_same_v<T, float>) {
    out = v + old_value<Fresh>(out);
  } else if constexpr (Fresh) {
    out = T(0.0f + v.real(), v.imag() + 0.0f);
  } else {
    out = T(out.real() + v.real(), v.imag() + out.imag());
  }
}

// out[j] = src[j] * scale + out[j] for j < count. Both return whether a
// sample they wrote is not finite.
template <bool Fresh>
bool add_real(float* out, const float* src, std::size_t count, float scale);
// out[j] += src[j] * scale, the product as std::complex forms it.
template <bool Fresh>
bool add_complex(cfloat* out, const cfloat* src, std::size_t count, cfloat scale);
// out[j] += (src[j] * scale) * factor[j], each product as std::complex forms it.
template <bool Fresh>
void add_complex_product(cfloat* out, const cfloat* src, const cfloat* factor, std::size_t count,
                         cfloat scale);

// The instruction sets the kernels are written for: the baseline of the
// build (SSE2 on x86-64) and AVX2, used where the CPU has it.
enum class Isa { baseline, avx2 };
bool has_isa(Isa isa);
// add_real and add_complex on a given instruction set, which the CPU must
// have: for tests that every set gives the same samples.
template <bool Fresh>
bool add_real_on(Isa isa, float* out, const float* src, std::size_t count, float scale);
template <bool Fresh>
bool add_complex_on(Isa isa, cfloat* out, const cfloat* src, std::size_t count, cfloat scale);

// out[j] = src[j] * scale + out[j] for j < count, each sum in that order;
// complex products keep the infinity recovery of std::complex.
void add_scaled(float* out, const float* src, std::size_t count, float scale);
void add_scaled(cfloat* out, const cfloat* src, std::size_t count, cfloat scale);
// out[j] += (src[j] * scale) * factor[j], each product as std::complex forms
// it: the one-factor case of mixed pulses.
void add_scaled_product(cfloat* out, const cfloat* src, const cfloat* factor, std::size_t count,
                        cfloat scale);

// The index of the first sample (a complex one counts as not finite when
// either part is not) that is not finite, or `count` when every one is.
std::size_t first_non_finite(const float* data, std::size_t count);
std::size_t first_non_finite(const cfloat* data, std::size_t count);

}  // namespace ondulix
