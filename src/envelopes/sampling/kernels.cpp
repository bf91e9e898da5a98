#include "kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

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

}  // namespace

namespace {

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
bool add_real_scalar(float* out, const float* src, std::size_t count, float scale) {
  bool bad = false;
  for (std::size_t j = 0; j < count; ++j) {
    out[j] = src[j] * scale + old_value<Fresh>(out[j]);
    bad = bad || not_finite(out[j]);
  }
  return bad;
}

template <bool Fresh>
bool add_complex_scalar(cfloat* out, const cfloat* src, std::size_t count, cfloat scale) {
  bool bad = false;
  for (std::size_t j = 0; j < count; ++j) {
    add_value<Fresh>(out[j], product(src[j], scale));
    bad = bad || not_finite(out[j].real()) || not_finite(out[j].imag());
  }
  return bad;
}

#if defined(__x86_64__)

// Each vector step below is the scalar expression lane by lane: a product,
// then one sum with the old sample (or with 0 for a fresh one), never
// fused. In the complex product a - b is formed as a + (-b), which IEEE
// arithmetic rounds alike, and a * si + b * sr as b * sr + a * si, the
// same sum. Lanes whose two parts both come out NaN are redone the
// std::complex way before they are added.

// Lanes whose exponent bits are all set (an infinity or a NaN).
inline __m128i not_finite_lanes(__m128 v) {
  const __m128i e = _mm_set1_epi32(static_cast<int>(kExponent));
  return _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), e), e);
}

template <bool Fresh>
bool add_real_sse2(float* out, const float* src, std::size_t count, float scale) {
  const __m128 s = _mm_set1_ps(scale);
  __m128i bad = _mm_setzero_si128();
  std::size_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const __m128 old = Fresh ? _mm_setzero_ps() : _mm_loadu_ps(out + j);
    const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(src + j), s), old);
    bad = _mm_or_si128(bad, not_finite_lanes(v));
    _mm_storeu_ps(out + j, v);
  }
  const bool tail = add_real_scalar<Fresh>(out + j, src + j, count - j, scale);
  return tail || _mm_movemask_epi8(bad) != 0;
}

template <bool Fresh>
bool add_complex_sse2(cfloat* out, const cfloat* src, std::size_t count, cfloat scale) {
  const __m128 sr = _mm_set1_ps(scale.real());
  const __m128 si = _mm_set1_ps(scale.imag());
  const __m128 negate_re = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
  auto* dst = reinterpret_cast<float*>(out);
  const auto* in = reinterpret_cast<const float*>(src);
  __m128i bad = _mm_setzero_si128();
  std::size_t j = 0;
  for (; j + 2 <= count; j += 2) {
    const __m128 x = _mm_loadu_ps(in + 2 * j);                             // a0 b0 a1 b1
    const __m128 swapped = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));  // b0 a0 b1 a1
    const __m128 cross = _mm_xor_ps(_mm_mul_ps(swapped, si), negate_re);
    __m128 v = _mm_add_ps(_mm_mul_ps(x, sr), cross);
    const __m128 nan = _mm_cmpunord_ps(v, v);
    if (_mm_movemask_ps(_mm_and_ps(nan, _mm_shuffle_ps(nan, nan, _MM_SHUFFLE(2, 3, 0, 1)))) != 0) {
      alignas(16) cfloat lanes[2] = {product(src[j], scale), product(src[j + 1], scale)};
      v = _mm_load_ps(reinterpret_cast<const float*>(lanes));
    }
    const __m128 old = Fresh ? _mm_setzero_ps() : _mm_loadu_ps(dst + 2 * j);
    const __m128 sum = _mm_add_ps(v, old);
    bad = _mm_or_si128(bad, not_finite_lanes(sum));
    _mm_storeu_ps(dst + 2 * j, sum);
  }
  const bool tail = add_complex_scalar<Fresh>(out + j, src + j, count - j, scale);
  return tail || _mm_movemask_epi8(bad) != 0;
}

__attribute__((target("avx2"))) inline __m256i not_finite_lanes(__m256 v) {
  const __m256i e = _mm256_set1_epi32(static_cast<int>(kExponent));
  return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(v), e), e);
}

