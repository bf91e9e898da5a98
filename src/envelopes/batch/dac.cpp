#include "dac.h"

// GCC 12's AVX-512 intrinsics start from undefined vectors, which its
// -Wmaybe-uninitialized takes for uninitialized reads.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "../core/rounding.h"
#include "../core/threads.h"
#include "../sampling/kernels.h"
#include "../sampling/stretches.h"
#include "../sampling/wave_cache.h"
#include "staged_write.h"

namespace ondulix {

namespace {

// Samples converted, or decoded into a thread's scratch, at a time.
constexpr std::size_t kPiece = kStagedPiece;

struct Gain {
  double gain;  // codes per unit of sample value
  double max;   // the largest code
  float limit;  // the largest magnitude whose code is not beyond max
};

// The largest float whose code, rounded, is not beyond `max`: its product
// with `gain` (as the conversion computes it) stays below max + 1/2, which
// would round to the next even code. A float's magnitude lies beyond full
// scale exactly when it lies above this.
float float_limit(double gain, double max) {
  constexpr float top = std::numeric_limits<float>::max();
  const double edge = max + 0.5;
  const auto within = [&](float f) { return static_cast<double>(f) * gain < edge; };
  if (within(top)) return top;
  float f = static_cast<float>(std::min(edge / gain, static_cast<double>(top)));
  while (f > 0.0f && !within(f)) f = std::nextafter(f, 0.0f);
  while (within(std::nextafter(f, top))) f = std::nextafter(f, top);
  return f;
}

Gain gain_of(const DacScale& s) {
  const double max = s.max_code();
  double gain = max / s.full_scale;
  // A full scale so small that its gain overflows leaves every sample but
  // zero beyond it: the largest finite gain gives the same codes, and zeros
  // stay zeros (infinity would make them NaN).
  if (!std::isfinite(gain)) gain = std::numeric_limits<double>::max();
  return {gain, max, float_limit(gain, max)};
}

// The values of one sample: a real sample has one, a complex one two.
inline bool is_nan(float v) { return v != v; }

// Whether none of m floats is NaN or beyond `limit` in magnitude: one pass,
// compiled for the baseline ISA and for AVX2.
inline bool within_loop(const float* x, std::size_t m, float limit) {
  std::uint32_t bad = 0;
  for (std::size_t j = 0; j < m; ++j) bad |= std::fabs(x[j]) <= limit ? 0U : 1U;
  return bad == 0;
}

bool within_baseline(const float* x, std::size_t m, float limit) {
  return within_loop(x, m, limit);
}

__attribute__((target("avx2"))) bool within_avx2(const float* x, std::size_t m, float limit) {
  return within_loop(x, m, limit);
}

// x holds n samples of `parts` floats each; beyond full scale is a
// magnitude above `limit`.
DacReport scan(const float* x, std::size_t n, std::size_t parts, float limit) {
  // Nearly always nothing is wrong: one pass says so.
  const std::size_t m = n * parts;
  DacReport r;
  if (has_isa(Isa::avx2) ? within_avx2(x, m, limit) : within_baseline(x, m, limit)) return r;
  for (std::size_t k = 0; k < n; ++k) {
    bool nan = false;
    bool beyond = false;
    for (std::size_t p = 0; p < parts; ++p) {
      nan = nan || is_nan(x[k * parts + p]);
      beyond = beyond || std::fabs(x[k * parts + p]) > limit;
    }
    if (nan) {
      if (r.nan++ == 0) r.first_nan = k;
    } else if (beyond) {
      if (r.beyond++ == 0) r.first_beyond = k;
    }
  }
  return r;
}

// Converts m floats, none of them NaN; the same loop is compiled for the
// baseline ISA and for AVX2, where four doubles go at a time.
inline void convert_loop(const float* x, std::size_t m, std::int16_t* codes, const Gain& g) {
  for (std::size_t j = 0; j < m; ++j) {
    const double v = std::min(std::max(static_cast<double>(x[j]) * g.gain, -g.max), g.max);
    codes[j] = static_cast<std::int16_t>(static_cast<std::int32_t>(round_half_even(v)));
  }
}

void convert_baseline(const float* x, std::size_t m, std::int16_t* codes, const Gain& g) {
  convert_loop(x, m, codes, g);
}

// Eight floats at a time: widened to doubles, scaled (and, with Clamp,
// clamped as convert_loop does), rounded by the conversion itself (to
// nearest, ties to even, the rounding mode every thread runs with) and
// packed to int16. Without Clamp every float must lie within the limit, where
// the clamp changes nothing. With Check, the floats are checked on the way
// against `limit`: false, the codes unusable, when one is NaN or beyond it in
// magnitude (within it, no clamp is needed).
// Four doubles scaled, clamped with Clamp, and rounded to int32.
template <bool Clamp>
__attribute__((target("avx2"))) inline __m128i scaled_avx2(__m256d d, __m256d gain, __m256d lo,
                                                           __m256d hi) {
  d = _mm256_mul_pd(d, gain);
  if constexpr (Clamp) d = _mm256_min_pd(_mm256_max_pd(d, lo), hi);
  return _mm256_cvtpd_epi32(d);
}

template <bool Clamp>
__attribute__((target("avx512f"))) inline __m256i scaled_avx512(__m512d d, __m512d gain, __m512d lo,
                                                                __m512d hi) {
  d = _mm512_mul_pd(d, gain);
  if constexpr (Clamp) d = _mm512_min_pd(_mm512_max_pd(d, lo), hi);
  return _mm512_cvtpd_epi32(d);
}

template <bool Check, bool Clamp>
__attribute__((target("avx2"))) bool convert_avx2_as(const float* x, std::size_t m,
                                                     std::int16_t* codes, const Gain& g,
                                                     float limit) {
  const __m256d gain = _mm256_set1_pd(g.gain);
  const __m256d hi = _mm256_set1_pd(g.max);
  const __m256d lo = _mm256_set1_pd(-g.max);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 most = _mm256_set1_ps(limit);
  __m256 bad = _mm256_setzero_ps();
  std::size_t j = 0;
  for (; j + 8 <= m; j += 8) {
    const __m256 v = _mm256_loadu_ps(x + j);
    // Silent stretches, common in a sequence, are eight zero codes.
    if (_mm256_testz_si256(_mm256_castps_si256(v), _mm256_castps_si256(v))) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + j), _mm_setzero_si128());
      continue;
    }
    if constexpr (Check) {
      bad = _mm256_or_ps(bad, _mm256_cmp_ps(_mm256_and_ps(v, magnitude), most, _CMP_NLE_UQ));
    }
    const __m128i a = scaled_avx2<Clamp>(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), gain, lo, hi);
    const __m128i b =
        scaled_avx2<Clamp>(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), gain, lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + j), _mm_packs_epi32(a, b));
  }
  if constexpr (Check) {
    if (_mm256_movemask_ps(bad) != 0) return false;
    for (std::size_t k = j; k < m; ++k) {
      if (!(std::fabs(x[k]) <= limit)) return false;
    }
  }
  convert_loop(x + j, m - j, codes + j, g);
  return true;
}

