// An output channel: decoded samples through the filters, the IQ correction
// or the offset, into DAC codes with marker bits, window after window in grid
// order, the filters' state carried from each window to the next.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "../core/abstract_envelope.h"
#include "../sampling/wave_cache.h"
#include "recurrence.h"

namespace ondulix {

struct Marker {
  int bit;
  EnvPtr env;  // the bit is set where this envelope's sample is not 0
};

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

// Samples whose code lies beyond the end codes (either part of an I and Q
// pair) and NaN samples, with the index of the first of each.
struct OutputReport {
  static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  std::size_t beyond = 0;
  std::size_t first_beyond = none;
  std::size_t nan = 0;
  std::size_t first_nan = none;
};

// What a window is written as: int16 codes, uint16 words with marker bits
// (the code in the low `bits` bits in two's complement), or the corrected
// samples before codes, as floats or doubles (I then Q for an IQ channel).
enum class OutputKind { codes, words, floats, doubles };

// One channel's pass through consecutive windows.
class ChannelRun final {
 public:
  explicit ChannelRun(ChannelPlan plan);
  const ChannelPlan& plan() const { return plan_; }

  // The next window of `length` samples: `decoded` holds the envelope's
  // samples (complex ones as I then Q when `decoded_complex`), marks[m] the
  // samples of plan().markers[m]'s envelope. Writes `out` as `kind` says.
  OutputReport advance(const float* decoded, bool decoded_complex,
                       const std::vector<const float*>& marks, std::size_t length, void* out,
                       OutputKind kind);

 private:
  ChannelPlan plan_;
  std::vector<Cascade> cascades_;  // I (or the real samples), then Q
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
// run advanced by the window. Decodes share one parallel loop; the channels
// then run in parallel, each in sample order. Codes beyond full scale are
// written saturated whatever the plan says: the report tells the caller.
// Returns the window's start time.
double output_step(std::vector<OutputWindow>& windows, WaveCache& wc, double start, double end,
                   std::size_t length);

}  // namespace ondulix
