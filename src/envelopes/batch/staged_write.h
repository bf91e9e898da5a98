// Windows written into a caller's memory all or not at all: every piece is
// decoded and checked before any is written.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "../core/vocabulary.h"
#include "../sampling/decode.h"

namespace ondulix {

// Samples of a window handled at a time: small enough to stay in a core's
// cache, large enough that a piece costs little more than its samples.
inline constexpr std::size_t kStagedPiece = std::size_t{1} << 14;

// Piece of window `window`: its samples [from, from + count).
struct Piece {
  std::size_t window;
  std::size_t from;
  std::size_t count;
};

// What a piece's check found: nothing may be written; the piece may be
// written (made again); its result was left in the room offered; or, in a
// call that need not be whole, the check wrote it into place itself.
enum class Checked { refused, passed, kept, written };

// What a staged write does with each window and piece.
struct StagedWork {
  // Readies window w (what it throws fails the call); true when the window is
  // known sound, its pieces then written without a check.
  std::function<bool(std::size_t w)> prepare;
  // Decodes and checks piece p (its index among all pieces, window by window)
  // in `scratch`, the thread's own room of `scratch_bytes`. `keep`, when not
  // null, is room of `kept_bytes` where the piece may leave its result for
  // write().
  std::function<Checked(std::size_t p, const Piece&, std::byte* scratch, std::byte* keep)> check;
  // Writes piece p into the caller's memory, from what check() left in `kept`,
  // or made again (in `scratch`) when `kept` is null.
  std::function<void(std::size_t p, const Piece&, std::byte* scratch, const std::byte* kept)> write;
  std::size_t scratch_bytes = 0;
  std::size_t kept_bytes = 0;  // the room a piece's result takes (0: nothing kept)
  // False: memory the caller lets go of when the call fails, which need not
  // be left as it was; check() then writes each piece into place.
  bool whole = true;
};

// prepare() for each of `windows` windows of `length` samples, then check()
// for each piece of those not known sound, then write() for each piece only
// when every check passed and nothing threw. On several threads; each keeps
// the results of the pieces it checked in room of its own, at most about
// 1 MiB, so most pieces are made once. When every window is known sound, or
// the call need not be whole, one pass writes each piece. Rethrows what the
// lowest window, then the lowest piece, threw. Returns whether the pieces
// were written.
bool staged_write(std::size_t windows, std::size_t length, const StagedWork& work);

class WaveCache;

// A window [start, end) of an envelope, and what a window it does not reach gives.
struct SampleWindow {
  EnvPtr env;
  double start = 0.0;
  double end = 0.0;
  Outside outside = Outside::zeros;
};

// Windows of `length` samples each, decoded as decode_many decodes them
// (zeros where the envelope does not reach, unless the window refuses) into `out`, window i from
// sample i * length: complex64 samples when `complex` (a real window's imaginary parts zero), else
// float32. Written all or not at all: a window that throws leaves out as it was. Returns each
// window's start time.
std::vector<double> decode_windows(const std::vector<SampleWindow>& windows, WaveCache& wc,
                                   std::size_t length, bool complex, void* out);

// The next window of a stream, of `length` samples, into `out` as
// decode_windows writes a window (its envelope's outside rule is zeros):
// all or not at all. Returns its start time.
double decode_window(WindowStream& stream, WaveCache& wc, const SampleWindow& window,
                     std::size_t length, bool complex, void* out);

}  // namespace ondulix
