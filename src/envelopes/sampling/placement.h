// Sampling a sum, first step: its children placed on one buffer (then
// overlap-added into it in child order, overlap_add.h). Children that are a
// leaf below shifts and products are placed in bulk, as pulses; others are
// sampled as lazy waves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "../core/lazy_array.h"
#include "../core/vocabulary.h"

namespace ondulix {

class EnvSum;
class WaveCache;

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
  // Each resolved block's largest size, by group (infinity when one of its
  // samples is not finite).
  std::vector<double> peaks;
  // The largest size (|v|, or |re| + |im|) of a sample of a resolved block;
  // infinity when one is not finite, or before resolve().
  double peak = std::numeric_limits<double>::infinity();
  LateParts<T> late;  // what resolve() found of the rest
  // Whether resolve() leaves the long blocks and lazy children to each
  // write, which then takes only what it covers (resolve_late).
  bool late_in_writes = false;
};

// Windows of one sum asked for one after another, nearly always in time
// order (the chunks of a stream): where the last one's first pulse was
// found, and which groups' blocks the parts hold for it.
struct WindowCursor {
  std::size_t pulse = 0;  // as each_pulse_in's cursor
  std::vector<std::uint32_t> held;
  std::vector<std::uint64_t> stamp;  // by group: the window that last used its block
  std::uint64_t window = 0;
};

// The first step of sampling `sum` with `shift`: every child sampled in
// order and placed. The pulse table of a sum sampled without a delay is kept
// for the next decode of the same grid. Throws std::runtime_error for a sum
// without children.
template <class T>
SumParts<T> sum_parts(const EnvSum& sum, WaveCache& cache, double shift);

// Looks up, in child order, the blocks of the pulses that add into a
// window out[0, count) whose sample `at` is sample 0 of the buffer; each
// block once, of a long block only the part that the window's pulses
// cover, and the lazy children's waves over what they cover (unless
// late_in_writes). Nothing to do for lazy waves. With `cursor`, the parts
// come from the window before: its blocks that this one needs are kept, the
// others let go of, and the first pulse is looked for from where that
// window found its own.
template <class T>
void resolve(SumParts<T>& parts, WaveCache& cache, std::int64_t at, std::size_t count,
             WindowCursor* cursor = nullptr);
// The long blocks' parts and the lazy children's waves that such a window
// needs: what resolve() leaves to the writes. `cursor` as each_pulse_in's.
template <class T>
LateParts<T> resolve_late(const SumParts<T>& parts, WaveCache& cache, std::int64_t at,
                          std::size_t count, std::size_t* cursor = nullptr);
// The buffer samples that the parts reach, as sorted [first, end) pairs,
// two of them joined when fewer than `join` samples lie between them: every
// other sample of the buffer is zero.
template <class T>
std::vector<std::int64_t> reached_spans(const SumParts<T>& parts, std::int64_t join);

}  // namespace ondulix
