// A sum's placed parts added into a window of samples, in child order, on
// the team; bounds on what a window gets, and the key of what it adds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "placement.h"

namespace ondulix {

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
// the pulses. Pulses need their blocks resolved for this window. `cursor`
// as each_pulse_in's.
template <class T>
double magnitude_bound(const SumParts<T>& parts, std::int64_t at, std::size_t count, double enough,
                       std::size_t* cursor = nullptr);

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