// As convert_avx2_as, sixteen floats at a time, where the CPU has AVX-512:
// the same products and roundings, so the same codes.
template <bool Check, bool Clamp>
__attribute__((target("avx512f"))) bool convert_avx512_as(const float* x, std::size_t m,
                                                          std::int16_t* codes, const Gain& g,
                                                          float limit) {
  const __m512d gain = _mm512_set1_pd(g.gain);
  const __m512d hi = _mm512_set1_pd(g.max);
  const __m512d lo = _mm512_set1_pd(-g.max);
  const __m512 most = _mm512_set1_ps(limit);
  __mmask16 bad = 0;
  std::size_t j = 0;
  for (; j + 16 <= m; j += 16) {
    const __m512 v = _mm512_loadu_ps(x + j);
    const __m512i bits = _mm512_castps_si512(v);
    if (_mm512_test_epi32_mask(bits, bits) == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + j), _mm256_setzero_si256());
      continue;
    }
    if constexpr (Check) bad |= _mm512_cmp_ps_mask(_mm512_abs_ps(v), most, _CMP_NLE_UQ);
    const __m256i a = scaled_avx512<Clamp>(_mm512_cvtps_pd(_mm256_loadu_ps(x + j)), gain, lo, hi);
    const __m256i b =
        scaled_avx512<Clamp>(_mm512_cvtps_pd(_mm256_loadu_ps(x + j + 8)), gain, lo, hi);
    const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + j), _mm512_cvtsepi32_epi16(both));
  }
  if constexpr (Check) {
    if (bad != 0) return false;
  }
  return convert_avx2_as<Check, Clamp>(x + j, m - j, codes + j, g, limit);
}

