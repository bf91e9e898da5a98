// A sequence cut at its silent stretches into segments on a granular grid,
// bit-identical segments sharing one stored waveform.
#pragma once

#include <cstdint>
#include <vector>

#include "../core/abstract_envelope.h"

namespace ondulix {

class WaveCache;

// The whole decode of `env` cut at its silent stretches: its runs of sound,
// each ending where at least `min_gap` zero samples follow it, widened to
// whole granules of `granularity` samples of the absolute grid (sample k at
// k * resolution) and to `min_samples` from their start, and joined where
// the widened spans overlap. Bit-identical segments share one waveform.
struct WaveformSegments {
  std::vector<std::int64_t> starts;           // of each segment, absolute grid samples
  std::vector<std::int64_t> index;            // of each segment's waveform, by first appearance
  std::vector<std::vector<float>> waveforms;  // `parts` floats a sample (2 when complex)
  bool is_complex = false;
};
// The arguments are at least 1. Throws as decode_envelope does.
WaveformSegments waveform_segments(const EnvPtr& env, WaveCache& wc, std::int64_t granularity,
                                   std::int64_t min_samples, std::int64_t min_gap);

}  // namespace ondulix
