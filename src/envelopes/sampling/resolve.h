// What a window needs of a sum's parts before it is added: the blocks of
// the pulses it covers, the long blocks' parts and the lazy children's waves,
// and the spans the parts reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "placement.h"

namespace ondulix {

// Windows of one sum asked for one after another, nearly always in time
// order (the chunks of a stream): where the last one's first pulse was
// found, and which groups' blocks the parts hold for it.
struct WindowCursor {
  std::size_t pulse = 0;  // as each_pulse_in's cursor
  std::vector<std::uint32_t> held;
  std::vector<std::uint64_t> stamp;  // by group: the window that last used its block
  std::uint64_t window = 0;
};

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
