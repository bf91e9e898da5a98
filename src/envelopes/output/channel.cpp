#include "channel.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

#include "../core/edges.h"
#include "../core/rounding.h"
#include "../core/threads.h"
#include "../sampling/decode.h"
#include "../sampling/kernels.h"

namespace ondulix {

namespace {

// Samples corrected at a time: their doubles stay in the core's cache.
constexpr std::size_t kPiece = std::size_t{1} << 14;
// Samples widened or corrected at a time, a filter block: a thread's run of
// them is the run of blocks it filters last, still in its core's cache.
constexpr std::size_t kPart = kRecurrenceBlock;
// Samples of a window filtered at a time, a multiple of kPart: on one
// thread, small enough to stay in the core's caches from one pass to the
// next; on a team, each thread's share of them, with fewer passes to wait
// for.
constexpr std::size_t kStretch = std::size_t{1} << 18;
constexpr std::size_t kTeamStretch = std::size_t{1} << 20;

// Scaled values at least this large are beyond any code, and too large for
// round_half_even.
constexpr double kHuge = 1125899906842624.0;  // 2^50

struct Codes {
  double gain;
  double max;
};

enum Verdict : int { fits = 0, beyond = 1, nan = 2 };

// The code of v, saturated; what it would have been, in the verdict.
inline int code_of(double v, const Codes& c, double& code) {
  const double scaled = v * c.gain;
  if (scaled != scaled) {
    code = 0.0;
    return nan;
  }
  if (!(std::fabs(scaled) < kHuge)) {
    code = std::copysign(c.max, scaled);
    return beyond;
  }
  const double r = round_half_even(scaled);
  if (std::fabs(r) > c.max) {
    code = std::copysign(c.max, r);
    return beyond;
  }
  code = r;
  return fits;
}

void count(OutputReport& r, int verdict, std::size_t at) {
  if (verdict == nan) {
    if (r.nan++ == 0) r.first_nan = at;
  } else if (verdict == beyond) {
    if (r.beyond++ == 0) r.first_beyond = at;
  }
}

double max_code(int bits) { return static_cast<double>((1 << (bits - 1)) - 1); }

// The codes of n values into c[0, n), in one pass: true
// when every one fits. Otherwise the codes are unusable: code_of tells.
bool fast_codes(const double* v, std::size_t n, const Codes& g, std::int32_t* c) {
  std::uint32_t bad = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double r = round_half_even(std::clamp(v[k] * g.gain, -kHuge, kHuge));
    const bool inside = std::fabs(r) <= g.max;  // false for NaN
    bad |= inside ? 0U : 1U;
    c[k] = static_cast<std::int32_t>(inside ? r : 0.0);
  }
  return bad == 0;
}

// The saturated codes of n values into c[0, n), each one's verdict joined
// into verdicts[k] (an I and Q pair shares one).
void slow_codes(const double* v, std::size_t n, const Codes& g, std::int32_t* c,
                std::vector<int>& verdicts) {
  for (std::size_t k = 0; k < n; ++k) {
    double code = 0.0;
    verdicts[k] = std::max(verdicts[k], code_of(v[k], g, code));
    c[k] = static_cast<std::int32_t>(code);
  }
}

// The codes of n values plus `offset` into dst[0, n), each cut to its low
// bits by `mask`, in one pass: true when every one fits, as fast_codes
// decides. Otherwise dst is unusable: code_of tells. Compiled for the
// baseline ISA and for AVX2.
inline bool offset_codes_loop(const double* v, std::size_t n, double offset, const Codes& g,
                              std::uint32_t mask, std::uint16_t* dst) {
  std::uint32_t bad = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double r = round_half_even(std::clamp((v[k] + offset) * g.gain, -kHuge, kHuge));
    const bool inside = std::fabs(r) <= g.max;  // false for NaN
    bad |= inside ? 0U : 1U;
    const auto c = static_cast<std::int32_t>(inside ? r : 0.0);
    dst[k] = static_cast<std::uint16_t>(static_cast<std::uint32_t>(c) & mask);
  }
  return bad == 0;
}

