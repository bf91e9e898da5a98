// Sample buffers for sums: reserved room that is zero-filled as it is used.
#pragma once

#include <cstddef>

#include "types.h"

namespace ondulix {

// An empty wave with room for n samples; growing it within that room
// zero-fills only the new part, where it is about to be used. Large buffers
// are asked to sit on huge pages before they are first touched, so filling
// them costs far fewer page faults.
template <class T>
WavePtr<T> make_wave_with_room(std::size_t n);

// Asks that the whole huge pages inside [data, data + bytes) be backed by
// huge pages once touched; only a hint.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace ondulix
