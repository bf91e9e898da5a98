#include "kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ondulix {

namespace {

// The textbook complex product vectorises; std::complex differs from it only
// where both parts come out NaN (its infinity recovery). Each chunk is
// multiplied the textbook way into split parts, those rare samples are redone
// through std::complex, and then the chunk is added in.
constexpr std::size_t kChunk = 256;

// (re, im) = in[k] * scale for one chunk.
inline void scale_chunk(const cfloat* in, std::size_t len, cfloat scale, float* re, float* im) {
  const float sr = scale.real();
  const float si = scale.imag();
  unsigned nan_pairs = 0;
  for (std::size_t k = 0; k < len; ++k) {
    const float a = in[k].real();
    const float b = in[k].imag();
    re[k] = a * sr - b * si;
    im[k] = a * si + b * sr;
    nan_pairs |= static_cast<unsigned>(re[k] != re[k]) & static_cast<unsigned>(im[k] != im[k]);
  }
  if (nan_pairs == 0) return;
  for (std::size_t k = 0; k < len; ++k) {
    if (std::isnan(re[k]) && std::isnan(im[k])) {
      const cfloat v = in[k] * scale;
      re[k] = v.real();
      im[k] = v.imag();
    }
  }
}

// acc[k] += (re[k], im[k]) for one chunk, in the order of the overlap-add.
template <bool Fresh>
inline void add_chunk(cfloat* acc, std::size_t len, const float* re, const float* im) {
  for (std::size_t k = 0; k < len; ++k) {
    if constexpr (Fresh) {
      acc[k] = cfloat(0.0f + re[k], im[k] + 0.0f);
    } else {
      acc[k] = cfloat(acc[k].real() + re[k], im[k] + acc[k].imag());
    }
  }
}

// One complex product as std::complex forms it: the textbook formula,
// redone through std::complex where both parts come out NaN.
inline cfloat product(cfloat in, cfloat scale) {
  const float a = in.real();
  const float b = in.imag();
  const float re = a * scale.real() - b * scale.imag();
  const float im = a * scale.imag() + b * scale.real();
  if (std::isnan(re) && std::isnan(im)) return in * scale;
  return {re, im};
}

// Each kernel tells whether a sample it wrote is not finite: a sum that
// is not finite stays so, whatever is added to it later, so a window whose
// kernels saw none needs no scan of its own.
constexpr std::uint32_t kExponent = 0x7f800000u;
inline bool not_finite(float x) {
  return (std::bit_cast<std::uint32_t>(x) & kExponent) == kExponent;
}

template <bool Fresh>
bool add_scalar(float* out, const float* src, std::size_t count, float scale) {
  bool bad = false;
  for (std::size_t j = 0; j < count; ++j) {
    out[j] = src[j] * scale + old_value<Fresh>(out[j]);
    bad = bad || not_finite(out[j]);
  }
  return bad;
}

template <bool Fresh>
bool add_scalar(cfloat* out, const cfloat* src, std::size_t count, cfloat scale) {
  bool bad = false;
  for (std::size_t j = 0; j < count; ++j) {
    add_value<Fresh>(out[j], product(src[j], scale));
    bad = bad || not_finite(out[j].real()) || not_finite(out[j].imag());
  }
  return bad;
}

#if defined(__x86_64__)

// Each kernel below is written once over vectors of W floats and compiled
// twice: W = 4 for the baseline (SSE2), W = 8 inside the AVX2 functions.
// Each vector step is the scalar expression lane by lane: a product, then
// one sum with the old sample (or with 0 for a fresh one), never fused. In
// the complex product a - b is formed as a + (-b), which IEEE arithmetic
// rounds alike, and a * si + b * sr as b * sr + a * si, the same sum. Lanes
// whose two parts both come out NaN are redone the std::complex way before
// they are added.
template <std::size_t W>
struct Lanes {
  using F [[gnu::vector_size(4 * W)]] = float;
  using I [[gnu::vector_size(4 * W)]] = std::int32_t;
};

// Vectors go by reference into the helpers, which keeps the calling
// convention of the baseline out of the AVX2 ones.
inline bool any_lane(const Lanes<4>::I& mask) {
  return _mm_movemask_epi8(reinterpret_cast<const __m128i&>(mask)) != 0;
}
[[gnu::target("avx2")]] inline bool any_lane(const Lanes<8>::I& mask) {
  return _mm256_movemask_epi8(reinterpret_cast<const __m256i&>(mask)) != 0;
}

// Every lane x; not 0 + x, which would turn -0 into +0.
template <class V, class T>
inline void splat(V& v, T x) {
  for (std::size_t k = 0; k < sizeof(V) / sizeof(T); ++k) v[k] = x;
}

template <std::size_t W, bool Fresh>
[[gnu::always_inline]] inline bool add_lanes(float* out, const float* src, std::size_t count,
                                             float scale) {
  using F = typename Lanes<W>::F;
  using I = typename Lanes<W>::I;
  I exponent;
  splat(exponent, static_cast<std::int32_t>(kExponent));
  I bad{};
  std::size_t j = 0;
  for (; j + W <= count; j += W) {
    F x;
    F old{};
    std::memcpy(&x, src + j, sizeof x);
    if constexpr (!Fresh) std::memcpy(&old, out + j, sizeof old);
    const F v = x * scale + old;
    bad |= (reinterpret_cast<I>(v) & exponent) == exponent;
    std::memcpy(out + j, &v, sizeof v);
  }
  const bool tail = add_scalar<Fresh>(out + j, src + j, count - j, scale);
  return tail || any_lane(bad);
}

// Lane k and its neighbour (k ^ 1) swapped: each complex sample's parts.
template <class V>
inline void swap_parts(V& v) {
  if constexpr (sizeof(V) == 16) {
    v = __builtin_shufflevector(v, v, 1, 0, 3, 2);
  } else {
    v = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
  }
}

template <std::size_t W, bool Fresh>
[[gnu::always_inline]] inline bool add_lanes(cfloat* out, const cfloat* src, std::size_t count,
                                             cfloat scale) {
  using F = typename Lanes<W>::F;
  using I = typename Lanes<W>::I;
  constexpr std::size_t kSamples = W / 2;
  F sr;
  F si;
  splat(sr, scale.real());
  splat(si, scale.imag());
  I exponent;
  splat(exponent, static_cast<std::int32_t>(kExponent));
  I negate_re{};
  for (std::size_t k = 0; k < W; k += 2) negate_re[k] = INT32_MIN;
  auto* dst = reinterpret_cast<float*>(out);
  const auto* in = reinterpret_cast<const float*>(src);
  I bad{};
  std::size_t j = 0;
  for (; j + kSamples <= count; j += kSamples) {
    F x;
    std::memcpy(&x, in + 2 * j, sizeof x);  // a0 b0 a1 b1 ...
    F swapped = x;                          // b0 a0 b1 a1 ...
    swap_parts(swapped);
    const F b_si = swapped * si;
    const I cross = reinterpret_cast<I>(b_si) ^ negate_re;
    F v = x * sr + reinterpret_cast<F>(cross);
    const I nan = v != v;
    I nan_pair = nan;
    swap_parts(nan_pair);
    nan_pair &= nan;
    if (any_lane(nan_pair)) [[unlikely]] {
      cfloat lanes[kSamples];
      for (std::size_t k = 0; k < kSamples; ++k) lanes[k] = product(src[j + k], scale);
      std::memcpy(&v, lanes, sizeof v);
    }
    F old{};
    if constexpr (!Fresh) std::memcpy(&old, dst + 2 * j, sizeof old);
    const F sum = v + old;
    bad |= (reinterpret_cast<I>(sum) & exponent) == exponent;
    std::memcpy(dst + 2 * j, &sum, sizeof sum);
  }
  const bool tail = add_scalar<Fresh>(out + j, src + j, count - j, scale);
  return tail || any_lane(bad);
}

template <bool Fresh, class T>
[[gnu::target("avx2")]] bool add_avx2(T* out, const T* src, std::size_t count, T scale) {
  return add_lanes<8, Fresh>(out, src, count, scale);
}

// Asked once; the wheel is built for the baseline and runs anywhere.
bool cpu_has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

#endif

Isa best_isa() {
#if defined(__x86_64__)
  if (cpu_has_avx2()) return Isa::avx2;
#endif
  return Isa::baseline;
}

// One dispatch for real and complex samples alike, inlined into each entry
// point: a call less per pulse.
template <bool Fresh, class T>
[[gnu::always_inline]] inline bool add_on(Isa isa, T* out, const T* src, std::size_t count,
                                          T scale) {
#if defined(__x86_64__)
  if (isa == Isa::avx2) return add_avx2<Fresh>(out, src, count, scale);
  return add_lanes<4, Fresh>(out, src, count, scale);
#else
  (void)isa;
  return add_scalar<Fresh>(out, src, count, scale);
#endif
}

}  // namespace

