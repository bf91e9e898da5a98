// Samples turned into the signed codes of a digital-to-analog converter,
// and windows of an envelope decoded straight into such codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../core/abstract_envelope.h"
#include "../core/rounding.h"
#include "../core/vocabulary.h"
#include "../sampling/decode.h"

namespace ondulix {

// full_scale is the sample value of the largest code, 2^(bits - 1) - 1; the
// codes are symmetric around 0, so -full_scale gives its negative.
struct DacScale {
  double full_scale;
  int bits;
  bool saturate;  // samples beyond full scale take the end codes; else they are refused

  double max_code() const { return static_cast<double>((1 << (bits - 1)) - 1); }
};

// Throws std::invalid_argument for a full scale that is not a finite
// positive number, or bits outside 2..16.
DacScale dac_scale(double full_scale, int bits, bool saturate);

// What a conversion found: samples beyond full scale (a code, rounded,
// beyond the largest) and NaN samples.
struct DacReport : CodeReport {
  // Whether the codes were written: never with a NaN, nor with a sample
  // beyond full scale unless the scale saturates.
  bool written(const DacScale& scale) const { return nan == 0 && (beyond == 0 || scale.saturate); }
};

// codes[k] = x[k] * max_code / full_scale in double precision, rounded to
// the nearest integer (ties to even); a complex sample gives its I code,
// then its Q code. A full scale so small that max_code / full_scale
// overflows keeps zeros at code 0, every other sample beyond it. Nothing is
// written unless report.written(scale).
DacReport to_dac(const float* x, std::size_t n, std::int16_t* codes, const DacScale& scale);
DacReport to_dac(const cfloat* x, std::size_t n, std::int16_t* codes, const DacScale& scale);

// A window [start, end) of `env`, decoded as decode_many decodes it (zeros
// where the envelope does not reach) and written as codes to `codes`: one a
// sample, or I then Q for a complex envelope, or with `widen` a real
// envelope's codes with Q codes of zero.
struct CodeWindow {
  EnvPtr env;
  double start = 0.0;
  double end = 0.0;
  std::int16_t* codes = nullptr;
  bool widen = false;
  double start_time = 0.0;  // set by decode_codes
  DacReport report;         // set by decode_codes, counted from the window's first sample
};

// Decodes windows of `length` samples each through scratch buffers of a
// bounded size, on several threads: no float array of a window's size is
// made. With `whole`, the codes are written all or not at all: nothing when
// any window throws or any report is not written(); without it (memory the
// caller lets go of on failure) each piece is written as soon as it is
// known sound, and a failing call may leave some written. Returns whether
// every piece was.
bool decode_codes(std::vector<CodeWindow>& windows, WaveCache& wc, std::size_t length,
                  const DacScale& scale, bool whole = true);

// The next window of a stream as codes, as decode_codes writes one window
// (whole): all or not at all.
void decode_codes(WindowStream& stream, WaveCache& wc, CodeWindow& window, std::size_t length,
                  const DacScale& scale);

}  // namespace ondulix
