#include "sample_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ondulix {

namespace {

// Large room is rounded up to whole huge pages: a tail of small pages would
// cost up to 511 faults, and the kernel backs a huge page only where the
// mapping covers all of it.
std::size_t huge_room(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// Large room is cut out of a plain malloc block one huge page longer, whose
// address sits just before the room: freed, such a block is kept by the
// allocator and handed out again, already touched, where it would unmap and
// map again a block it had aligned itself.
// Room for a block's address that keeps the samples after it aligned as
// operator new aligns.
constexpr std::size_t kHeader = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
static_assert(kHeader >= sizeof(void*));

void* block_of(void* samples) {
  void* block = nullptr;
  std::memcpy(&block, static_cast<char*>(samples) - sizeof block, sizeof block);
  return block;
}

}  // namespace

void advise_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  // Only a hint: where the kernel declines, ordinary pages are used.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

void* allocate_samples(std::size_t bytes) {
  if (bytes < kHugePage) return ::operator new(std::max<std::size_t>(bytes, 1));
  if (bytes > static_cast<std::size_t>(-1) - 3 * kHugePage) throw std::bad_alloc();
  const std::size_t room = huge_room(bytes);
  void* samples = nullptr;
  if (void* block = std::malloc(room + kHugePage)) {
    const auto at = reinterpret_cast<std::uintptr_t>(block) + sizeof block;
    samples = reinterpret_cast<void*>((at + kHugePage - 1) & ~(kHugePage - 1));
    std::memcpy(static_cast<char*>(samples) - sizeof block, &block, sizeof block);
    advise_huge_pages(samples, room);
  } else if (void* block = std::malloc(bytes + kHeader)) {
    // Where the address space is too tight for the slack, the samples go
    // unaligned, just past their block's address.
    samples = static_cast<char*>(block) + kHeader;
    std::memcpy(static_cast<char*>(samples) - sizeof block, &block, sizeof block);
    advise_huge_pages(samples, bytes);
  } else {
    throw std::bad_alloc();
  }
  return samples;
}

void free_samples(void* samples, std::size_t bytes) noexcept {
  if (!samples) return;
  if (bytes < kHugePage) {
    // Unsized: clang offers the sized form only with -fsized-deallocation.
    ::operator delete(samples);
    return;
  }
  std::free(block_of(samples));
}

}  // namespace ondulix
