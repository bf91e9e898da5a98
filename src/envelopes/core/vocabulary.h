// Basic vocabulary of the envelope library: sample types, waves, the names of
// nodes and of their kind tag (whose values are the kind table's, types.h).
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "sample_memory.h"

namespace ondulix {

using cfloat = std::complex<float>;

// Allocates as allocate_samples does: a large wave starts on a huge page and
// sits on huge pages. One made with fill = false leaves the samples that a
// vector grows by as they were, for writers that overwrite them all; a copy
// of a vector, or one move-assigned into, fills again.
template <class T>
struct SampleAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;
  using propagate_on_container_move_assignment = std::false_type;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_swap = std::false_type;

  SampleAllocator() = default;
  explicit SampleAllocator(bool fill_) : fill(fill_) {}
  template <class U>
  SampleAllocator(const SampleAllocator<U>& other) : fill(other.fill) {}  // NOLINT

  T* allocate(std::size_t n) {
    if (n > std::allocator_traits<std::allocator<T>>::max_size(std::allocator<T>{}))
      throw std::bad_array_new_length();
    return static_cast<T*>(allocate_samples(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) { free_samples(p, n * sizeof(T)); }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    // The sample types are of implicit lifetime: left unwritten, they exist.
    if constexpr (sizeof...(Args) == 0) {
      if (!fill) return;
    }
    std::construct_at(p, std::forward<Args>(args)...);
  }
  SampleAllocator select_on_container_copy_construction() const { return {}; }
  friend bool operator==(const SampleAllocator&, const SampleAllocator&) { return true; }

  bool fill = true;
};

template <class T>
using Wave = std::vector<T, SampleAllocator<T>>;
template <class T>
using WavePtr = std::shared_ptr<Wave<T>>;

// A node's kind tag; types.h lists the kinds. Declared here alone, so that
// what only passes a tag along is not rebuilt when a kind joins the table.
enum class EnvType : std::uint8_t;

class AbstractEnvelope;
using EnvPtr = std::shared_ptr<AbstractEnvelope>;

class WaveCache;
template <class T>
class LazyArray;
template <class T>
using LazyPtr = std::shared_ptr<LazyArray<T>>;

}  // namespace ondulix
