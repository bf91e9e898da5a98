// Sample buffers for sums and decodes, allocated before they are filled.
#pragma once

#include <cstddef>
#include <memory>

#include "../core/huge_pages.h"
#include "../core/types.h"

namespace ondulix {

// An empty wave with room for n samples; growing it within that room
// zero-fills only the new part, where it is about to be used. Large buffers
// are asked to sit on huge pages before they are first touched, so filling
// them costs far fewer page faults.
template <class T>
WavePtr<T> make_wave_with_room(std::size_t n);

// A wave of n samples that its writers (several threads) overwrite, all of
// them, before any is read: nothing is written here, so the writers are the
// first to touch its pages, and no thread zero-fills it alone.
template <class T>
WavePtr<T> make_wave_for_overwrite(std::size_t n);

// Room for n samples that are all written before they are read: nothing is
// zero-filled (not even complex samples, whose constructor would), so the
// writers (several threads) are the first to touch it.
struct FreeSamples {
  void operator()(void* samples) const;
};
template <class T>
using SampleBuffer = std::unique_ptr<T[], FreeSamples>;
template <class T>
SampleBuffer<T> make_samples_for_overwrite(std::size_t n);

}  // namespace ondulix
