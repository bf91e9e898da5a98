#include "wave_alloc.h"

#include <cstdint>
#include <memory>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ondulix {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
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

template <class T>
WavePtr<T> make_wave_with_room(std::size_t n) {
  auto wave = std::make_shared<Wave<T>>();
  wave->reserve(n);  // allocated, not yet touched
  if (n * sizeof(T) >= 2 * kHugePage) advise_huge_pages(wave->data(), n * sizeof(T));
  return wave;
}

template WavePtr<float> make_wave_with_room<float>(std::size_t);
template WavePtr<cfloat> make_wave_with_room<cfloat>(std::size_t);

}  // namespace ondulix