bool offset_codes_baseline(const double* v, std::size_t n, double offset, const Codes& g,
                           std::uint32_t mask, std::uint16_t* dst) {
  return offset_codes_loop(v, n, offset, g, mask, dst);
}

// Four codes of offset_codes_loop, joining to `good` whether each fits:
// clamping a NaN to an end, which the loop leaves NaN, gives a code beyond
// the end codes all the same.
__attribute__((target("avx2"))) inline __m128i four_codes(const double* at, __m256d offset,
                                                          __m256d gain, __m256d top, __m128i mask,
                                                          __m256d& good) {
  const __m256d huge = _mm256_set1_pd(kHuge);
  const __m256d rounder = _mm256_set1_pd(kRounder);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  const __m256d scaled = _mm256_mul_pd(_mm256_add_pd(_mm256_loadu_pd(at), offset), gain);
  const __m256d clamped =
      _mm256_min_pd(_mm256_max_pd(scaled, _mm256_sub_pd(_mm256_setzero_pd(), huge)), huge);
  const __m256d r = _mm256_sub_pd(_mm256_add_pd(clamped, rounder), rounder);
  const __m256d inside = _mm256_cmp_pd(_mm256_and_pd(r, magnitude), top, _CMP_LE_OQ);
  good = _mm256_and_pd(good, inside);
  return _mm_and_si128(_mm256_cvttpd_epi32(_mm256_and_pd(r, inside)), mask);
}

// Eight values at a time, as offset_codes_loop computes them.
__attribute__((target("avx2"))) bool offset_codes_avx2(const double* v, std::size_t n,
                                                       double offset, const Codes& g,
                                                       std::uint32_t mask, std::uint16_t* dst) {
  const __m256d add = _mm256_set1_pd(offset);
  const __m256d gain = _mm256_set1_pd(g.gain);
  const __m256d top = _mm256_set1_pd(g.max);
  const __m128i low = _mm_set1_epi32(static_cast<int>(mask));
  __m256d good = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m128i a = four_codes(v + k, add, gain, top, low, good);
    const __m128i b = four_codes(v + k + 4, add, gain, top, low, good);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_packus_epi32(a, b));
  }
  const bool rest = offset_codes_loop(v + k, n - k, offset, g, mask, dst + k);
  return rest && _mm256_movemask_pd(good) == 0xF;
}

bool offset_codes(const double* v, std::size_t n, double offset, const Codes& g, std::uint32_t mask,
                  std::uint16_t* dst) {
  return has_isa(Isa::avx2) ? offset_codes_avx2(v, n, offset, g, mask, dst)
                            : offset_codes_baseline(v, n, offset, g, mask, dst);
}

// Samples [from, from + n) of the corrected values, I then Q when `im`.
template <class T>
void write_samples(T* out, std::size_t from, const double* re, const double* im, std::size_t n) {
  if (im == nullptr) {
    for (std::size_t k = 0; k < n; ++k) out[from + k] = static_cast<T>(re[k]);
    return;
  }
  for (std::size_t k = 0; k < n; ++k) {
    out[2 * (from + k)] = static_cast<T>(re[k]);
    out[2 * (from + k) + 1] = static_cast<T>(im[k]);
  }
}

}  // namespace

