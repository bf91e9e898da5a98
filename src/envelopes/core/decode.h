// Turning a whole envelope tree into one contiguous wave and its start time.
#pragma once

#include <variant>

#include "abstract_envelope.h"
#include "types.h"

namespace ondulix {

struct DecodedWave {
  double start_time;
  std::variant<WavePtr<float>, WavePtr<cfloat>> wave;  // fresh, never a cached block
  bool is_complex;
};

// The whole root block.
DecodedWave decode_envelope(const EnvPtr& env, WaveCache& wc);
// Cut or padded with zeros to the grid points of [start, end).
DecodedWave decode_envelope(const EnvPtr& env, WaveCache& wc, double start, double end);

// Changes `wave` (whose first sample lies at t0) in place to cover the
// window and returns the time of its new first sample.
template <class T>
double tailor_env_wave(const double& t0, WavePtr<T>& wave, double start, double end,
                       const WaveCache& wc);

}  // namespace ondulix
