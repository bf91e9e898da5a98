#include "recurrence.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "../core/threads.h"

namespace ondulix {

namespace {

bool all_finite(const std::vector<double>& v) {
  return std::all_of(v.begin(), v.end(), [](double c) { return std::isfinite(c); });
}

// x[0, n) through the recurrence in place from the delay line z (m values),
// which is left as the samples leave it. A first-order recurrence, the
// corrections' own, keeps its delay in a register.
void run_from(const Recurrence& r, double* z, double* x, std::size_t n) {
  const std::size_t m = r.b.size() - 1;
  if (m == 0) {
    for (std::size_t i = 0; i < n; ++i) x[i] *= r.b[0];
    return;
  }
  if (m == 2) {
    const double b0 = r.b[0];
    const double b1 = r.b[1];
    const double b2 = r.b[2];
    const double a1 = r.a[1];
    const double a2 = r.a[2];
    double s0 = z[0];
    double s1 = z[1];
    for (std::size_t i = 0; i < n; ++i) {
      const double in = x[i];
      const double y = b0 * in + s0;
      s0 = b1 * in + s1 - a1 * y;
      s1 = b2 * in - a2 * y;
      x[i] = y;
    }
    z[0] = s0;
    z[1] = s1;
    return;
  }
  if (m == 1) {
    const double b0 = r.b[0];
    const double b1 = r.b[1];
    const double a1 = r.a[1];
    double s = z[0];
    for (std::size_t i = 0; i < n; ++i) {
      const double in = x[i];
      const double y = b0 * in + s;
      s = b1 * in - a1 * y;
      x[i] = y;
    }
    z[0] = s;
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double in = x[i];
    const double y = r.b[0] * in + z[0];
    for (std::size_t k = 0; k + 1 < m; ++k) z[k] = r.b[k + 1] * in + z[k + 1] - r.a[k + 1] * y;
    z[m - 1] = r.b[m] * in - r.a[m] * y;
    x[i] = y;
  }
}

// x[i] = sum over k of b[k] in[i - k] for i in [from, to), the terms added
// in order of k; M, when not -1, is the order m known when compiled, so that
// the loop over i vectorises.
template <int M>
void convolve(const double* b, std::size_t m, const double* in, double* x, std::size_t from,
              std::size_t to) {
  const std::size_t order = M < 0 ? m : static_cast<std::size_t>(M);
  for (std::size_t i = from; i < to; ++i) {
    const auto at = static_cast<std::ptrdiff_t>(i);
    double y = b[0] * in[at];
    for (std::size_t k = 1; k <= order; ++k) y += b[k] * in[at - static_cast<std::ptrdiff_t>(k)];
    x[i] = y;
  }
}

// The longest recurrence run by blocks.
constexpr std::size_t kMostBlockOrder = 16;

// Blocks a first-order recurrence runs through at once.
constexpr std::size_t kLanes = 4;

// kLanes first-order runs from the delays z[0, kLanes) over n samples each,
// the lanes kRecurrenceBlock apart in x.
void run_lanes(const Recurrence& r, double* z, double* x, std::size_t n) {
  const double b0 = r.b[0];
  const double b1 = r.b[1];
  const double a1 = r.a[1];
  double s[kLanes];
  for (std::size_t l = 0; l < kLanes; ++l) s[l] = z[l];
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t l = 0; l < kLanes; ++l) {
      double& v = x[l * kRecurrenceBlock + i];
      const double in = v;
      const double y = b0 * in + s[l];
      s[l] = b1 * in - a1 * y;
      v = y;
    }
  }
  for (std::size_t l = 0; l < kLanes; ++l) z[l] = s[l];
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

}  // namespace

Recurrence make_recurrence(std::vector<double> b, std::vector<double> a) {
  if (b.empty() || a.empty()) throw std::invalid_argument("A filter needs at least one b and a.");
  if (!all_finite(b) || !all_finite(a))
    throw std::invalid_argument("A filter's coefficients must be finite.");
  if (a[0] == 0.0) throw std::invalid_argument("A filter's a[0] must not be 0.");
  const double a0 = a[0];
  for (double& c : b) c /= a0;
  for (double& c : a) c /= a0;
  if (!all_finite(b) || !all_finite(a))
    throw std::invalid_argument("A filter's coefficients over a[0] must be finite.");
  const std::size_t length = std::max(b.size(), a.size());
  b.resize(length, 0.0);
  a.resize(length, 0.0);
  return {std::move(b), std::move(a)};
}