bool has_isa(Isa isa) { return isa == Isa::baseline || best_isa() == Isa::avx2; }

template <bool Fresh>
bool add_real_on(Isa isa, float* out, const float* src, std::size_t count, float scale) {
  return add_on<Fresh>(isa, out, src, count, scale);
}

template <bool Fresh>
bool add_complex_on(Isa isa, cfloat* out, const cfloat* src, std::size_t count, cfloat scale) {
  return add_on<Fresh>(isa, out, src, count, scale);
}

template <bool Fresh>
bool add_real(float* out, const float* src, std::size_t count, float scale) {
  return add_on<Fresh>(best_isa(), out, src, count, scale);
}

template <bool Fresh>
bool add_complex(cfloat* out, const cfloat* src, std::size_t count, cfloat scale) {
  return add_on<Fresh>(best_isa(), out, src, count, scale);
}

template <bool Fresh>
void add_complex_product(cfloat* out, const cfloat* src, const cfloat* factor, std::size_t count,
                         cfloat scale) {
  float re[kChunk];
  float im[kChunk];
  for (std::size_t base = 0; base < count; base += kChunk) {
    const std::size_t len = std::min(kChunk, count - base);
    const cfloat* in = src + base;
    const cfloat* f = factor + base;
    scale_chunk(in, len, scale, re, im);
    // Then times the factor, again the textbook way with the same recovery.
    unsigned nan_pairs = 0;
    for (std::size_t k = 0; k < len; ++k) {
      const float p = re[k];
      const float q = im[k];
      const float c = f[k].real();
      const float d = f[k].imag();
      re[k] = p * c - q * d;
      im[k] = p * d + q * c;
      nan_pairs |= static_cast<unsigned>(re[k] != re[k]) & static_cast<unsigned>(im[k] != im[k]);
    }
    if (nan_pairs != 0) {
      for (std::size_t k = 0; k < len; ++k) {
        if (std::isnan(re[k]) && std::isnan(im[k])) {
          const cfloat v = (in[k] * scale) * f[k];
          re[k] = v.real();
          im[k] = v.imag();
        }
      }
    }
    add_chunk<Fresh>(out + base, len, re, im);
  }
}

