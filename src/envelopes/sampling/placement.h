// Sampling a sum: its children placed on one buffer, then overlap-added
// into it in child order. Children that are a leaf below shifts and
// products are placed in bulk, as pulses; others are sampled as lazy waves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "../core/vocabulary.h"
#include "lazy_array.h"

namespace ondulix {

class Envelope;
class WaveCache;

// The delays and factors met on the way down from a sum's child to its
// leaf, outermost first. Longer chains are sampled as lazy waves.
struct LeafChain {
  static constexpr std::size_t kMaxFactors = 4;
  double shift = 0.0;  // the delay the leaf is sampled with
  std::size_t factors = 0;
  bool complex[kMaxFactors] = {};
  float real[kMaxFactors] = {};
  cfloat z[kMaxFactors] = {};

  // False when the chain is full.
  bool push(float k);
  bool push(cfloat k);
};

// The scale of a pulse: the leaf's lazy scale, then the factors of the
// chain innermost first, as the time functions apply them.
template <class T>
T pulse_scale(const Envelope& leaf, const LeafChain& chain, double grid_start);

// A sum's pulses for one grid, independent of any cache's blocks: where
// each child lands in the buffer, its scale, and which block it adds.
template <class T>
struct PulseTable;

// A sum's children placed on its buffer, before any sample is added: what
// sampling a sum computes first. Either every child is a pulse of `table`,
// whose blocks resolve() looks up, or every child is a lazy wave; these
// are sampled, and later let go of, on several threads.
// What a window needs of a sum's long blocks and lazy children: the part of
// each long block (by group) and the lazy wave of each lazy child (in child
// order) that the window's pulses cover, each with the sample of its whole
// block or wave where it begins.
template <class T>
struct LateParts {
  struct Block {
    std::uint32_t group;
    WavePtr<T> wave;
    std::size_t first;
  };
  struct Lazy {
    std::size_t index;
    LazyPtr<T> wave;
    std::size_t first;
  };
  std::vector<Block> blocks;  // by group
  std::vector<Lazy> lazy;
};

template <class T>
struct SumParts {
  SumParts() = default;
  SumParts(SumParts&&) noexcept = default;
  SumParts& operator=(SumParts&&) noexcept = default;
  ~SumParts();

  double start = 0.0;      // time of sample 0 of the buffer
  std::size_t length = 0;  // samples of the buffer
  std::vector<LazyPtr<T>> waves;
  std::vector<std::int64_t> offsets;  // the buffer sample where each wave begins
  std::shared_ptr<const PulseTable<T>> table;
  std::vector<WavePtr<T>> blocks;  // of the table's short groups, those resolved
  std::vector<const T*> samples;   // each resolved block's samples, by group; else null
  // The largest size (|v|, or |re| + |im|) of a sample of a resolved block;
  // infinity when one is not finite, or before resolve().
  double peak = std::numeric_limits<double>::infinity();
  LateParts<T> late;  // what resolve() found of the rest
  // Whether resolve() leaves the long blocks and lazy children to each
  // write, which then takes only what it covers (resolve_late).
  bool late_in_writes = false;
};

// Looks up, in child order, the blocks of the pulses that add into a
// window out[0, count) whose sample `at` is sample 0 of the buffer; each
// block once, of a long block only the part that the window's pulses
// cover, and the lazy children's waves over what they cover (unless
// late_in_writes). Nothing to do for lazy waves.
template <class T>
void resolve(SumParts<T>& parts, WaveCache& cache, std::int64_t at, std::size_t count);
// The long blocks' parts and the lazy children's waves that such a window
// needs: what resolve() leaves to the writes.
template <class T>
LateParts<T> resolve_late(const SumParts<T>& parts, WaveCache& cache, std::int64_t at,
                          std::size_t count);
// The buffer samples that the parts reach, as sorted [first, end) pairs,
// two of them joined when fewer than `join` samples lie between them: every
// other sample of the buffer is zero.
template <class T>
std::vector<std::int64_t> reached_spans(const SumParts<T>& parts, std::int64_t join);
// Adds the parts into out[0, count), whose sample `at` is sample 0 of the
// sum's buffer (samples outside the window are dropped, missing ones are
// zeros). Large windows are split into contiguous ranges, one per thread,
// each adding the children that overlap it in their order: the samples are
// bit for bit those of one thread. Unless `zeroed`, out is first
// zero-filled. Pulses need their blocks resolved for this window. Returns,
// when `scan`, the first sample of out that is not finite (count if none).
// `late` holds what the window needs of the long blocks and lazy children.
template <class T>
std::size_t add_parts(const SumParts<T>& parts, const LateParts<T>& late, T* out, std::size_t count,
                      std::int64_t at, bool zeroed, bool scan);

// At least the magnitude of every sample (each part, for complex samples)
// that add_parts writes into a window out[0, count) whose sample `at` is
// sample 0 of the buffer, the float roundings of the products and sums
// included; infinity when the parts do not tell. A bound below `enough` is
// returned as soon as one is found; a closer one may take another pass over
// the pulses. Pulses need their blocks resolved for this window.
template <class T>
double magnitude_bound(const SumParts<T>& parts, std::int64_t at, std::size_t count, double enough);

// Appends to `key` what add_parts adds into a window out[0, count) whose
// sample `at` is sample 0 of the buffer: each pulse reaching into it, in
// child order, by where it lands, its samples, its group and its scale.
// Windows of equal keys and lengths get the same samples, bit for bit.
// False, and no key, for parts that are lazy waves. `cursor` (0 at first)
// is where the window's first pulse is looked for: windows asked for in
// time order find theirs in one pass over the pulses.
template <class T>
bool window_key(const SumParts<T>& parts, std::int64_t at, std::size_t count,
                std::vector<std::uint64_t>& key, std::size_t& cursor);

}  // namespace ondulix
