// Fresh zero-filled sample buffers.
#pragma once

#include <cstddef>

#include "types.h"

namespace ondulix {

// A new wave of n zeros. Large buffers are asked to sit on huge pages before
// they are first touched, so filling them costs far fewer page faults.
template <class T>
WavePtr<T> make_zero_wave(std::size_t n);

// An empty wave with room for n samples, likewise advised; growing it within
// that room zero-fills only the new part, where it is about to be used.
template <class T>
WavePtr<T> make_wave_with_room(std::size_t n);

}  // namespace ondulix
