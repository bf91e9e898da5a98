// Sample buffers for sums and decodes, allocated before they are filled.
#pragma once

#include <cstddef>
#include <memory>

#include "sample_memory.h"
#include "vocabulary.h"

namespace ondulix {

// An empty wave with room for n samples; growing it within that room
// zero-fills only the new part, where it is about to be used. Large buffers
// sit on huge pages (as every large wave does), so filling them costs far
// fewer page faults.
template <class T>
WavePtr<T> make_wave_with_room(std::size_t n);

// A wave of n samples that its writers (several threads) overwrite, all of
// them, before any is read: nothing is written here, so the writers are the
// first to touch its pages, and no thread zero-fills it alone.
template <class T>
WavePtr<T> make_wave_for_overwrite(std::size_t n);

// Frees storage from malloc.
struct FreeSamples {
  void operator()(void* samples) const;
};

// Room for n samples that are all written before they are read: nothing is
// zero-filled (not even complex samples, whose constructor would), so the
// writers (several threads) are the first to touch it. From allocate_samples:
// a large buffer starts on a huge page and sits on huge pages.
struct SampleDeleter {
  std::size_t bytes = 0;
  void operator()(void* samples) const { free_samples(samples, bytes); }
};
template <class T>
using SampleBuffer = std::unique_ptr<T[], SampleDeleter>;
template <class T>
SampleBuffer<T> make_samples_for_overwrite(std::size_t n);

}  // namespace ondulix