bool has_avx512() {
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  return avx512;
}

// The codes of m floats, none NaN: with Clamp, any of them; without it,
// none beyond the limit.
template <bool Clamp>
void convert_as(const float* x, std::size_t m, std::int16_t* codes, const Gain& g) {
  if (has_avx512()) {
    convert_avx512_as<false, Clamp>(x, m, codes, g, 0.0f);
  } else if (has_isa(Isa::avx2)) {
    convert_avx2_as<false, Clamp>(x, m, codes, g, 0.0f);
  } else {
    convert_baseline(x, m, codes, g);
  }
}

// `within`: none of the floats lies beyond the limit, so none needs a clamp.
void convert(const float* x, std::size_t m, std::int16_t* codes, const Gain& g,
             bool within = false) {
  if (within) {
    convert_as<false>(x, m, codes, g);
  } else {
    convert_as<true>(x, m, codes, g);
  }
}

// The codes of m floats when none is NaN or beyond `limit` in magnitude, in
// one pass where the CPU has AVX2; false otherwise, the codes then unusable.
bool convert_within(const float* x, std::size_t m, std::int16_t* codes, const Gain& g,
                    float limit) {
  if (has_avx512()) return convert_avx512_as<true, false>(x, m, codes, g, limit);
  if (has_isa(Isa::avx2)) return convert_avx2_as<true, false>(x, m, codes, g, limit);
  std::uint32_t bad = 0;
  for (std::size_t j = 0; j < m; ++j) bad |= std::fabs(x[j]) <= limit ? 0U : 1U;
  if (bad) return false;
  convert_baseline(x, m, codes, g);
  return true;
}

DacReport convert_checked(const float* x, std::size_t n, std::size_t parts, std::int16_t* codes,
                          const DacScale& scale) {
  const Gain g = gain_of(scale);
  const DacReport r = scan(x, n, parts, g.limit);
  if (r.written(scale)) convert(x, n * parts, codes, g);
  return r;
}

// The report of a piece, its indices moved to count from the window's start.
void shift_report(DacReport& r, std::size_t by) {
  if (r.first_beyond != DacReport::none) r.first_beyond += by;
  if (r.first_nan != DacReport::none) r.first_nan += by;
}

// Adds a later piece's report to the window's.
void merge_report(DacReport& into, const DacReport& piece) {
  if (into.first_beyond == DacReport::none) into.first_beyond = piece.first_beyond;
  if (into.first_nan == DacReport::none) into.first_nan = piece.first_nan;
  into.beyond += piece.beyond;
  into.nan += piece.nan;
}

// convert_checked on several threads, piece by piece: every piece is scanned
// before any is written, so a refusal writes nothing.
DacReport convert_parallel(const float* x, std::size_t n, std::size_t parts, std::int16_t* codes,
                           const DacScale& scale) {
  const std::size_t pieces = (n + kPiece - 1) / kPiece;
  if (pieces < 2) return convert_checked(x, n, parts, codes, scale);
  const Gain g = gain_of(scale);
  std::vector<DacReport> reports(pieces);
  const auto span = [&](std::size_t p) { return std::min(kPiece, n - p * kPiece); };
  parallel_for_each(pieces, num_threads(), [&](std::size_t p) {
    reports[p] = scan(x + p * kPiece * parts, span(p), parts, g.limit);
    shift_report(reports[p], p * kPiece);
  });
  DacReport total;
  for (const DacReport& r : reports) merge_report(total, r);
  if (!total.written(scale)) return total;
  parallel_for_each(pieces, num_threads(), [&](std::size_t p) {
    convert(x + p * kPiece * parts, span(p) * parts, codes + p * kPiece * parts, g);
  });
  return total;
}

