#include "dac.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "../core/rounding.h"
#include "../core/threads.h"
#include "../sampling/kernels.h"
#include "../sampling/wave_cache.h"

namespace ondulix {

namespace {

// Samples of a window decoded at a time into the scratch buffer: small
// enough to stay in the core's cache, large enough that a piece costs
// little more than its samples.
constexpr std::size_t kPiece = std::size_t{1} << 14;

struct Gain {
  double gain;  // codes per unit of sample value
  double max;   // the largest code
  double full_scale;
};

Gain gain_of(const DacScale& s) {
  return {s.max_code() / s.full_scale, s.max_code(), s.full_scale};
}

// The values of one sample: a real sample has one, a complex one two.
inline bool is_nan(float v) { return v != v; }
inline bool is_beyond(float v, double full_scale) {
  return std::fabs(static_cast<double>(v)) > full_scale;
}

// The largest float not above `full_scale`: a float's magnitude lies beyond
// full scale exactly when it lies above this.
float float_limit(double full_scale) {
  if (full_scale >= static_cast<double>(std::numeric_limits<float>::max()))
    return std::numeric_limits<float>::max();
  float f = static_cast<float>(full_scale);
  if (static_cast<double>(f) > full_scale) f = std::nextafter(f, 0.0f);
  return f;
}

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

// x holds n samples of `parts` floats each.
DacReport scan(const float* x, std::size_t n, std::size_t parts, double full_scale) {
  const float limit = float_limit(full_scale);
  // Nearly always nothing is wrong: one pass says so.
  const std::size_t m = n * parts;
  DacReport r;
  if (has_isa(Isa::avx2) ? within_avx2(x, m, limit) : within_baseline(x, m, limit)) return r;
  for (std::size_t k = 0; k < n; ++k) {
    bool nan = false;
    bool beyond = false;
    for (std::size_t p = 0; p < parts; ++p) {
      nan = nan || is_nan(x[k * parts + p]);
      beyond = beyond || is_beyond(x[k * parts + p], full_scale);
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

// Eight floats at a time: widened to doubles, scaled and clamped as
// convert_loop does, rounded by the conversion itself (to nearest, ties to
// even, the rounding mode every thread runs with) and packed to int16. With
// `limit`, the floats are checked on the way: false, the codes unusable, when
// one is NaN or beyond it in magnitude.
template <bool Check>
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
    const __m256d da = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
    const __m256d db = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
    const __m128i a =
        _mm256_cvtpd_epi32(_mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(da, gain), lo), hi));
    const __m128i b =
        _mm256_cvtpd_epi32(_mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(db, gain), lo), hi));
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

__attribute__((target("avx2"))) void convert_avx2(const float* x, std::size_t m,
                                                  std::int16_t* codes, const Gain& g) {
  convert_avx2_as<false>(x, m, codes, g, 0.0f);
}

void convert(const float* x, std::size_t m, std::int16_t* codes, const Gain& g) {
  if (has_isa(Isa::avx2)) {
    convert_avx2(x, m, codes, g);
  } else {
    convert_baseline(x, m, codes, g);
  }
}

// The codes of m floats when none is NaN or beyond `limit` in magnitude, in
// one pass where the CPU has AVX2; false otherwise, the codes then unusable.
bool convert_within(const float* x, std::size_t m, std::int16_t* codes, const Gain& g,
                    float limit) {
  if (has_isa(Isa::avx2)) return convert_avx2_as<true>(x, m, codes, g, limit);
  std::uint32_t bad = 0;
  for (std::size_t j = 0; j < m; ++j) bad |= std::fabs(x[j]) <= limit ? 0U : 1U;
  if (bad) return false;
  convert_baseline(x, m, codes, g);
  return true;
}

DacReport convert_checked(const float* x, std::size_t n, std::size_t parts, std::int16_t* codes,
                          const DacScale& scale) {
  const DacReport r = scan(x, n, parts, scale.full_scale);
  if (r.written(scale)) convert(x, n * parts, codes, gain_of(scale));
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
  std::vector<DacReport> reports(pieces);
  const auto span = [&](std::size_t p) { return std::min(kPiece, n - p * kPiece); };
  parallel_for_each(pieces, num_threads(), [&](std::size_t p) {
    reports[p] = scan(x + p * kPiece * parts, span(p), parts, scale.full_scale);
    shift_report(reports[p], p * kPiece);
  });
  DacReport total;
  for (const DacReport& r : reports) merge_report(total, r);
  if (!total.written(scale)) return total;
  const Gain g = gain_of(scale);
  parallel_for_each(pieces, num_threads(), [&](std::size_t p) {
    convert(x + p * kPiece * parts, span(p) * parts, codes + p * kPiece * parts, g);
  });
  return total;
}

// Piece p of window w: the window's samples [from, from + count).
struct Piece {
  std::size_t window;
  std::size_t from;
  std::size_t count;
};

// A piece decoded into `scratch` and written as codes, I and Q interleaved
// for a complex decode, or with Q codes of zero for a widened real one. A
// refused piece leaves the window's codes as they were: its samples are
// scanned before any code is written, or, widened, its codes are made in
// `staged` (room for 2 * kPiece) and copied out.
template <class T>
DacReport piece_codes(const PreparedDecode& prepared, const CodeWindow& w, const Piece& piece,
                      T* scratch, std::int16_t* staged, const DacScale& scale) {
  constexpr std::size_t parts = std::is_same_v<T, float> ? 1 : 2;
  const std::size_t m = piece.count * parts;
  prepared.write_part(scratch, piece.from, piece.count);
  const auto* x = reinterpret_cast<const float*>(scratch);
  if (!w.widen) {
    // The samples, still in the core's cache, are looked at first (one pass
    // that vectorises, nearly always finding all within full scale); the
    // codes then go straight to the window, only if they are written.
    const DacReport r = scan(x, piece.count, parts, scale.full_scale);
    if (r.written(scale)) convert(x, m, w.codes + piece.from * parts, gain_of(scale));
    return r;
  }
  DacReport r;
  // Nearly always every sample is within full scale: one pass says so and
  // makes the codes; otherwise the samples are looked at one by one.
  if (!convert_within(x, m, staged, gain_of(scale), float_limit(scale.full_scale))) {
    r = scan(x, piece.count, parts, scale.full_scale);
    if (!r.written(scale)) return r;
    convert(x, m, staged, gain_of(scale));
  }
  std::int16_t* dst = w.codes + 2 * piece.from;
  for (std::size_t k = 0; k < piece.count; ++k) {
    dst[2 * k] = staged[k];
    dst[2 * k + 1] = 0;
  }
  return r;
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

void decode_codes(std::vector<CodeWindow>& windows, WaveCache& wc, std::size_t length,
                  const DacScale& scale) {
  const std::size_t count = windows.size();
  // Every piece of every window is a task of its own, so that a few long
  // windows keep all threads busy; the first tasks prepare the windows. Each
  // thread takes the next task until none is left (a thread the machine holds
  // up leaves its share to the others), with one scratch buffer of its own,
  // which stays in its core's cache. One parallel loop in all: starting the
  // threads costs more than preparing a window.
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t from = 0; from < length; from += kPiece)
      pieces.push_back({i, from, std::min(kPiece, length - from)});
  }
  const std::size_t tasks = count + pieces.size();
  std::vector<PreparedDecode> prepared(count);
  enum : int { pending, done, failed };
  std::vector<std::atomic<int>> state(count);
  std::vector<std::exception_ptr> errors(tasks);
  std::vector<DacReport> reports(pieces.size());
  const std::size_t runs =
      pieces.size() < 2 ? 1 : std::min<std::size_t>(tasks, static_cast<std::size_t>(num_threads()));
  std::atomic<std::size_t> next = 0;
  parallel_for_each(runs, static_cast<int>(runs), [&](std::size_t) {
    // Written whole by write_part: no zeros first.
    const auto scratch = std::make_unique_for_overwrite<cfloat[]>(kPiece);
    const auto staged = std::make_unique_for_overwrite<std::int16_t[]>(2 * kPiece);
    for (std::size_t t = next++; t < tasks; t = next++) {
      if (t < count) {
        const CodeWindow& w = windows[t];
        try {
          prepared[t] = prepare_decode(w.env, wc, w.start, w.end, Outside::zeros);
          if (prepared[t].length != length) {
            throw std::logic_error("decode_codes: length is not the window's sample count.");
          }
          state[t] = done;
        } catch (...) {
          errors[t] = std::current_exception();
          state[t] = failed;
        }
        state[t].notify_all();
        continue;
      }
      const Piece& piece = pieces[t - count];
      // The window's task was taken before this one: it is being prepared.
      state[piece.window].wait(pending);
      if (state[piece.window] == failed) continue;
      const PreparedDecode& p = prepared[piece.window];
      const CodeWindow& w = windows[piece.window];
      DacReport& r = reports[t - count];
      try {
        r = p.is_complex ? piece_codes(p, w, piece, scratch.get(), staged.get(), scale)
                         : piece_codes(p, w, piece, reinterpret_cast<float*>(scratch.get()),
                                       staged.get(), scale);
      } catch (...) {
        errors[t] = std::current_exception();
      }
      shift_report(r, piece.from);
    }
  });
  // As a loop over the windows, then over their pieces, would fail.
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  for (std::size_t i = 0; i < count; ++i) {
    windows[i].start_time = prepared[i].start_time;
    windows[i].report = DacReport();
  }
  for (std::size_t t = 0; t < pieces.size(); ++t)
    merge_report(windows[pieces[t].window].report, reports[t]);
}

}  // namespace ondulix
