// The overlap-add kernels: a scaled block added into a buffer, each sample
// rounded exactly as the expression is written, in one fixed order. The
// real and complex ones run on the widest instruction set the CPU has, with
// the same samples on every one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "../core/vocabulary.h"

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

// One child of a sum placed as a pulse: a block of its group, scaled, at a
// buffer sample. Children of one leaf at one grid offset share a group and
// so their block.
template <class T>
struct Pulse {
  std::uint32_t first;  // buffer sample of its sample 0 (a buffer holds at most 2^31)
  std::uint32_t count;  // its samples
  std::uint32_t group;
  T scale;
};

// Where add_pulses writes: out[lo, hi), of which out[lo, filled) holds
// samples and the rest is not yet written; a pulse's sample 0 lands on
// out[first + at], its samples are blocks[group][0, count).
template <class T>
struct PulseWrite {
  T* out;
  std::int64_t lo;
  std::int64_t hi;
  std::int64_t filled;
  std::int64_t at;
  const T* const* blocks;
};

// Pulses added between two polls of the cancellation check.
inline constexpr unsigned kPulsesPerPoll = 64;

// Adds the pulses, one after another in their order, into out[lo, hi) as
// add_real and add_complex would (a pulse past `filled` writes fresh, gaps
// get zeros), without checking any sample: the caller has proved that no
// product or sum leaves the finite range, where the complex product is the
// textbook one.
template <class T>
void add_pulses(const PulseWrite<T>& w, std::span<const Pulse<T>> pulses);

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
template <class T>
void add_pulses_on(Isa isa, const PulseWrite<T>& w, std::span<const Pulse<T>> pulses);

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