template <bool Fresh>
__attribute__((target("avx2"))) bool add_real_avx2(float* out, const float* src, std::size_t count,
                                                   float scale) {
  const __m256 s = _mm256_set1_ps(scale);
  __m256i bad = _mm256_setzero_si256();
  std::size_t j = 0;
  for (; j + 8 <= count; j += 8) {
    const __m256 old = Fresh ? _mm256_setzero_ps() : _mm256_loadu_ps(out + j);
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(src + j), s), old);
    bad = _mm256_or_si256(bad, not_finite_lanes(v));
    _mm256_storeu_ps(out + j, v);
  }
  const bool tail = add_real_scalar<Fresh>(out + j, src + j, count - j, scale);
  return tail || _mm256_movemask_epi8(bad) != 0;
}

template <bool Fresh>
__attribute__((target("avx2"))) bool add_complex_avx2(cfloat* out, const cfloat* src,
                                                      std::size_t count, cfloat scale) {
  const __m256 sr = _mm256_set1_ps(scale.real());
  const __m256 si = _mm256_set1_ps(scale.imag());
  const __m256 negate_re = _mm256_castsi256_ps(_mm256_set1_epi64x(0x80000000LL));
  auto* dst = reinterpret_cast<float*>(out);
  const auto* in = reinterpret_cast<const float*>(src);
  __m256i bad = _mm256_setzero_si256();
  std::size_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const __m256 x = _mm256_loadu_ps(in + 2 * j);
    const __m256 swapped = _mm256_permute_ps(x, _MM_SHUFFLE(2, 3, 0, 1));
    const __m256 cross = _mm256_xor_ps(_mm256_mul_ps(swapped, si), negate_re);
    __m256 v = _mm256_add_ps(_mm256_mul_ps(x, sr), cross);
    const __m256 nan = _mm256_cmp_ps(v, v, _CMP_UNORD_Q);
    if (_mm256_movemask_ps(_mm256_and_ps(nan, _mm256_permute_ps(nan, _MM_SHUFFLE(2, 3, 0, 1)))) !=
        0) {
      alignas(32) cfloat lanes[4];
      for (std::size_t k = 0; k < 4; ++k) lanes[k] = product(src[j + k], scale);
      v = _mm256_load_ps(reinterpret_cast<const float*>(lanes));
    }
    const __m256 old = Fresh ? _mm256_setzero_ps() : _mm256_loadu_ps(dst + 2 * j);
    const __m256 sum = _mm256_add_ps(v, old);
    bad = _mm256_or_si256(bad, not_finite_lanes(sum));
    _mm256_storeu_ps(dst + 2 * j, sum);
  }
  const bool tail = add_complex_scalar<Fresh>(out + j, src + j, count - j, scale);
  return tail || _mm256_movemask_epi8(bad) != 0;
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

}  // namespace

bool has_isa(Isa isa) { return isa == Isa::baseline || best_isa() == Isa::avx2; }

template <bool Fresh>
bool add_real_on(Isa isa, float* out, const float* src, std::size_t count, float scale) {
#if defined(__x86_64__)
  if (isa == Isa::avx2) return add_real_avx2<Fresh>(out, src, count, scale);
  return add_real_sse2<Fresh>(out, src, count, scale);
#else
  (void)isa;
  return add_real_scalar<Fresh>(out, src, count, scale);
#endif
}

template <bool Fresh>
bool add_complex_on(Isa isa, cfloat* out, const cfloat* src, std::size_t count, cfloat scale) {
#if defined(__x86_64__)
  if (isa == Isa::avx2) return add_complex_avx2<Fresh>(out, src, count, scale);
  return add_complex_sse2<Fresh>(out, src, count, scale);
#else
  (void)isa;
  return add_complex_scalar<Fresh>(out, src, count, scale);
#endif
}

template <bool Fresh>
bool add_real(float* out, const float* src, std::size_t count, float scale) {
  return add_real_on<Fresh>(best_isa(), out, src, count, scale);
}

template <bool Fresh>
bool add_complex(cfloat* out, const cfloat* src, std::size_t count, cfloat scale) {
  return add_complex_on<Fresh>(best_isa(), out, src, count, scale);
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
  constexpr std::uint32_t kExponent = 0x7f800000u;
  for (std::size_t from = 0; from < count; from += kScanChunk) {
    const std::size_t to = std::min(count, from + kScanChunk);
    std::uint32_t bad = 0;
    for (std::size_t i = from; i < to; ++i) {
      bad |= static_cast<std::uint32_t>((std::bit_cast<std::uint32_t>(data[i]) & kExponent) ==
                                        kExponent);
    }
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