Cascade::Cascade(std::vector<Recurrence> stages) {
  for (Recurrence& r : stages) {
    if (r.b.size() != r.a.size() || r.b.empty())
      throw std::invalid_argument("Cascade: a stage not made by make_recurrence.");
    Stage s;
    s.order = r.b.size() - 1;
    s.r = std::move(r);
    s.entry.assign(s.order, 0.0);
    s.zero.assign(s.order, 0.0);
    s.convolution = std::all_of(s.r.a.begin() + 1, s.r.a.end(), [](double c) { return c == 0.0; });
    s.inputs.assign(s.order, 0.0);
    // A block's responses cost order^2 blocks of work: a long recurrence
    // runs sample after sample instead.
    s.sequential = !s.convolution && s.order > kMostBlockOrder;
    for (std::size_t j = 0; j < s.order && !s.convolution && !s.sequential; ++j) {
      std::vector<double> z(s.order, 0.0);
      z[j] = 1.0;
      std::vector<double> y(kRecurrenceBlock, 0.0);
      run_from(s.r, z.data(), y.data(), y.size());
      std::size_t reach = y.size();
      while (reach > 0 && y[reach - 1] == 0.0) --reach;
      s.reach.push_back(reach);
      s.response.push_back(std::move(y));
      s.carry.push_back(std::move(z));
    }
    stages_.push_back(std::move(s));
  }
}

void Cascade::run(double* x, std::size_t n, std::int64_t first, int threads) {
  if (started_ && first != next_) throw std::logic_error("Cascade::run: not the next samples.");
  started_ = true;
  next_ = first + static_cast<std::int64_t>(n);
  if (n == 0) return;
  for (Stage& s : stages_) {
    if (s.convolution) {
      run_convolution(s, x, n, threads);
    } else if (s.sequential) {
      run_from(s.r, s.entry.data(), x, n);
    } else {
      run_blocks(s, x, n, first, threads);
    }
  }
}

void Cascade::run_convolution(Stage& s, double* x, std::size_t n, int threads) {
  const std::size_t m = s.order;
  const std::size_t pieces = (n + kRecurrenceBlock - 1) / kRecurrenceBlock;
  // The inputs run on, the last call's m then x: the m before each piece and
  // the last m (for the next call), taken before any piece is overwritten,
  // so that each piece copies only its own inputs, on its own thread.
  const auto input = [&](std::size_t i) { return i < m ? s.inputs[i] : x[i - m]; };
  std::vector<double> before((pieces + 1) * m);
  for (std::size_t p = 0; p <= pieces; ++p) {
    const std::size_t start = p == pieces ? n : p * kRecurrenceBlock;
    for (std::size_t j = 0; j < m; ++j) before[p * m + j] = input(start + j);
  }
  const double* b = s.r.b.data();
  parallel_for_each(pieces, threads, [&](std::size_t p) {
    const std::size_t from = p * kRecurrenceBlock;
    const std::size_t count = std::min(n, from + kRecurrenceBlock) - from;
    std::vector<double> inputs(m + count);
    std::copy_n(before.begin() + static_cast<std::ptrdiff_t>(p * m), m, inputs.begin());
    std::copy_n(x + from, count, inputs.begin() + static_cast<std::ptrdiff_t>(m));
    const double* in = inputs.data() + m;  // in[-m, count)
    double* y = x + from;
    switch (m) {
      case 0:
        return convolve<0>(b, m, in, y, 0, count);
      case 1:
        return convolve<1>(b, m, in, y, 0, count);
      case 2:
        return convolve<2>(b, m, in, y, 0, count);
      case 3:
        return convolve<3>(b, m, in, y, 0, count);
      default:
        return convolve<-1>(b, m, in, y, 0, count);
    }
  });
  s.inputs.assign(before.end() - static_cast<std::ptrdiff_t>(m), before.end());
}

