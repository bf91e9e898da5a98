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

// The kind table: every node class with its tag and the function that reads
// its record after the tag byte. The tags are part of the serialized format;
// a new kind takes the next free one. X(kind, tag, reader).
#define ONDULIX_ENV_KINDS(X)                          \
  X(Gaussian, 0, Gaussian::deserialize)               \
  X(GaussianDRAG, 1, GaussianDRAG::deserialize)       \
  X(CosineDRAG, 2, CosineDRAG::deserialize)           \
  X(Triangle, 3, Triangle::deserialize)               \
  X(Rect, 4, Rect::deserialize)                       \
  X(Flattop, 5, Flattop::deserialize)                 \
  X(RippleRect, 6, RippleRect::deserialize)           \
  X(PowerSineCosine, 7, PowerSineCosine::deserialize) \
  X(GaussianXPower, 8, GaussianXPower::deserialize)   \
  X(Custom, 9, Custom::deserialize)                   \
  X(MixExp, 10, MixExp::deserialize)                  \
  X(EnvMix, 11, EnvMix::deserialize)                  \
  X(EnvShift, 12, EnvShift::deserialize)              \
  X(EnvProd, 13, deserialize_prod)                    \
  X(EnvSum, 14, EnvSum::deserialize)

// Kind tag of every node.
enum class EnvType : std::uint8_t {
#define ONDULIX_KIND_TAG(kind, tag, reader) kind = tag,
  ONDULIX_ENV_KINDS(ONDULIX_KIND_TAG)
#undef ONDULIX_KIND_TAG
};

class AbstractEnvelope;
using EnvPtr = std::shared_ptr<AbstractEnvelope>;

class WaveCache;
template <class T>
class LazyArray;

}  // namespace ondulix
