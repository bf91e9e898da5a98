#include "decode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "../algebra/sum.h"
#include "../core/envelope.h"
#include "../core/quantize.h"
#include "../core/threads.h"
#include "../core/types.h"
#include "kernels.h"
#include "overlap_add.h"
#include "stretches.h"
#include "wave_cache.h"
#include "windowed.h"

namespace ondulix {

namespace {

// Samples to insert or remove, from a time difference counted in steps.
// (std::round rounds halves away from zero, as llround does, and the count
// is checked before it becomes an integer.)
std::int64_t steps(double span, double resolution) {
  return checked_count(std::round(span / resolution), "The decode window");
}

struct WindowSteps {
  std::int64_t s_k;
  std::int64_t e_k;
};

WindowSteps window_steps(double start, double end, const WaveCache& wc) {
  // The window's bounds are aligned as a leaf's start is.
  const std::int64_t s_k = wc.place(start, "The window start").step;
  const std::int64_t e_k = wc.place(end, "The window end").step;
  if (e_k < s_k) throw std::runtime_error("Input end < input start!");
  if (e_k - s_k > kMaxSamples)
    throw std::runtime_error("The decode window needs more than 2^31 samples.");
  return {s_k, e_k};
}

// The first sample of out that is not finite, or `length`: a long output is
// read on the decode's threads, in as many parts.
template <class T>
std::size_t first_bad_sample(const T* out, std::size_t length) {
  constexpr std::size_t kScanPerPiece = std::size_t{1} << 18;
  const WorkSplit split = split_work(length, kScanPerPiece);
  if (split.pieces == 1) return first_non_finite(out, length);
  std::vector<std::size_t> found(split.pieces);
  parallel_for_each(split.pieces, split.team, [&](std::size_t k) {
    found[k] =
        split.begin(k) + first_non_finite(out + split.begin(k), split.end(k) - split.begin(k));
  });
  for (std::size_t k = 0; k < split.pieces; ++k) {
    if (found[k] < split.end(k)) return found[k];
  }
  return length;
}

// A root's lazy wave is written in ranges of at least this many samples: a
// plain scaled copy costs far less a sample than products by its factors.
constexpr std::size_t kCopyPerRange = std::size_t{1} << 16;
constexpr std::size_t kWritePerRange = std::size_t{1} << 12;

const EnvPtr& checked_root(const EnvPtr& env) {
  if (!env) throw std::invalid_argument("decode_envelope needs an envelope, not a null reference.");
  return env;
}

template <class T>
DecodedWave decode_with(const PreparedDecode& prepared) {
  auto wave = std::make_shared<Wave<T>>(prepared.length);
  prepared.write(wave->data());
  return {prepared.start_time, std::move(wave), prepared.is_complex};
}

DecodedWave decode_prepared(const PreparedDecode& prepared) {
  return prepared.is_complex ? decode_with<cfloat>(prepared) : decode_with<float>(prepared);
}

}  // namespace

std::size_t window_length(double start, double end, const WaveCache& wc) {
  const WindowSteps w = window_steps(start, end, wc);
  return static_cast<std::size_t>(w.e_k - w.s_k);
}

WindowPlan plan_window(double t0, std::int64_t n, double start, double end, const WaveCache& wc,
                       Outside outside) {
  const double res = wc.resolution();
  const WindowSteps w = window_steps(start, end, wc);
  const double new_start = static_cast<double>(w.s_k) * res;
  const std::int64_t length = w.e_k - w.s_k;
  // Nothing was decoded: the window holds only zeros.
  if (n == 0) return {new_start, static_cast<std::size_t>(length), 0};
  // The window sample that the decoded wave's first sample falls on. Both lie
  // on the grid, so the wave and the window are compared in whole steps: a
  // time far from 0, rounded, never decides which samples they share.
  const std::int64_t at = steps(t0 - new_start, res);
  const bool before = at + n <= 0;  // the wave ends before the window starts
  const bool after = at >= length;  // the wave starts at or after the window's end
  if ((before || after) && outside == Outside::zeros) {
    // Every decoded sample lands after the window's last one.
    return {new_start, static_cast<std::size_t>(length), length};
  }
  if (before) throw std::runtime_error("Input start > env.end()!");
  if (after) throw std::runtime_error("Input end < env.start()!");
  return {new_start, static_cast<std::size_t>(length), at};
}

template <class T>
bool PreparedDecode::windowed_root(const EnvPtr& env, WaveCache& wc, const double* window,
                                   Outside outside, Root<T>& root, PreparedDecode& out) {
  // The window is planned on the whole wave's span, so that it gives the
  // whole decode's errors and placement; then only what it covers is sampled.
  const auto span = windowed_wave<T>(*env, wc, 0.0, 0, 0);
  if (!span) return false;
  const auto total = static_cast<std::int64_t>(span->total);
  const WindowPlan plan = plan_window(span->time, total, window[0], window[1], wc, outside);
  const auto length = static_cast<std::int64_t>(plan.length);
  const std::int64_t from = std::clamp<std::int64_t>(-plan.at, 0, total);
  const std::int64_t to = std::clamp<std::int64_t>(length - plan.at, from, total);
  auto parts = windowed_pieces<T>(*env, wc, 0.0, from, to, span->total);
  out.start_time = plan.start_time;
  out.length = plan.length;
  out.at_ = plan.at + static_cast<std::int64_t>(parts->front().first);
  if (parts->size() == 1) {
    root.lazy = std::move(parts->front().wave);
  } else {
    for (auto& part : *parts) root.pieces.push_back(std::move(part.wave));
  }
  return true;
}

template <class T>
PreparedDecode PreparedDecode::walk(const EnvPtr& env, WaveCache& wc, const double* window,
                                    Outside outside, bool late) {
  PreparedDecode out;
  out.is_complex = !std::is_same_v<T, float>;
  if (late) out.late_cache_ = &wc;
  Root<T> root;
  double t0 = 0.0;
  std::size_t n = 0;
  std::optional<WaveSpan> late_span;
  if (late && env->env_type() != EnvType::EnvSum) late_span = wave_span<T>(*env, wc, 0.0);
  if (late_span && late_span->total > kLongBlock) {
    // Nothing is sampled before the writes.
    root.late = {env, late_span->total};
    out.start_time = late_span->time;
    out.length = late_span->total;
    out.root_ = std::move(root);
    out.resolution_ = wc.resolution();
    return out;
  }
  if (env->env_type() == EnvType::EnvSum && window &&
      static_cast<const EnvSum&>(*env).size() == 0) {
    // Nothing plays: the window is left with zeros (n stays 0).
  } else if (env->env_type() == EnvType::EnvSum) {
    // A root sum adds its children straight into the output.
    root.sum = sum_parts<T>(static_cast<const EnvSum&>(*env), wc, 0.0);
    root.sum.late_in_writes = late;
    t0 = root.sum.start;
    n = root.sum.length;
  } else if (window && windowed_root(env, wc, window, outside, root, out)) {
    // The leaf below it was sampled over what the window covers alone.
    out.root_ = std::move(root);
    out.resolution_ = wc.resolution();
    return out;
  } else {
    TimedLazyArray<T> timed;
    if constexpr (std::is_same_v<T, float>) {
      timed = env->real_time_func(wc, 0.0);
    } else {
      timed = env->complex_time_func(wc, 0.0);
    }
    t0 = timed.time;
    n = timed.wave->size();
    root.lazy = std::move(timed.wave);
  }
  if (window) {
    const WindowPlan plan =
        plan_window(t0, static_cast<std::int64_t>(n), window[0], window[1], wc, outside);
    out.start_time = plan.start_time;
    out.length = plan.length;
    out.at_ = plan.at;
  } else {
    out.start_time = t0;
    out.length = n;
  }
  // Only the pulses the window covers have their blocks looked up.
  if (root.is_sum()) resolve(root.sum, wc, out.at_, out.length);
  out.root_ = std::move(root);
  out.resolution_ = wc.resolution();
  return out;
}

PreparedDecode prepare_decode(const EnvPtr& env, WaveCache& wc) {
  return checked_root(env)->is_complex()
             ? PreparedDecode::walk<cfloat>(env, wc, nullptr, Outside::refuse)
             : PreparedDecode::walk<float>(env, wc, nullptr, Outside::refuse);
}

PreparedDecode prepare_scan(const EnvPtr& env, WaveCache& wc) {
  return checked_root(env)->is_complex()
             ? PreparedDecode::walk<cfloat>(env, wc, nullptr, Outside::refuse, true)
             : PreparedDecode::walk<float>(env, wc, nullptr, Outside::refuse, true);
}

PreparedDecode prepare_decode(const EnvPtr& env, WaveCache& wc, double start, double end,
                              Outside outside) {
  const double window[2] = {start, end};
  return checked_root(env)->is_complex() ? PreparedDecode::walk<cfloat>(env, wc, window, outside)
                                         : PreparedDecode::walk<float>(env, wc, window, outside);
}

template <class T>
void PreparedDecode::write_root(const Root<T>& root, T* out, std::size_t from,
                                std::size_t count) const {
  // Every leaf's block is finite; what its factors and the overlaps of a
  // sum make of it is seen here: by the adding threads for a sum, in a pass
  // over what was written otherwise.
  const std::size_t bad = write_samples(root, out, from, count);
  if (bad < count) {
    char at[32];
    std::snprintf(at, sizeof at, "%g", start_time + static_cast<double>(from + bad) * resolution_);
    throw std::runtime_error(std::string("The decoded sample at t = ") + at +
                             " is not finite in single precision: the factors or the overlapping "
                             "pulses there overflow it.");
  }
}

template <class T>
std::size_t PreparedDecode::write_samples(const Root<T>& root, T* out, std::size_t from,
                                          std::size_t count) const {
  // Output sample from + k is out[k]: the root's wave begins at `at` of out.
  const std::int64_t at = at_ - static_cast<std::int64_t>(from);
  if (root.late) {
    // The whole wave's samples that this write covers, sampled now.
    const auto total = static_cast<std::int64_t>(root.late.total);
    const std::int64_t a = std::clamp<std::int64_t>(-at, 0, total);
    const std::int64_t b =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(count) - at, a, total);
    const auto parts = windowed_pieces<T>(*root.late.env, *late_cache_, 0.0, a, b, root.late.total);
    std::vector<LazyPtr<T>> waves;
    for (const auto& part : *parts) waves.push_back(part.wave);
    return write_lazy<T>(waves, out, at + static_cast<std::int64_t>(parts->front().first), count);
  }
  if (!root.pieces.empty()) return write_lazy<T>(root.pieces, out, at, count);
  // A sum's ranges are scanned by the threads that add them.
  if (root.is_sum()) {
    if (!root.sum.late_in_writes)
      return add_parts(root.sum, root.sum.late, out, count, at, false, true);
    const LateParts<T> late = resolve_late(root.sum, *late_cache_, at, count);
    return add_parts(root.sum, late, out, count, at, false, true);
  }
  return write_lazy<T>({&root.lazy, 1}, out, at, count);
}

