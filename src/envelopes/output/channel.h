// An output channel: decoded samples through the filters, the IQ correction
// or the offset, into DAC codes with marker bits, window after window in grid
// order, the filters' state carried from each window to the next.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "../core/abstract_envelope.h"
#include "../core/rounding.h"
#include "../sampling/wave_cache.h"
#include "recurrence.h"

namespace ondulix {

// The grid points [first, end) that a marker sets.
struct GridSpan {
  std::int64_t first;
  std::int64_t end;
};

struct Marker {
  int bit;
  std::vector<GridSpan> spans;  // sorted, disjoint and apart, as marker_spans gives them
};

// The grid points k of resolution `resolution` with start <= k * resolution
// < end for some [start, end) of `intervals` shifted by `delay`, as a Rect
// takes its edges: a point within rounding of an edge lies on it, inside on
// a start and outside on an end. Throws std::invalid_argument for a time
// that is not finite or too far from 0 for the grid.
std::vector<GridSpan> marker_spans(const std::vector<std::array<double, 2>>& intervals,
                                   double delay, double resolution);

struct ChannelPlan {
  std::vector<Recurrence> filters;
  bool complex = false;                              // I and Q, corrected by matrix and iq_offset
  std::array<double, 4> matrix{1.0, 0.0, 0.0, 1.0};  // row-major: I' = m0 I + m1 Q + o0
  std::array<double, 2> iq_offset{0.0, 0.0};
  double offset = 0.0;  // a real channel's
  double full_scale = 1.0;
  int bits = 16;
  bool saturate = false;
  std::vector<Marker> markers;
};

// Throws std::invalid_argument for a plan whose numbers cannot make codes:
// a full scale that is not finite and positive or whose gain is not finite,
// bits outside 2..16, a marker bit outside bits..15, a correction not finite.
void check_plan(const ChannelPlan& plan);

// What a window's codes found beyond the end codes and NaN.
using OutputReport = CodeReport;

// What a window is written as: int16 codes, uint16 words with marker bits
// (the code in the low `bits` bits in two's complement), or the corrected
// samples before codes, as floats or doubles (I then Q for an IQ channel).
enum class OutputKind { codes, words, floats, doubles };

// One channel's pass through consecutive windows.
class ChannelRun final {
 public:
  explicit ChannelRun(ChannelPlan plan);
  const ChannelPlan& plan() const { return plan_; }

  // The next window, `length` samples from grid point `first`: `decoded`
  // holds the envelope's samples (complex ones as I then Q when
  // `decoded_complex`). Writes `out` as `kind` says, on up to `threads`
  // threads.
  OutputReport advance(const float* decoded, bool decoded_complex, std::int64_t first,
                       std::size_t length, void* out, OutputKind kind, int threads);

 private:
  // Samples [from, from + n) of the window from grid point `first`,
  // filtered: corrected in place and written to `out`; their report.
  OutputReport finish(double* re, double* im, std::int64_t first, std::size_t from, std::size_t n,
                      void* out, OutputKind kind) const;
  // The marker bits of grid points [first, first + n) ORed into bits[0, n).
  void marker_bits(std::int64_t first, std::size_t n, std::uint16_t* bits) const;

  ChannelPlan plan_;
  std::vector<Cascade> cascades_;  // I (or the real samples), then Q
  // A window's samples, kept from one window to the next: the decoded
  // floats and the components in double precision.
  std::vector<float> decoded_;
  std::vector<double> re_;
  std::vector<double> im_;

 public:
  // Room for a window's decoded samples, `floats` of them.
  float* decode_buffer(std::size_t floats);
};

struct OutputWindow {
  ChannelRun* run = nullptr;
  EnvPtr env;
  void* out = nullptr;  // `length` samples, two values each for an IQ channel
  OutputKind kind = OutputKind::codes;
  OutputReport report;  // set by output_step, counted from the window's first sample
};

// The grid window [start, end) of `length` samples, the same for every
// channel: each envelope decoded (zeros where it does not reach) and its
// run advanced by the window. Decodes share one parallel loop; then the
// channels run in parallel when there are at least as many as threads, else
// one after the other, each on all threads. Codes beyond full scale are
// written saturated whatever the plan says: the report tells the caller.
// Returns the window's start time.
double output_step(std::vector<OutputWindow>& windows, WaveCache& wc, double start, double end,
                   std::size_t length);

}  // namespace ondulix