template bool add_real_on<false>(Isa, float*, const float*, std::size_t, float);
template bool add_real_on<true>(Isa, float*, const float*, std::size_t, float);
template bool add_complex_on<false>(Isa, cfloat*, const cfloat*, std::size_t, cfloat);
template bool add_complex_on<true>(Isa, cfloat*, const cfloat*, std::size_t, cfloat);
template bool add_real<false>(float*, const float*, std::size_t, float);
template bool add_real<true>(float*, const float*, std::size_t, float);
template bool add_complex<false>(cfloat*, const cfloat*, std::size_t, cfloat);
template bool add_complex<true>(cfloat*, const cfloat*, std::size_t, cfloat);
template void add_complex_product<false>(cfloat*, const cfloat*, const cfloat*, std::size_t,
                                         cfloat);
template void add_complex_product<true>(cfloat*, const cfloat*, const cfloat*, std::size_t, cfloat);

void add_scaled(float* out, const float* src, std::size_t count, float scale) {
  add_real<false>(out, src, count, scale);
}

void add_scaled(cfloat* out, const cfloat* src, std::size_t count, cfloat scale) {
  add_complex<false>(out, src, count, scale);
}

void add_scaled_product(cfloat* out, const cfloat* src, const cfloat* factor, std::size_t count,
                        cfloat scale) {
  add_complex_product<false>(out, src, factor, count, scale);
}

// Whole chunks are tested without a branch per sample, on the exponent bits
// (all set for an infinity or a NaN), which vectorises; a chunk that holds
// one is searched again.
std::size_t first_non_finite(const float* data, std::size_t count) {
  constexpr std::size_t kScanChunk = 4096;
  for (std::size_t from = 0; from < count; from += kScanChunk) {
    const std::size_t to = std::min(count, from + kScanChunk);
    std::uint32_t bad = 0;
    for (std::size_t i = from; i < to; ++i) bad |= static_cast<std::uint32_t>(not_finite(data[i]));
    if (bad == 0) continue;
    for (std::size_t i = from; i < to; ++i) {
      if (!std::isfinite(data[i])) return i;
    }
  }
  return count;
}

std::size_t first_non_finite(const cfloat* data, std::size_t count) {
  // A complex sample is its two parts, side by side.
  const std::size_t part = first_non_finite(reinterpret_cast<const float*>(data), 2 * count);
  return part / 2;
}

}  // namespace ondulix