// A window's codes a sample: I and Q for a complex or widened window.
std::size_t code_parts(const CodeWindow& w, const PreparedDecode& p) {
  return p.is_complex || w.widen ? 2 : 1;
}

// The codes of the blocks of pulses that reach a stretch alone, kept for a
// piece: a train of one shape converts its block once, not once a pulse.
constexpr std::size_t kLoneSlots = 8;
constexpr std::size_t kLoneCodes = 2048;  // at most a block's samples

// The scratch of a thread: a piece's samples, then room for the codes of a
// widened piece before their Q codes are put between them, then the slots
// of the lone pulses' codes.
struct Scratch {
  static constexpr std::size_t bytes = kPiece * (sizeof(cfloat) + sizeof(std::int16_t)) +
                                       kLoneSlots * kLoneCodes * sizeof(std::int16_t);
  explicit Scratch(std::byte* room)
      : samples(reinterpret_cast<cfloat*>(room)),
        staged(reinterpret_cast<std::int16_t*>(room + kPiece * sizeof(cfloat))),
        lone(staged + kPiece) {}
  cfloat* samples;
  std::int16_t* staged;
  std::int16_t* lone;
};

// A piece of `w` decoded into the scratch; the float values it gives.
const float* decode_piece(const PreparedDecode& p, const Piece& piece, const Scratch& scratch) {
  if (p.is_complex) {
    p.write_part(scratch.samples, piece.from, piece.count);
  } else {
    p.write_part(reinterpret_cast<float*>(scratch.samples), piece.from, piece.count);
  }
  return reinterpret_cast<const float*>(scratch.samples);
}

// Codes `from` of a widened piece of `count` samples into dst, each followed
// by a Q code of zero.
void widen_codes(const std::int16_t* from, std::size_t count, std::int16_t* dst) {
  for (std::size_t k = 0; k < count; ++k) {
    dst[2 * k] = from[k];
    dst[2 * k + 1] = 0;
  }
}

// The codes of a decoded piece into dst, in the window's layout; `within`:
// no sample lies beyond full scale.
void piece_codes(const float* x, const CodeWindow& w, const Piece& piece, const Scratch& scratch,
                 std::int16_t* dst, const Gain& g, std::size_t parts, bool within) {
  if (!w.widen) {
    convert(x, piece.count * parts, dst, g, within);
    return;
  }
  convert(x, piece.count, scratch.staged, g, within);
  widen_codes(scratch.staged, piece.count, dst);
}

// The codes of a lone pulse's whole block times its scale, in the slot of
// its (block, scale), converted when the slot holds another.
class LoneCodes {
 public:
  explicit LoneCodes(std::int16_t* room) : room_(room) {}

  const std::int16_t* codes(const PreparedDecode& p, std::size_t from, const SumStretch& s,
                            float* x, const Gain& g) {
    const auto scale = std::bit_cast<std::uint32_t>(s.scale);
    const std::size_t slot =
        (std::hash<const void*>{}(s.block) ^ (scale * 0x9E3779B9U)) % kLoneSlots;
    std::int16_t* codes = room_ + slot * kLoneCodes;
    Key& key = keys_[slot];
    if (key.block == s.block && key.size == s.size && key.scale == scale) return codes;
    SumStretch whole = s;
    whole.first = 0;
    whole.end = s.size;
    whole.skip = 0;
    p.write_stretch(from, whole, x);
    // Samples of the block outside the window may lie beyond full scale:
    // they are clamped, and never copied.
    convert(x, s.size, codes, g);
    key = {s.block, s.size, scale};
    return codes;
  }

 private:
  struct Key {
    const float* block = nullptr;
    std::size_t size = 0;
    std::uint32_t scale = 0;
  };
  std::int16_t* room_;
  std::array<Key, kLoneSlots> keys_{};
};