template <class T>
std::size_t PreparedDecode::write_lazy(std::span<const LazyPtr<T>> waves, T* out, std::int64_t at,
                                       std::size_t count) {
  const auto total = static_cast<std::int64_t>(count);
  const std::int64_t lo = std::clamp<std::int64_t>(at, 0, total);
  std::int64_t end = at;  // output sample after the last wave
  for (const LazyPtr<T>& w : waves) end += static_cast<std::int64_t>(w->size());
  const std::int64_t hi = std::clamp<std::int64_t>(end, lo, total);
  std::fill(out, out + lo, T(0.0f));
  // The evaluation of each lazy wave where it falls in the window, in ranges
  // on the team: each sample is computed alone.
  std::int64_t first = at;  // output sample of the wave's sample 0
  for (const LazyPtr<T>& wave : waves) {
    const LazyArray<T>& w = *wave;
    const std::int64_t a0 = std::clamp<std::int64_t>(first, lo, hi);
    const std::int64_t b0 =
        std::clamp<std::int64_t>(first + static_cast<std::int64_t>(w.size()), a0, hi);
    const T* src = w.wave->data();
    const auto span = static_cast<std::size_t>(b0 - a0);
    const std::size_t per = w.factors.empty() ? kCopyPerRange : kWritePerRange;
    const WorkSplit split = split_work(span, per);
    parallel_for_each(split.pieces, split.team, [&](std::size_t r) {
      const std::int64_t a = a0 + static_cast<std::int64_t>(split.begin(r));
      const std::int64_t b = a0 + static_cast<std::int64_t>(split.end(r));
      if (w.factors.empty()) {
        // As LazyArray::eval: a plain scaled copy that vectorises.
        const T s = w.scale;
        for (std::int64_t k = a; k < b; ++k) out[k] = src[k - first] * s;
      } else {
        for (std::int64_t k = a; k < b; ++k) out[k] = w.value(static_cast<std::size_t>(k - first));
      }
    });
    first += static_cast<std::int64_t>(w.size());
  }
  std::fill(out + hi, out + total, T(0.0f));
  return first_bad_sample(out, count);
}

