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

// Kind tag of every node; the numbers are part of the serialized format.
enum class EnvType : std::uint8_t {
  Gaussian = 0,
  GaussianDRAG = 1,
  CosineDRAG = 2,
  Triangle = 3,
  Rect = 4,
  Flattop = 5,
  RippleRect = 6,
  PowerSineCosine = 7,
  GaussianXPower = 8,
  Custom = 9,
  MixExp = 10,
  EnvMix = 11,
  EnvShift = 12,
  EnvProd = 13,
  EnvSum = 14,
};

class AbstractEnvelope;
using EnvPtr = std::shared_ptr<AbstractEnvelope>;

class WaveCache;
template <class T>
class LazyArray;

}  // namespace ondulix
