// Fresh zero-filled sample buffers.
#pragma once

#include <cstddef>

#include "types.h"

namespace ondulix {

// A new wave of n zeros. Large buffers are asked to sit on huge pages before
// they are first touched, so filling them costs far fewer page faults.
template <class T>
WavePtr<T> make_zero_wave(std::size_t n);

}  // namespace ondulix