void PreparedDecode::write(float* out) const { write_part(out, 0, length); }

void PreparedDecode::write(cfloat* out) const { write_part(out, 0, length); }

void PreparedDecode::write_part(float* out, std::size_t from, std::size_t count) const {
  if (is_complex) throw std::logic_error("A complex decode cannot be written as real samples.");
  write_root(std::get<Root<float>>(root_), out, from, count);
}

void PreparedDecode::write_part(cfloat* out, std::size_t from, std::size_t count) const {
  if (!is_complex) throw std::logic_error("A real decode is written as complex by write_widened.");
  write_root(std::get<Root<cfloat>>(root_), out, from, count);
}

double PreparedDecode::magnitude_bound(std::size_t from, std::size_t count, double enough) const {
  const std::int64_t at = at_ - static_cast<std::int64_t>(from);
  return std::visit(
      [&](const auto& root) {
        // A long leaf's pieces are made by the write itself: nothing is known of them.
        if (!root.pieces.empty()) return std::numeric_limits<double>::infinity();
        if (!root.lazy) return ondulix::magnitude_bound(root.sum, at, count, enough);
        // A root that is not a sum: its wave times the scale, as written.
        const auto& w = *root.lazy;
        if (!w.factors.empty()) return std::numeric_limits<double>::infinity();
        const auto m = static_cast<std::int64_t>(w.size());
        const std::int64_t lo = std::clamp<std::int64_t>(-at, 0, m);
        const std::int64_t hi =
            std::clamp<std::int64_t>(static_cast<std::int64_t>(count) - at, lo, m);
        double peak = 0.0;
        for (std::int64_t k = lo; k < hi; ++k) {
          const auto v = (*w.wave)[static_cast<std::size_t>(k)];
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, float>) {
            peak = std::max(peak, std::fabs(static_cast<double>(v)));
          } else {
            peak = std::max(peak, std::fabs(static_cast<double>(v.real())) +
                                      std::fabs(static_cast<double>(v.imag())));
          }
        }
        const auto s = w.scale;
        double size = 0.0;
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, float>) {
          size = std::fabs(static_cast<double>(s));
        } else {
          size =
              std::fabs(static_cast<double>(s.real())) + std::fabs(static_cast<double>(s.imag()));
        }
        // One product a part, two roundings of 2^-24 at most.
        return peak * size * (1.0 + 0x1p-22);
      },
      root_);
}

