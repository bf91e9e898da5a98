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

// How many groups n children are sampled, and let go of, in on the team.
std::size_t child_groups(std::size_t n);

// The first step of sampling `sum` with `shift`: every child sampled in
// order and placed. The pulse table of a sum sampled without a delay is kept
// for the next decode of the same grid. Throws std::runtime_error for a sum
// without children.
template <class T>
SumParts<T> sum_parts(const EnvSum& sum, WaveCache& cache, double shift);

}  // namespace ondulix
