// Turning a whole envelope tree into one contiguous wave and its start time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "../core/abstract_envelope.h"
#include "../core/vocabulary.h"
#include "placement.h"
#include "resolve.h"

namespace ondulix {

struct SumStretch;

struct DecodedWave {
  double start_time;
  std::variant<WavePtr<float>, WavePtr<cfloat>> wave;  // fresh, never a cached block
  bool is_complex;
};

// The whole root block.
DecodedWave decode_envelope(const EnvPtr& env, WaveCache& wc);
// Cut or padded with zeros to the grid points of [start, end).
DecodedWave decode_envelope(const EnvPtr& env, WaveCache& wc, double start, double end);

// What a windowed decode makes of a window that the envelope does not reach:
// the window errors, or a window of zeros (as a silent channel plays).
enum class Outside { refuse, zeros };

// How a decoded wave of n samples, the first at t0, is cut or padded to the
// grid points of [start, end): output sample k is decoded sample
// k - at, or zero where there is none. Throws the window errors of decoding,
// unless `outside` asks for zeros where the wave and the window are disjoint.
struct WindowPlan {
  double start_time;   // of output sample 0
  std::size_t length;  // output samples
  std::int64_t at;     // output index of decoded sample 0
};
WindowPlan plan_window(double t0, std::int64_t n, double start, double end, const WaveCache& wc,
                       Outside outside = Outside::refuse);

// Samples in the window [start, end), computed from start and end alone.
// Throws as plan_window does for a window that ends before it starts.
std::size_t window_length(double start, double end, const WaveCache& wc);

// A long leaf's root that each write of a scan samples over what it covers,
// and the samples of its whole wave.
struct LateRoot {
  EnvPtr env;
  std::size_t total = 0;
  explicit operator bool() const { return env != nullptr; }
};

// A decode walked through the tree (every leaf the window needs sampled)
// but not yet written: write() then fills any buffer of `length` samples,
// on several threads when it is long. Between the two steps no lock and no
// interpreter is needed, and nothing of the output's size is allocated.
class PreparedDecode {
 public:
  double start_time = 0.0;
  std::size_t length = 0;
  bool is_complex = false;

  // out holds exactly `length` samples of the decode's type. Throws
  // std::runtime_error, naming the time, when a sample written is not finite
  // in single precision (factors or overlapping pulses that overflow there);
  // out then holds the samples as written.
  void write(float* out) const;
  void write(cfloat* out) const;
  // A real decode written as complex samples with zero imaginary parts;
  // out may start with the same memory the float samples would use.
  void write_widened(cfloat* out) const;
  // Output samples [from, from + count) into out[0, count): a long window
  // written piece by piece, each piece as write() would give it.
  void write_part(float* out, std::size_t from, std::size_t count) const;
  void write_part(cfloat* out, std::size_t from, std::size_t count) const;
  // At least the magnitude of every sample (each part, for complex samples)
  // that write_part(out, from, count) writes; infinity when the tree does
  // not tell. A bound below the largest float proves those samples finite.
  // One below `enough` is returned as soon as found (a closer one costs more).
  double magnitude_bound(std::size_t from, std::size_t count, double enough) const;
  // The output samples that anything of the tree reaches, as sorted
  // [first, end) pairs within [0, length), two of them joined when fewer than
  // `join` samples lie between them: every other output sample is zero.
  std::vector<std::int64_t> reached(std::int64_t join) const;

  // Output samples [from, from + count) of a real decode whose root is a
  // sum of pulses in time order, as the stretches its pulses reach, counted
  // from `from` (every other sample is zero); false, and none, for any other.
  // visit(const SumStretch&) for each, in time order (stretches.h holds it).
  template <class Visit>
  bool each_stretch(std::size_t from, std::size_t count, const Visit& visit) const;
  // The samples of one of those stretches into out[0, s.end - s.first), as
  // write_part(out, from + s.first, s.end - s.first) gives them.
  void write_stretch(std::size_t from, const SumStretch& s, float* out) const;