std::vector<std::int64_t> PreparedDecode::reached(std::int64_t join) const {
  std::vector<std::int64_t> spans;
  std::visit(
      [&](const auto& root) {
        if (root.late) {
          spans = {0, static_cast<std::int64_t>(root.late.total)};
        } else if (root.lazy) {
          spans = {0, static_cast<std::int64_t>(root.lazy->size())};
        } else if (!root.pieces.empty()) {
          std::int64_t n = 0;
          for (const auto& w : root.pieces) n += static_cast<std::int64_t>(w->size());
          spans = {0, n};
        } else {
          spans = reached_spans(root.sum, join);
        }
      },
      root_);
  // From the root's wave to the output, within the window.
  const auto n = static_cast<std::int64_t>(length);
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < spans.size(); i += 2) {
    const std::int64_t first = std::clamp<std::int64_t>(spans[i] + at_, 0, n);
    const std::int64_t end = std::clamp<std::int64_t>(spans[i + 1] + at_, first, n);
    if (end > first) {
      out.push_back(first);
      out.push_back(end);
    }
  }
  return out;
}

void PreparedDecode::write_stretch(std::size_t from, const SumStretch& s, float* out) const {
  if (!s.plain) {
    write_part(out, from + s.first, s.end - s.first);
    return;
  }
  add_stretch(std::get<Root<float>>(root_).sum, at_ - static_cast<std::int64_t>(from), s, out);
}

