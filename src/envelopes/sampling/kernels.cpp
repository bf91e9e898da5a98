#include "kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "../core/threads.h"

namespace ondulix {

namespace {

// x * y as std::complex forms it: the textbook formula, which vectorises,
// redone through std::complex only where both parts come out NaN (its
// infinity recovery). The one place a complex product is formed; the
// vector lanes below are this formula lane by lane.
inline cfloat textbook(cfloat x, cfloat y) {
  return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}
inline bool nan_pair(cfloat v) { return std::isnan(v.real()) && std::isnan(v.imag()); }
inline cfloat product(cfloat x, cfloat y) {
  const cfloat v = textbook(x, y);
  if (nan_pair(v)) [[unlikely]]
    return x * y;
  return v;
}

// Products are formed a chunk at a time into split parts: one textbook pass
// over the chunk, then the rare samples whose parts are both NaN redone.
constexpr std::size_t kChunk = 256;

// (re, im)[k] = product(x(k), y(k)) for k < len; x and y must not read re
// or im.
template <class X, class Y>
inline void products(std::size_t len, const X& x, const Y& y, float* re, float* im) {
  unsigned nan_pairs = 0;
  for (std::size_t k = 0; k < len; ++k) {
    const cfloat v = textbook(x(k), y(k));
    re[k] = v.real();
    im[k] = v.imag();
    nan_pairs |= static_cast<unsigned>(re[k] != re[k]) & static_cast<unsigned>(im[k] != im[k]);
  }
  if (nan_pairs == 0) return;
  for (std::size_t k = 0; k < len; ++k) {
    if (nan_pair(cfloat(re[k], im[k]))) {
      const cfloat v = x(k) * y(k);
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

// Pulse segments [from, to) of output samples, in pulse order, as the
// checked kernels add them: a pulse reaching past `filled` writes its
// samples there fresh, gaps get zeros. add(fresh, out floats, block floats,
// floats, scale) adds one segment.
template <class T, class Add>
[[gnu::always_inline]] inline void each_segment(const PulseWrite<T>& w,
                                                std::span<const Pulse<T>> pulses, const Add& add) {
  constexpr std::size_t kParts = sizeof(T) / sizeof(float);
  auto* out = reinterpret_cast<float*>(w.out);
  const auto at_out = [out](std::int64_t k) { return out + kParts * static_cast<std::size_t>(k); };
  std::int64_t filled = w.filled;
  unsigned seen = 0;
  for (const Pulse<T>& p : pulses) {
    if (++seen % kPulsesPerPoll == 0) poll_cancel();
    const std::int64_t first = static_cast<std::int64_t>(p.first) + w.at;
    const std::int64_t from = std::max(first, w.lo);
    const std::int64_t to = std::min(first + static_cast<std::int64_t>(p.count), w.hi);
    if (from >= to) continue;
    const auto* block = reinterpret_cast<const float*>(w.blocks[p.group]);
    const auto at_block = [&](std::int64_t k) {
      return block + kParts * static_cast<std::size_t>(k - first);
    };
    // A gap before the pulse (which then adds to no sample written) is
    // zeroed first: no call comes between its two additions, whose scale
    // vectors then stay in registers.
    if (from > filled) {
      std::fill(at_out(filled), at_out(from), 0.0f);
      filled = from;
    }
    if (from < filled) {
      const std::int64_t stop = std::min(to, filled);
      add(std::false_type{}, at_out(from), at_block(from),
          kParts * static_cast<std::size_t>(stop - from), p.scale);
    }
    if (to > filled) {
      add(std::true_type{}, at_out(filled), at_block(filled),
          kParts * static_cast<std::size_t>(to - filled), p.scale);
      filled = to;
    }
  }
  if (filled < w.hi) std::fill(at_out(filled), at_out(w.hi), 0.0f);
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

// Every lane x, as x - 0 (exact, and -0 stays -0, where 0 + x would turn it
// into +0): a whole-vector expression, which stays in a register where
// lane-by-lane stores would put the vector on the stack.
template <class V, class T>
inline void splat(V& v, T x) {
  v = x - V{};
}
// Built for the baseline, the wide vector would be assembled on the stack.
[[gnu::target("avx2")]] inline void splat(Lanes<8>::F& v, float x) {
  v = reinterpret_cast<Lanes<8>::F>(_mm256_set1_ps(x));
}

// A vector of the source and, unless Fresh (`old` then stays zero), the one
// of the buffer it is added into.
template <bool Fresh, class F>
[[gnu::always_inline]] inline void load_step(F& x, F& old, const float* src, const float* out) {
  std::memcpy(&x, src, sizeof x);
  if constexpr (!Fresh) std::memcpy(&old, out, sizeof old);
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
    load_step<Fresh>(x, old, src + j, out + j);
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

// A scale as vectors of W floats (sr alone for a real one), held in the
// kernels' own variables so that it stays in registers, and the product of W
// floats by it: for a complex scale each sample's textbook product,
// a * sr + (-(b * si)) and b * sr + a * si. Vectors go by reference.
template <class T, class F, class I>
[[gnu::always_inline]] inline void split_scale(T scale, F& sr, F& si, I& negate_re) {
  negate_re = I{};
  if constexpr (std::is_same_v<T, float>) {
    splat(sr, scale);
    si = F{};
  } else {
    splat(sr, scale.real());
    splat(si, scale.imag());
    constexpr std::int32_t m = INT32_MIN;
    if constexpr (sizeof(F) == 16) {
      negate_re = I{m, 0, m, 0};
    } else {
      negate_re = I{m, 0, m, 0, m, 0, m, 0};
    }
  }
}

template <class T, class F, class I>
[[gnu::always_inline]] inline void times_scale(const F& x, F& v, const F& sr, const F& si,
                                               const I& negate_re) {
  if constexpr (std::is_same_v<T, float>) {
    v = x * sr;
  } else {
    F swapped = x;  // x: a0 b0 a1 b1 ..., swapped: b0 a0 b1 a1 ...
    swap_parts(swapped);
    const F b_si = swapped * si;
    const I cross = reinterpret_cast<I>(b_si) ^ negate_re;
    v = x * sr + reinterpret_cast<F>(cross);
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
  I negate_re;
  split_scale(scale, sr, si, negate_re);
  I exponent;
  splat(exponent, static_cast<std::int32_t>(kExponent));
  auto* dst = reinterpret_cast<float*>(out);
  const auto* in = reinterpret_cast<const float*>(src);
  I bad{};
  std::size_t j = 0;
  for (; j + kSamples <= count; j += kSamples) {
    F x;
    std::memcpy(&x, in + 2 * j, sizeof x);
    F v;
    times_scale<cfloat>(x, v, sr, si, negate_re);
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

// The first n < W floats at p into v (the other lanes zero), and back: a
// pulse's last samples in one more vector step instead of a scalar loop.
inline void load_part(Lanes<4>::F& v, const float* p, std::size_t n) {
  v = Lanes<4>::F{};
  std::memcpy(&v, p, n * sizeof(float));
}
inline void store_part(float* p, const Lanes<4>::F& v, std::size_t n) {
  std::memcpy(p, &v, n * sizeof(float));
}
[[gnu::target("avx2")]] inline Lanes<8>::I part_mask(std::size_t n) {
  const Lanes<8>::I lane = {0, 1, 2, 3, 4, 5, 6, 7};
  return lane < static_cast<std::int32_t>(n);
}
[[gnu::target("avx2")]] inline void load_part(Lanes<8>::F& v, const float* p, std::size_t n) {
  const Lanes<8>::I mask = part_mask(n);
  v = reinterpret_cast<Lanes<8>::F>(_mm256_maskload_ps(p, reinterpret_cast<const __m256i&>(mask)));
}
[[gnu::target("avx2")]] inline void store_part(float* p, const Lanes<8>::F& v, std::size_t n) {
  const Lanes<8>::I mask = part_mask(n);
  _mm256_maskstore_ps(p, reinterpret_cast<const __m256i&>(mask),
                      reinterpret_cast<const __m256&>(v));
}

// out[j] = src[j] * scale + out[j] for the n floats of a pulse's samples,
// where no product or sum can leave the finite range: nothing is checked.
template <std::size_t W, bool Fresh, class T>
[[gnu::always_inline]] inline void madd_lanes(float* out, const float* src, std::size_t n,
                                              T scale) {
  using F = typename Lanes<W>::F;
  using I = typename Lanes<W>::I;
  F sr;
  F si;
  I negate_re;
  split_scale(scale, sr, si, negate_re);
  std::size_t j = 0;
  for (; j + W <= n; j += W) {
    F x;
    F old{};
    load_step<Fresh>(x, old, src + j, out + j);
    F v;
    times_scale<T>(x, v, sr, si, negate_re);
    v += old;
    std::memcpy(out + j, &v, sizeof v);
  }
  if (j == n) return;
  F x;
  F old{};
  load_part(x, src + j, n - j);
  if constexpr (!Fresh) load_part(old, out + j, n - j);
  F v;
  times_scale<T>(x, v, sr, si, negate_re);
  v += old;
  store_part(out + j, v, n - j);
}

// Where no product or sum can leave the finite range nothing is checked:
// a complex product is then the textbook one.
template <std::size_t W, class T>
struct UncheckedLanes {
  template <bool Fresh>
  [[gnu::always_inline]] void operator()(std::bool_constant<Fresh>, float* out, const float* src,
                                         std::size_t n, T scale) const {
    madd_lanes<W, Fresh>(out, src, n, scale);
  }
};

template <bool Fresh, class T>
[[gnu::target("avx2")]] bool add_avx2(T* out, const T* src, std::size_t count, T scale) {
  return add_lanes<8, Fresh>(out, src, count, scale);
}

template <class T>
[[gnu::target("avx2")]] void pulses_avx2(const PulseWrite<T>& w, std::span<const Pulse<T>> pulses) {
  each_segment(w, pulses, UncheckedLanes<8, T>{});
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

template <class T>
void pulses_on(Isa isa, const PulseWrite<T>& w, std::span<const Pulse<T>> pulses) {
#if defined(__x86_64__)
  if (isa == Isa::avx2) {
    pulses_avx2(w, pulses);
  } else {
    each_segment(w, pulses, UncheckedLanes<4, T>{});
  }
#else
  (void)isa;
  each_segment(w, pulses, [](auto fresh, float* out, const float* src, std::size_t n, T scale) {
    constexpr std::size_t kParts = sizeof(T) / sizeof(float);
    add_scalar<decltype(fresh)::value>(reinterpret_cast<T*>(out), reinterpret_cast<const T*>(src),
                                       n / kParts, scale);
  });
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
  // The first product, then that times the factor: each as std::complex forms it.
  float first_re[kChunk];
  float first_im[kChunk];
  float re[kChunk];
  float im[kChunk];
  for (std::size_t base = 0; base < count; base += kChunk) {
    const std::size_t len = std::min(kChunk, count - base);
    const cfloat* in = src + base;
    const cfloat* f = factor + base;
    products(
        len, [&](std::size_t k) { return in[k]; }, [&](std::size_t) { return scale; }, first_re,
        first_im);
    products(
        len, [&](std::size_t k) { return cfloat(first_re[k], first_im[k]); },
        [&](std::size_t k) { return f[k]; }, re, im);
    add_chunk<Fresh>(out + base, len, re, im);
  }
}

template <class T>
void add_pulses_on(Isa isa, const PulseWrite<T>& w, std::span<const Pulse<T>> pulses) {
  pulses_on(isa, w, pulses);
}

template <class T>
void add_pulses(const PulseWrite<T>& w, std::span<const Pulse<T>> pulses) {
  pulses_on(best_isa(), w, pulses);
}

template void add_pulses_on<float>(Isa, const PulseWrite<float>&, std::span<const Pulse<float>>);
template void add_pulses_on<cfloat>(Isa, const PulseWrite<cfloat>&, std::span<const Pulse<cfloat>>);
template void add_pulses<float>(const PulseWrite<float>&, std::span<const Pulse<float>>);
template void add_pulses<cfloat>(const PulseWrite<cfloat>&, std::span<const Pulse<cfloat>>);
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