std::vector<GridSpan> marker_spans(const std::vector<std::array<double, 2>>& intervals,
                                   double delay, double resolution) {
  // The first grid point at or after the edge x, within rounding.
  const auto from_edge = [resolution](double x) {
    const double tol = edge_tolerance(std::fabs(x), std::fabs(x));
    const double k = std::ceil(x / resolution);
    if (!std::isfinite(x) || !(std::fabs(k) < 0x1p62))
      throw std::invalid_argument("A marker time is not finite or too far from 0 for the grid.");
    auto i = static_cast<std::int64_t>(k);
    while (static_cast<double>(i - 1) * resolution >= x - tol) --i;
    while (static_cast<double>(i) * resolution < x - tol) ++i;
    return i;
  };
  std::vector<GridSpan> spans;
  for (const auto& [start, end] : intervals) {
    const GridSpan g{from_edge(start + delay), from_edge(end + delay)};
    if (g.first < g.end) spans.push_back(g);
  }
  std::sort(spans.begin(), spans.end(),
            [](const GridSpan& a, const GridSpan& b) { return a.first < b.first; });
  std::vector<GridSpan> joined;
  for (const GridSpan& g : spans) {
    if (!joined.empty() && g.first <= joined.back().end) {
      joined.back().end = std::max(joined.back().end, g.end);
    } else {
      joined.push_back(g);
    }
  }
  return joined;
}

void ChannelRun::marker_bits(std::int64_t first, std::size_t n, std::uint16_t* bits) const {
  const std::int64_t last = first + static_cast<std::int64_t>(n);
  for (const Marker& m : plan_.markers) {
    const auto bit = static_cast<std::uint16_t>(1U << m.bit);
    auto it = std::upper_bound(m.spans.begin(), m.spans.end(), first,
                               [](std::int64_t k, const GridSpan& g) { return k < g.end; });
    for (; it != m.spans.end() && it->first < last; ++it) {
      const std::int64_t lo = std::max(it->first, first) - first;
      const std::int64_t hi = std::min(it->end, last) - first;
      for (std::int64_t k = lo; k < hi; ++k) bits[k] |= bit;
    }
  }
}

void check_plan(const ChannelPlan& p) {
  if (!std::isfinite(p.full_scale) || !(p.full_scale > 0.0))
    throw std::invalid_argument("full_scale must be a finite number above 0.");
  if (p.bits < 2 || p.bits > 16) throw std::invalid_argument("bits must be from 2 to 16.");
  if (!std::isfinite(max_code(p.bits) / p.full_scale))
    throw std::invalid_argument("full_scale is too small: its codes per unit are not finite.");
  const auto finite = [](const auto& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
  };
  if (!finite(p.matrix) || !finite(p.iq_offset) || !std::isfinite(p.offset))
    throw std::invalid_argument("The channel's corrections must be finite.");
  for (const Marker& m : p.markers) {
    if (m.bit < p.bits || m.bit > 15)
      throw std::invalid_argument("A marker bit must be from bits to 15.");
  }
}

ChannelRun::ChannelRun(ChannelPlan plan) : plan_(std::move(plan)) {
  check_plan(plan_);
  cascades_.emplace_back(plan_.filters);
  if (plan_.complex) cascades_.emplace_back(plan_.filters);
}

float* ChannelRun::decode_buffer(std::size_t floats) {
  decoded_.resize(floats);
  return decoded_.data();
}