void Cascade::run_blocks(Stage& s, double* x, std::size_t n, std::int64_t first, int threads) {
  constexpr auto block = static_cast<std::int64_t>(kRecurrenceBlock);
  // Segments of x, each within one block: the first continues the block
  // being run, the others start theirs.
  struct Segment {
    std::size_t from;
    std::size_t count;
    std::size_t at;  // its first sample's place in its block
  };
  std::vector<Segment> segments;
  for (std::size_t from = 0; from < n;) {
    const auto at =
        static_cast<std::size_t>(floor_mod(first + static_cast<std::int64_t>(from), block));
    const std::size_t count = std::min(n - from, kRecurrenceBlock - at);
    segments.push_back({from, count, at});
    from += count;
  }
  const std::size_t count = segments.size();
  {
    const std::size_t m = s.order;
    // Each segment's zero-state response, and the delay line it ends with.
    std::vector<double> ends(count * m, 0.0);
    std::copy(s.zero.begin(), s.zero.end(), ends.begin());
    // A first-order recurrence waits on its last output at every sample:
    // whole blocks go kLanes at a time through one loop, whose independent
    // chains overlap. Each chain does what run_from does, in the same order
    // (the baseline x86-64 target has no fused multiply-add to contract one
    // loop differently from the other).
    std::vector<std::size_t> tasks;  // the first segment of each task
    for (std::size_t i = 0; i < count;) {
      tasks.push_back(i);
      const bool whole = segments[i].at == 0 && segments[i].count == kRecurrenceBlock;
      i += m == 1 && whole && i + kLanes <= count &&
                   segments[i + kLanes - 1].count == kRecurrenceBlock
               ? kLanes
               : 1;
    }
    parallel_for_each(tasks.size(), threads, [&](std::size_t t) {
      const std::size_t i = tasks[t];
      const std::size_t next = t + 1 < tasks.size() ? tasks[t + 1] : count;
      if (next - i == kLanes) {
        run_lanes(s.r, ends.data() + i, x + segments[i].from, kRecurrenceBlock);
      } else {
        run_from(s.r, ends.data() + i * m, x + segments[i].from, segments[i].count);
      }
    });
    if (m == 0) return;
    // The delay line each segment's block starts from, block after block.
    std::vector<double> entries(count * m);
    std::vector<double> entry = s.entry;
    for (std::size_t i = 0; i < count; ++i) {
      std::copy(entry.begin(), entry.end(), entries.begin() + static_cast<std::ptrdiff_t>(i * m));
      if (segments[i].at + segments[i].count < kRecurrenceBlock) break;  // the last, unfinished
      std::vector<double> next(ends.begin() + static_cast<std::ptrdiff_t>(i * m),
                               ends.begin() + static_cast<std::ptrdiff_t>((i + 1) * m));
      for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t k = 0; k < m; ++k) next[k] += entry[j] * s.carry[j][k];
      }
      entry = std::move(next);
    }
    parallel_for_each(count, threads, [&](std::size_t i) {
      const Segment& g = segments[i];
      double* y = x + g.from;
      for (std::size_t j = 0; j < m; ++j) {
        const double e = entries[i * m + j];
        const double* h = s.response[j].data() + g.at;
        const std::size_t reach = s.reach[j] > g.at ? std::min(g.count, s.reach[j] - g.at) : 0;
        for (std::size_t k = 0; k < reach; ++k) y[k] += e * h[k];
      }
    });
    // What the next call continues: the block left unfinished, or the next one.
    const Segment& last = segments.back();
    if (last.at + last.count < kRecurrenceBlock) {
      s.entry.assign(entries.end() - static_cast<std::ptrdiff_t>(m), entries.end());
      s.zero.assign(ends.end() - static_cast<std::ptrdiff_t>(m), ends.end());
    } else {
      s.entry = entry;
      s.zero.assign(m, 0.0);
    }
  }
}

}  // namespace ondulix
