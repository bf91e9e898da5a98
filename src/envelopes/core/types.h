// Basic vocabulary of the envelope library: sample types, waves, kind tags.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace ondulix {

using cfloat = std::complex<float>;

// Allocates as std::allocator does. One made with fill = false leaves the
// samples that a vector grows by as they were, for writers that overwrite
// them all; a copy of a vector, or one move-assigned into, fills again.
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

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) { std::allocator<T>{}.deallocate(p, n); }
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

// The kind table: every node class with its tag and its role. The tags are
// part of the serialized format; a new kind takes the next free one, whatever
// its role (the role, not the tag, says what a node is). The class's static
// deserialize() reads its record after the tag byte. X(kind, tag, role):
// - leaf: a shape, which samples itself and whose constructor checks its
//   parameters (a Leaf with a field list, or Custom);
// - carrier: a leaf that only mix() builds, which checks its numbers itself;
// - composite: a node over children, which a walk of the tree opens.
#define ONDULIX_ENV_KINDS(X)  \
  X(Gaussian, 0, leaf)        \
  X(GaussianDRAG, 1, leaf)    \
  X(CosineDRAG, 2, leaf)      \
  X(Triangle, 3, leaf)        \
  X(Rect, 4, leaf)            \
  X(Flattop, 5, leaf)         \
  X(RippleRect, 6, leaf)      \
  X(PowerSineCosine, 7, leaf) \
  X(GaussianXPower, 8, leaf)  \
  X(Custom, 9, leaf)          \
  X(MixExp, 10, carrier)      \
  X(EnvMix, 11, composite)    \
  X(EnvShift, 12, composite)  \
  X(EnvProd, 13, composite)   \
  X(EnvSum, 14, composite)

// Kind tag of every node.
enum class EnvType : std::uint8_t {
#define ONDULIX_KIND_TAG(kind, tag, role) kind = tag,
  ONDULIX_ENV_KINDS(ONDULIX_KIND_TAG)
#undef ONDULIX_KIND_TAG
};

// The class name of a kind, as the kind table spells it.
constexpr const char* kind_name(EnvType type) {
  switch (type) {
#define ONDULIX_KIND_NAME(kind, tag, role) \
  case EnvType::kind:                      \
    return #kind;
    ONDULIX_ENV_KINDS(ONDULIX_KIND_NAME)
#undef ONDULIX_KIND_NAME
  }
  return "";
}

// What a kind is, as the kind table says.
enum class KindRole : std::uint8_t { leaf, carrier, composite };

constexpr KindRole kind_role(EnvType type) {
  switch (type) {
#define ONDULIX_KIND_ROLE(kind, tag, role) \
  case EnvType::kind:                      \
    return KindRole::role;
    ONDULIX_ENV_KINDS(ONDULIX_KIND_ROLE)
#undef ONDULIX_KIND_ROLE
  }
  return KindRole::leaf;
}

// Whether nodes of this kind have children.
constexpr bool is_composite(EnvType type) { return kind_role(type) == KindRole::composite; }

class AbstractEnvelope;
using EnvPtr = std::shared_ptr<AbstractEnvelope>;

class WaveCache;
template <class T>
class LazyArray;
template <class T>
using LazyPtr = std::shared_ptr<LazyArray<T>>;

}  // namespace ondulix
