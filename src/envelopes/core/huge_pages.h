// Huge pages for large buffers, which cost one page fault where ordinary
// pages cost hundreds.
#pragma once

#include <cstddef>

namespace ondulix {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Asks that the whole huge pages inside [data, data + bytes) be backed by
// huge pages once touched; only a hint.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace ondulix
