// Memory for sample arrays: from one huge page up it starts on a huge-page
// boundary and is asked to sit on huge pages, so that its first touch costs
// a few faults rather than one per 4 KiB page.
#pragma once

#include <cstddef>

namespace ondulix {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Room for `bytes`, not filled; throws std::bad_alloc. Room of kHugePage or
// more is kHugePage-aligned and taken in whole huge pages, unless the address
// space lacks the room that takes (then it is only advised).
void* allocate_samples(std::size_t bytes);
// Gives back room from allocate_samples(bytes), with the same `bytes`.
void free_samples(void* samples, std::size_t bytes) noexcept;

// Asks that the whole huge pages inside [data, data + bytes) be backed by
// huge pages once touched; only a hint.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace ondulix