// The codes of a piece of a real window known within full scale, written
// into dst from the stretches its pulses reach: zeros between them, a lone
// pulse's codes from its block's, the rest decoded and converted. False,
// with nothing written, for a window that is not such a sum.
bool stretch_codes(const PreparedDecode& p, const Piece& piece, const Scratch& room,
                   std::int16_t* dst, const Gain& g) {
  if (p.is_complex) return false;
  auto* x = reinterpret_cast<float*>(room.samples);
  LoneCodes lone(room.lone);
  std::size_t done = 0;
  const bool sum = p.each_stretch(piece.from, piece.count, [&](const SumStretch& s) {
    std::fill(dst + done, dst + s.first, std::int16_t{0});
    const std::size_t n = s.end - s.first;
    if (s.block && s.plain && s.size <= kLoneCodes) {
      std::memcpy(dst + s.first, lone.codes(p, piece.from, s, x, g) + s.skip,
                  n * sizeof(std::int16_t));
    } else {
      p.write_stretch(piece.from, s, x);
      convert(x, n, dst + s.first, g, true);
    }
    done = s.end;
  });
  if (sum) std::fill(dst + done, dst + piece.count, std::int16_t{0});
  return sum;
}

// The codes of a piece of a window known within full scale, into dst in the
// window's layout.
void sound_piece_codes(const PreparedDecode& p, const CodeWindow& w, const Piece& piece,
                       const Scratch& room, std::int16_t* dst, const Gain& g) {
  if (w.widen || !stretch_codes(p, piece, room, dst, g)) {
    piece_codes(decode_piece(p, piece, room), w, piece, room, dst, g, p.is_complex ? 2 : 1, true);
  }
}

}  // namespace

DacScale dac_scale(double full_scale, int bits, bool saturate) {
  if (!std::isfinite(full_scale) || !(full_scale > 0.0)) {
    throw std::invalid_argument("full_scale must be a finite number above 0.");
  }
  if (bits < 2 || bits > 16) throw std::invalid_argument("bits must be from 2 to 16.");
  return {full_scale, bits, saturate};
}

DacReport to_dac(const float* x, std::size_t n, std::int16_t* codes, const DacScale& scale) {
  return convert_parallel(x, n, 1, codes, scale);
}

DacReport to_dac(const cfloat* x, std::size_t n, std::int16_t* codes, const DacScale& scale) {
  // A complex sample is its real part, then its imaginary part, in memory.
  return convert_parallel(reinterpret_cast<const float*>(x), n, 2, codes, scale);
}

