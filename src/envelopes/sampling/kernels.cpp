#include "kernels.h"

#include <algorithm>
#include <cmath>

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

template <bool Fresh>
void add_real(float* out, const float* src, std::size_t count, float scale) {
  // A plain contiguous multiply-add; the compiler vectorises it. Without
  // floating-point contraction each step rounds exactly as written.
  for (std::size_t j = 0; j < count; ++j) out[j] = src[j] * scale + old_value<Fresh>(out[j]);
}

template <bool Fresh>
void add_complex(cfloat* out, const cfloat* src, std::size_t count, cfloat scale) {
  float re[kChunk];
  float im[kChunk];
  for (std::size_t base = 0; base < count; base += kChunk) {
    const std::size_t len = std::min(kChunk, count - base);
    scale_chunk(src + base, len, scale, re, im);
    add_chunk<Fresh>(out + base, len, re, im);
  }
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

template void add_real<false>(float*, const float*, std::size_t, float);
template void add_real<true>(float*, const float*, std::size_t, float);
template void add_complex<false>(cfloat*, const cfloat*, std::size_t, cfloat);
template void add_complex<true>(cfloat*, const cfloat*, std::size_t, cfloat);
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

}  // namespace ondulix