bool PreparedDecode::part_key(std::size_t from, std::size_t count, std::vector<std::uint64_t>& key,
                              std::size_t& cursor) const {
  return std::visit(
      [&](const auto& root) {
        return root.is_sum() &&
               window_key(root.sum, at_ - static_cast<std::int64_t>(from), count, key, cursor);
      },
      root_);
}

void PreparedDecode::write_widened(cfloat* out) const {
  if (is_complex) {
    write(out);
    return;
  }
  // The float samples go to the front half of the memory and are widened
  // from the back: complex sample k covers floats 2k and 2k + 1, both read
  // (as float k' >= k) before they are overwritten.
  auto* floats = reinterpret_cast<float*>(out);
  write(floats);
  for (std::size_t k = length; k-- > 0;) {
    const float v = floats[k];
    out[k] = cfloat(v, 0.0f);
  }
}

WindowStream::WindowStream(EnvPtr env, WaveCache& wc) : env_(std::move(env)), wc_(&wc) {
  checked_root(env_);
}

template <class T>
bool WindowStream::aim(double start, double end) {
  const auto& sum = static_cast<const EnvSum&>(*env_);
  const std::size_t children = sum.size();
  if (children == 0) return false;  // zeros, as prepare_decode gives them
  if (!streamed_ || children != children_) {
    // The sum's children as walk() takes them, kept for every window.
    current_ = PreparedDecode();
    current_.is_complex = !std::is_same_v<T, float>;
    current_.resolution_ = wc_->resolution();
    PreparedDecode::Root<T> root;
    root.sum = sum_parts<T>(sum, *wc_, 0.0);
    current_.root_ = std::move(root);
    cursor_ = WindowCursor();
    children_ = children;
    streamed_ = true;
  }
  SumParts<T>& parts = std::get<PreparedDecode::Root<T>>(current_.root_).sum;
  const WindowPlan plan = plan_window(parts.start, static_cast<std::int64_t>(parts.length), start,
                                      end, *wc_, Outside::zeros);
  current_.start_time = plan.start_time;
  current_.length = plan.length;
  current_.at_ = plan.at;
  resolve(parts, *wc_, plan.at, plan.length, &cursor_);
  return true;
}

const PreparedDecode& WindowStream::window(double start, double end) {
  if (env_->env_type() == EnvType::EnvSum &&
      (env_->is_complex() ? aim<cfloat>(start, end) : aim<float>(start, end))) {
    return current_;
  }
  streamed_ = false;
  current_ = prepare_decode(env_, *wc_, start, end, Outside::zeros);
  return current_;
}

double WindowStream::magnitude_bound(double enough) {
  if (!streamed_) return current_.magnitude_bound(0, current_.length, enough);
  return std::visit(
      [&](const auto& root) {
        return ondulix::magnitude_bound(root.sum, current_.at_, current_.length, enough,
                                        &cursor_.pulse);
      },
      current_.root_);
}

DecodedWave decode_envelope(const EnvPtr& env, WaveCache& wc) {
  return decode_prepared(prepare_decode(env, wc));
}

DecodedWave decode_envelope(const EnvPtr& env, WaveCache& wc, double start, double end) {
  return decode_prepared(prepare_decode(env, wc, start, end));
}

}  // namespace ondulix