bool decode_codes(std::vector<CodeWindow>& windows, WaveCache& wc, std::size_t length,
                  const DacScale& scale, bool whole) {
  const std::size_t count = windows.size();
  const Gain g = gain_of(scale);
  std::vector<PreparedDecode> prepared(count);
  std::vector<char> sound(count, 0);  // every sample within full scale, as a bound proves
  std::vector<DacReport> reports;
  bool wide = false;
  for (const CodeWindow& w : windows) wide = wide || w.widen || w.env->is_complex();
  reports.resize(count * ((length + kPiece - 1) / kPiece));
  StagedWork work;
  work.scratch_bytes = Scratch::bytes;
  // A piece's codes, kept between the passes.
  work.kept_bytes = kPiece * (wide ? 2 : 1) * sizeof(std::int16_t);
  work.whole = whole;
  work.prepare = [&](std::size_t i) {
    const CodeWindow& w = windows[i];
    prepared[i] = prepare_decode(w.env, wc, w.start, w.end, Outside::zeros);
    if (prepared[i].length != length) {
      throw std::logic_error("decode_codes: length is not the window's sample count.");
    }
    // A window whose tree proves its samples within full scale (below the
    // magnitude whose code rounds past the top one) is written straight into
    // place, once.
    const double edge = (g.max + 0.5) / g.gain;
    sound[i] = prepared[i].magnitude_bound(0, length, edge) * g.gain < g.max + 0.5;
    return whole && sound[i];
  };
  work.check = [&](std::size_t t, const Piece& piece, std::byte* scratch, std::byte* keep) {
    const PreparedDecode& p = prepared[piece.window];
    const CodeWindow& w = windows[piece.window];
    DacReport& r = reports[t];
    Scratch room(scratch);
    const std::size_t parts = p.is_complex ? 2 : 1;
    const float* x = decode_piece(p, piece, room);
    // The codes go to the room offered, or straight into place when the
    // call need not be whole.
    const std::size_t out_parts = code_parts(w, p);
    auto* codes = whole ? reinterpret_cast<std::int16_t*>(keep) : w.codes + piece.from * out_parts;
    // The samples, still in the core's cache, are looked at and, nearly
    // always all within full scale, turned into codes in one pass;
    // otherwise they are looked at one by one.
    std::int16_t* direct = w.widen ? room.staged : codes;
    if (!codes || !convert_within(x, piece.count * parts, direct, g, g.limit)) {
      r = scan(x, piece.count, parts, g.limit);
      if (codes && r.written(scale)) convert(x, piece.count * parts, direct, g);
    }
    if (codes && w.widen && r.written(scale)) widen_codes(room.staged, piece.count, codes);
    shift_report(r, piece.from);
    if (!r.written(scale)) return Checked::refused;
    if (!whole) return Checked::written;
    return codes ? Checked::kept : Checked::passed;
  };
  work.write = [&](std::size_t, const Piece& piece, std::byte* scratch, const std::byte* kept) {
    const PreparedDecode& p = prepared[piece.window];
    const CodeWindow& w = windows[piece.window];
    const std::size_t parts = code_parts(w, p);
    std::int16_t* dst = w.codes + piece.from * parts;
    if (kept) {
      std::memcpy(dst, kept, piece.count * parts * sizeof(std::int16_t));
      return;
    }
    Scratch room(scratch);
    if (sound[piece.window]) {
      sound_piece_codes(p, w, piece, room, dst, g);
    } else {
      piece_codes(decode_piece(p, piece, room), w, piece, room, dst, g, p.is_complex ? 2 : 1,
                  false);
    }
  };
  const bool written = staged_write(count, length, work);
  const std::size_t per_window = (length + kPiece - 1) / kPiece;
  for (std::size_t i = 0; i < count; ++i) {
    windows[i].start_time = prepared[i].start_time;
    windows[i].report = DacReport();
    for (std::size_t k = 0; k < per_window; ++k)
      merge_report(windows[i].report, reports[i * per_window + k]);
  }
  return written;
}

void decode_codes(WindowStream& stream, WaveCache& wc, CodeWindow& window, std::size_t length,
                  const DacScale& scale) {
  const Gain g = gain_of(scale);
  const PreparedDecode& p = stream.window(window.start, window.end);
  if (p.length != length) {
    throw std::logic_error("decode_codes: length is not the window's sample count.");
  }
  // As decode_codes: a window that its tree proves within full scale is
  // written straight into place, a piece at a time; any other through the
  // staged pieces of decode_codes.
  const double edge = (g.max + 0.5) / g.gain;
  if (!(stream.magnitude_bound(edge) * g.gain < g.max + 0.5)) {
    std::vector<CodeWindow> windows{window};
    decode_codes(windows, wc, length, scale);
    window = windows[0];
    return;
  }
  const std::size_t pieces = (length + kPiece - 1) / kPiece;
  const std::size_t out_parts = code_parts(window, p);
  const auto runs = static_cast<std::size_t>(split_work(pieces, 1).team);
  std::atomic<std::size_t> next = 0;
  parallel_for_each(runs, static_cast<int>(runs), [&](std::size_t) {
    const auto room = std::make_unique_for_overwrite<std::byte[]>(Scratch::bytes);
    const Scratch scratch(room.get());
    for (std::size_t k = next++; k < pieces; k = next++) {
      const Piece piece{0, k * kPiece, std::min(kPiece, length - k * kPiece)};
      sound_piece_codes(p, window, piece, scratch, window.codes + piece.from * out_parts, g);
    }
  });
  window.start_time = p.start_time;
  window.report = DacReport();
}

}  // namespace ondulix