OutputReport ChannelRun::advance(const float* decoded, bool decoded_complex, std::int64_t first,
                                 std::size_t length, void* out, OutputKind kind, int threads) {
  const bool iq = plan_.complex;
  if (decoded_complex && !iq) throw std::logic_error("ChannelRun::advance: complex samples.");
  // Stretches of the window taken one after the other, their doubles small
  // enough to stay in the cores' caches from one pass to the next.
  const std::size_t stretch = usable_threads(threads) > 1 ? kTeamStretch : kStretch;
  re_.resize(std::min(length, stretch));
  im_.resize(iq ? re_.size() : 0);
  double* const re = re_.data();
  double* const im = im_.data();
  OutputReport report;
  for (std::size_t start = 0; start < length; start += stretch) {
    const std::size_t size = std::min(stretch, length - start);
    const std::size_t pieces = (size + kPart - 1) / kPart;
    const auto span = [&](std::size_t p) { return std::min(kPart, size - p * kPart); };
    parallel_for_each(pieces, threads, [&](std::size_t p) {
      const std::size_t from = p * kPart;
      const std::size_t n = span(p);
      if (decoded_complex) {
        const float* src = decoded + 2 * start;
        for (std::size_t k = from; k < from + n; ++k) {
          re[k] = src[2 * k];
          im[k] = src[2 * k + 1];
        }
      } else {
        const float* src = decoded + start;
        for (std::size_t k = from; k < from + n; ++k) re[k] = src[k];
        if (iq) std::fill_n(im + from, n, 0.0);
      }
    });
    poll_cancel();
    const std::int64_t at = first + static_cast<std::int64_t>(start);
    cascades_[0].run(re, size, at, threads);
    if (iq) cascades_[1].run(im, size, at, threads);
    poll_cancel();
    std::vector<OutputReport> reports(pieces);
    parallel_for_each(pieces, threads, [&](std::size_t p) {
      reports[p] = finish(re + p * kPart, iq ? im + p * kPart : nullptr, first, start + p * kPart,
                          span(p), out, kind);
    });
    for (const OutputReport& r : reports) {
      if (report.first_beyond == OutputReport::none) report.first_beyond = r.first_beyond;
      if (report.first_nan == OutputReport::none) report.first_nan = r.first_nan;
      report.beyond += r.beyond;
      report.nan += r.nan;
    }
  }
  return report;
}

OutputReport ChannelRun::finish(double* re, double* im, std::int64_t first, std::size_t from,
                                std::size_t n, void* out, OutputKind kind) const {
  const Codes codes{max_code(plan_.bits) / plan_.full_scale, max_code(plan_.bits)};
  const auto& m = plan_.matrix;
  const auto& o = plan_.iq_offset;
  const bool iq = im != nullptr;
  OutputReport report;
  const bool words = kind == OutputKind::words;
  if (!iq && (kind == OutputKind::codes || words)) {
    // Codes are cut to 16 bits, words to the code's own; adding an offset of
    // zero changes no code.
    const auto mask = words ? static_cast<std::uint32_t>((1U << plan_.bits) - 1U) : 0xFFFFU;
    auto* dst = static_cast<std::uint16_t*>(out) + from;
    if (!offset_codes(re, n, plan_.offset, codes, mask, dst)) {
      if (plan_.offset != 0.0) {
        for (std::size_t k = 0; k < n; ++k) re[k] += plan_.offset;
      }
      std::vector<std::int32_t> ci(n);
      std::vector<int> verdicts(n, fits);
      slow_codes(re, n, codes, ci.data(), verdicts);
      for (std::size_t k = 0; k < n; ++k) {
        count(report, verdicts[k], from + k);
        dst[k] = static_cast<std::uint16_t>(static_cast<std::uint32_t>(ci[k]) & mask);
      }
    }
    if (words) marker_bits(first + static_cast<std::int64_t>(from), n, dst);
    return report;
  }
  if (iq) {
    for (std::size_t k = 0; k < n; ++k) {
      const double i = re[k];
      const double q = im[k];
      re[k] = m[0] * i + m[1] * q + o[0];
      im[k] = m[2] * i + m[3] * q + o[1];
    }
  } else if (plan_.offset != 0.0) {
    for (std::size_t k = 0; k < n; ++k) re[k] += plan_.offset;
  }
  if (kind == OutputKind::floats) {
    write_samples(static_cast<float*>(out), from, re, im, n);
    return report;
  }
  if (kind == OutputKind::doubles) {
    write_samples(static_cast<double*>(out), from, re, im, n);
    return report;
  }
  std::vector<std::int32_t> ci(n);
  std::vector<std::int32_t> cq(iq ? n : 0);
  bool fit = fast_codes(re, n, codes, ci.data());
  if (iq) fit = fast_codes(im, n, codes, cq.data()) && fit;
  if (!fit) {
    std::vector<int> verdicts(n, fits);
    slow_codes(re, n, codes, ci.data(), verdicts);
    if (iq) slow_codes(im, n, codes, cq.data(), verdicts);
    for (std::size_t k = 0; k < n; ++k) count(report, verdicts[k], from + k);
  }
  if (kind == OutputKind::codes) {
    auto* dst = static_cast<std::int16_t*>(out);
    if (iq) {
      for (std::size_t k = 0; k < n; ++k) {
        dst[2 * (from + k)] = static_cast<std::int16_t>(ci[k]);
        dst[2 * (from + k) + 1] = static_cast<std::int16_t>(cq[k]);
      }
    } else {
      for (std::size_t k = 0; k < n; ++k) dst[from + k] = static_cast<std::int16_t>(ci[k]);
    }
    return report;
  }
  // Words: the code's low `bits` bits in two's complement, the marker bits above.
  std::vector<std::uint16_t> bits(n, 0);
  marker_bits(first + static_cast<std::int64_t>(from), n, bits.data());
  const auto mask = static_cast<std::uint32_t>((1U << plan_.bits) - 1U);
  const auto word = [&](std::int32_t c, std::uint16_t b) {
    return static_cast<std::uint16_t>((static_cast<std::uint32_t>(c) & mask) | b);
  };
  auto* dst = static_cast<std::uint16_t*>(out);
  if (iq) {
    for (std::size_t k = 0; k < n; ++k) {
      dst[2 * (from + k)] = word(ci[k], bits[k]);
      dst[2 * (from + k) + 1] = word(cq[k], bits[k]);
    }
  } else {
    for (std::size_t k = 0; k < n; ++k) dst[from + k] = word(ci[k], bits[k]);
  }
  return report;
}