  // Appends to `key` what writes output samples [from, from + count): two
  // stretches of equal keys and lengths are written alike, bit for bit.
  // False, and no key, when the root is not a sum of pulses. `cursor` (0 at
  // first) makes stretches asked for in time order cost one pass in all.
  bool part_key(std::size_t from, std::size_t count, std::vector<std::uint64_t>& key,
                std::size_t& cursor) const;

 private:
  template <class T>
  struct Root {
    LazyPtr<T> lazy;  // a root that is not a sum
    SumParts<T> sum;  // a root sum, whose children are added straight into out
    LateRoot late;
    // A window of a long leaf's root, a piece at a time: waves that abut,
    // the first at `at_`.
    std::vector<LazyPtr<T>> pieces;
    bool is_sum() const { return !lazy && !late && pieces.empty(); }
  };
  std::variant<Root<float>, Root<cfloat>> root_;
  std::int64_t at_ = 0;  // output index of sample 0 of the root's wave
  double resolution_ = 0.0;
  WaveCache* late_cache_ = nullptr;  // where the writes look up what they sample

  template <class T>
  void write_root(const Root<T>& root, T* out, std::size_t from, std::size_t count) const;
  // Writes the samples and returns the first that is not finite (count if none).
  template <class T>
  std::size_t write_samples(const Root<T>& root, T* out, std::size_t from, std::size_t count) const;
  // A root that is a leaf below shifts, products and carriers, sampled over
  // the window alone into `root` and `out`; false for any other root.
  template <class T>
  static bool windowed_root(const EnvPtr& env, WaveCache& wc, const double* window, Outside outside,
                            Root<T>& root, PreparedDecode& out);
  template <class T>
  static PreparedDecode walk(const EnvPtr& env, WaveCache& wc, const double* window,
                             Outside outside, bool late = false);
  // Writes the lazy waves, which abut, the first with its sample 0 at
  // out[at], into out[0, count), zeros around them.
  template <class T>
  static std::size_t write_lazy(std::span<const LazyPtr<T>> waves, T* out, std::int64_t at,
                                std::size_t count);

  friend class WindowStream;
  friend PreparedDecode prepare_decode(const EnvPtr& env, WaveCache& wc);
  // The whole decode for writes of a part at a time: a long leaf (alone or
  // below shifts, products and carriers), a sum's long blocks and its lazy
  // children are sampled by each write over what it covers, from `wc`, which
  // must outlive the decode.
  PreparedDecode prepare_scan(const EnvPtr& env, WaveCache& wc);
  friend PreparedDecode prepare_scan(const EnvPtr& env, WaveCache& wc);
  friend PreparedDecode prepare_decode(const EnvPtr& env, WaveCache& wc, double start, double end,
                                       Outside outside);
};

PreparedDecode prepare_decode(const EnvPtr& env, WaveCache& wc);
// The whole decode for writes of a part at a time: a long leaf (alone or
// below shifts, products and carriers), a sum's long blocks and its lazy
// children are sampled by each write over what it covers, from `wc`, which
// must outlive the decode.
PreparedDecode prepare_scan(const EnvPtr& env, WaveCache& wc);
// A sum without children decodes to zeros in any window, at the window's
// aligned start.
PreparedDecode prepare_decode(const EnvPtr& env, WaveCache& wc, double start, double end,
                              Outside outside = Outside::refuse);

// Windows of one envelope asked for one after another, nearly always in time
// order (the chunks of a stream), each decoded as prepare_decode(env, wc,
// start, end, Outside::zeros) decodes it, bit for bit. A root sum is walked
// once (again when children are appended to it), and each window looks up
// only the blocks of the pulses it covers, from where the window before
// found its own; other roots are prepared anew for each window. `wc` must
// outlive the stream.
class WindowStream {
 public:
  WindowStream(EnvPtr env, WaveCache& wc);
  // The decode of [start, end), valid until the next call.
  const PreparedDecode& window(double start, double end);
  // That decode's magnitude_bound(0, length, enough).
  double magnitude_bound(double enough);

 private:
  template <class T>
  bool aim(double start, double end);

  EnvPtr env_;
  WaveCache* wc_;
  std::size_t children_ = 0;  // of the root sum the parts were made of
  bool streamed_ = false;     // current_ holds the root sum's parts
  PreparedDecode current_;
  WindowCursor cursor_;
};

}  // namespace ondulix
