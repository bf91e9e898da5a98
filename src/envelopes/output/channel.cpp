#include "channel.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

#include "../core/rounding.h"
#include "../core/threads.h"
#include "../sampling/decode.h"

namespace ondulix {

namespace {

// Samples corrected at a time: their doubles stay in the core's cache.
constexpr std::size_t kPiece = std::size_t{1} << 14;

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

// One value's output: the code, or the code's bits with the marker bits.
inline void put(void* out, std::size_t at, OutputKind kind, double code, std::uint16_t marks,
                std::uint16_t mask) {
  const auto c = static_cast<std::int16_t>(static_cast<std::int32_t>(code));
  if (kind == OutputKind::codes) {
    static_cast<std::int16_t*>(out)[at] = c;
  } else {
    static_cast<std::uint16_t*>(out)[at] =
        static_cast<std::uint16_t>((static_cast<std::uint16_t>(c) & mask) | marks);
  }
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
    if (!m.env) throw std::invalid_argument("A marker needs an envelope.");
  }
}

ChannelRun::ChannelRun(ChannelPlan plan) : plan_(std::move(plan)) {
  check_plan(plan_);
  cascades_.emplace_back(plan_.filters);
  if (plan_.complex) cascades_.emplace_back(plan_.filters);
}

OutputReport ChannelRun::advance(const float* decoded, bool decoded_complex,
                                 const std::vector<const float*>& marks, std::size_t length,
                                 void* out, OutputKind kind) {
  if (marks.size() != plan_.markers.size())
    throw std::logic_error("ChannelRun::advance: one sample array a marker.");
  const bool iq = plan_.complex;
  if (decoded_complex && !iq) throw std::logic_error("ChannelRun::advance: complex samples.");
  const Codes codes{max_code(plan_.bits) / plan_.full_scale, max_code(plan_.bits)};
  const auto mask = static_cast<std::uint16_t>((1U << plan_.bits) - 1U);
  const auto& m = plan_.matrix;
  const auto& o = plan_.iq_offset;
  OutputReport report;
  const auto re = std::make_unique_for_overwrite<double[]>(kPiece);
  const auto im = std::make_unique_for_overwrite<double[]>(iq ? kPiece : 0);
  for (std::size_t from = 0; from < length; from += kPiece) {
    poll_cancel();
    const std::size_t n = std::min(kPiece, length - from);
    if (decoded_complex) {
      for (std::size_t k = 0; k < n; ++k) {
        re[k] = decoded[2 * (from + k)];
        im[k] = decoded[2 * (from + k) + 1];
      }
    } else {
      for (std::size_t k = 0; k < n; ++k) re[k] = decoded[from + k];
      if (iq) std::fill_n(im.get(), n, 0.0);
    }
    cascades_[0].run(re.get(), n);
    if (iq) {
      cascades_[1].run(im.get(), n);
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
      write_samples(static_cast<float*>(out), from, re.get(), iq ? im.get() : nullptr, n);
      continue;
    }
    if (kind == OutputKind::doubles) {
      write_samples(static_cast<double*>(out), from, re.get(), iq ? im.get() : nullptr, n);
      continue;
    }
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t at = from + k;
      std::uint16_t bits = 0;
      for (std::size_t b = 0; b < marks.size(); ++b) {
        if (marks[b][at] != 0.0f) bits |= static_cast<std::uint16_t>(1U << plan_.markers[b].bit);
      }
      double ci = 0.0;
      int verdict = code_of(re[k], codes, ci);
      if (iq) {
        double cq = 0.0;
        verdict = std::max(verdict, code_of(im[k], codes, cq));
        put(out, 2 * at, kind, ci, bits, mask);
        put(out, 2 * at + 1, kind, cq, bits, mask);
      } else {
        put(out, at, kind, ci, bits, mask);
      }
      count(report, verdict, at);
    }
  }
  return report;
}

double output_step(std::vector<OutputWindow>& windows, WaveCache& wc, double start, double end,
                   std::size_t length) {
  // Every envelope to decode: each channel's, then each of its markers'.
  struct Job {
    EnvPtr env;
    PreparedDecode prepared;
    std::unique_ptr<float[]> samples;
  };
  std::vector<Job> jobs;
  for (const OutputWindow& w : windows) {
    jobs.push_back({w.env, {}, nullptr});
    for (const Marker& m : w.run->plan().markers) jobs.push_back({m.env, {}, nullptr});
  }
  parallel_for_each(jobs.size(), num_threads(), [&](std::size_t j) {
    Job& job = jobs[j];
    job.prepared = prepare_decode(job.env, wc, start, end, Outside::zeros);
    if (job.prepared.length != length)
      throw std::logic_error("output_step: length is not the window's sample count.");
    job.samples =
        std::make_unique_for_overwrite<float[]>(length * (job.prepared.is_complex ? 2 : 1));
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
  parallel_for_each(pieces.size(), num_threads(), [&](std::size_t p) {
    const Piece& piece = pieces[p];
    const Job& job = jobs[piece.job];
    if (job.prepared.is_complex) {
      auto* dst = reinterpret_cast<cfloat*>(job.samples.get()) + piece.from;
      job.prepared.write_part(dst, piece.from, piece.count);
    } else {
      job.prepared.write_part(job.samples.get() + piece.from, piece.from, piece.count);
    }
  });
  std::vector<std::size_t> first_job(windows.size());
  for (std::size_t i = 0, j = 0; i < windows.size(); ++i) {
    first_job[i] = j;
    j += 1 + windows[i].run->plan().markers.size();
  }
  parallel_for_each(windows.size(), num_threads(), [&](std::size_t i) {
    OutputWindow& w = windows[i];
    const Job& job = jobs[first_job[i]];
    std::vector<const float*> marks;
    for (std::size_t b = 0; b < w.run->plan().markers.size(); ++b) {
      const Job& mark = jobs[first_job[i] + 1 + b];
      if (mark.prepared.is_complex)
        throw std::invalid_argument("A marker's envelope must be real.");
      marks.push_back(mark.samples.get());
    }
    w.report =
        w.run->advance(job.samples.get(), job.prepared.is_complex, marks, length, w.out, w.kind);
  });
  return jobs.empty() ? start : jobs[0].prepared.start_time;
}

}  // namespace ondulix