double output_step(std::vector<OutputWindow>& windows, WaveCache& wc, double start, double end,
                   std::size_t length) {
  // Every channel's envelope to decode.
  struct Job {
    EnvPtr env;
    PreparedDecode prepared;
    float* samples;
  };
  std::vector<Job> jobs;
  for (const OutputWindow& w : windows) jobs.push_back({w.env, {}, nullptr});
  // Preparing a decode runs parallel loops of its own: the channels are
  // prepared side by side only when they are enough to fill the threads.
  const int threads = num_threads();
  const bool across = windows.size() >= static_cast<std::size_t>(threads);
  parallel_for_each(jobs.size(), across ? threads : 1, [&](std::size_t j) {
    Job& job = jobs[j];
    job.prepared = prepare_decode(job.env, wc, start, end, Outside::zeros);
    if (job.prepared.length != length)
      throw std::logic_error("output_step: length is not the window's sample count.");
    job.samples = windows[j].run->decode_buffer(length * (job.prepared.is_complex ? 2 : 1));
  });
  // Pieces of every decode in one loop, so that one long window keeps all
  // threads busy.
  struct Piece {
    std::size_t job;
    std::size_t from;
    std::size_t count;
  };
  std::vector<Piece> pieces;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    for (std::size_t from = 0; from < length; from += kPiece)
      pieces.push_back({j, from, std::min(kPiece, length - from)});
  }
  parallel_for_each(pieces.size(), threads, [&](std::size_t p) {
    const Piece& piece = pieces[p];
    const Job& job = jobs[piece.job];
    if (job.prepared.is_complex) {
      auto* dst = reinterpret_cast<cfloat*>(job.samples) + piece.from;
      job.prepared.write_part(dst, piece.from, piece.count);
    } else {
      job.prepared.write_part(job.samples + piece.from, piece.from, piece.count);
    }
  });
  const double resolution = wc.resolution();
  const std::int64_t first =
      jobs.empty() ? 0 : std::llround(jobs[0].prepared.start_time / resolution);
  parallel_for_each(windows.size(), across ? threads : 1, [&](std::size_t i) {
    OutputWindow& w = windows[i];
    const Job& job = jobs[i];
    w.report = w.run->advance(job.samples, job.prepared.is_complex, first, length, w.out, w.kind,
                              across ? 1 : threads);
  });
  return jobs.empty() ? start : jobs[0].prepared.start_time;
}

}  // namespace ondulix
