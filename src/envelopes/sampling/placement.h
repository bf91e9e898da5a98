// Sampling a sum: its children placed on one buffer, then overlap-added
// into it in child order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../core/types.h"
#include "lazy_array.h"

namespace ondulix {

// A sum's children placed on its buffer, before any sample is added: what
// sampling a sum computes first. Many children are sampled, and later let
// go of, on several threads.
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
};

// Adds the parts into out[0, count), whose sample `at` is sample 0 of the
// sum's buffer (samples outside the window are dropped, missing ones are
// zeros). Large windows are split into contiguous ranges, one per thread,
// each adding the children in their order: the samples are bit for bit
// those of one thread. Unless `zeroed`, out is first zero-filled.
template <class T>
void add_parts(const SumParts<T>& parts, T* out, std::size_t count, std::int64_t at, bool zeroed);

}  // namespace ondulix
