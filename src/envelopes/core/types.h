// Basic vocabulary of the envelope library: sample types, waves, kind tags.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace ondulix {

using cfloat = std::complex<float>;

template <class T>
using Wave = std::vector<T>;
template <class T>
using WavePtr = std::shared_ptr<Wave<T>>;

// The kind table: every node class with its tag. The tags are part of the
// serialized format; a new kind takes the next free one. The class's static
// deserialize() reads its record after the tag byte. X(kind, tag).
#define ONDULIX_ENV_KINDS(X) \
  X(Gaussian, 0)             \
  X(GaussianDRAG, 1)         \
  X(CosineDRAG, 2)           \
  X(Triangle, 3)             \
  X(Rect, 4)                 \
  X(Flattop, 5)              \
  X(RippleRect, 6)           \
  X(PowerSineCosine, 7)      \
  X(GaussianXPower, 8)       \
  X(Custom, 9)               \
  X(MixExp, 10)              \
  X(EnvMix, 11)              \
  X(EnvShift, 12)            \
  X(EnvProd, 13)             \
  X(EnvSum, 14)

// Kind tag of every node.
enum class EnvType : std::uint8_t {
#define ONDULIX_KIND_TAG(kind, tag) kind = tag,
  ONDULIX_ENV_KINDS(ONDULIX_KIND_TAG)
#undef ONDULIX_KIND_TAG
};

// The class name of a kind, as the kind table spells it.
constexpr const char* kind_name(EnvType type) {
  switch (type) {
#define ONDULIX_KIND_NAME(kind, tag) \
  case EnvType::kind:                \
    return #kind;
    ONDULIX_ENV_KINDS(ONDULIX_KIND_NAME)
#undef ONDULIX_KIND_NAME
  }
  return "";
}

class AbstractEnvelope;
using EnvPtr = std::shared_ptr<AbstractEnvelope>;

class WaveCache;
template <class T>
class LazyArray;

}  // namespace ondulix
