// The constants the shapes and the carrier share, and the carrier's phasor.
#pragma once

#include <cmath>

#include "vocabulary.h"

namespace ondulix {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
// Full width at half maximum over the standard deviation: 2 sqrt(2 ln 2).
inline constexpr double kFwhmPerSigma = 2.3548200450309493;

// cos + i sin of `angle`, each rounded to single precision.
inline cfloat unit_phasor(double angle) {
  return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
}

// s times unit_phasor(angle), each part as std::complex's product rounds it;
// written out because that product passes its parts through memory, which
// costs more than the sum of the four products on a pulse's path.
inline cfloat turned_by(cfloat s, double angle) {
  const auto pc = static_cast<float>(std::cos(angle));
  const auto pd = static_cast<float>(std::sin(angle));
  const float re = s.real() * pc - s.imag() * pd;
  const float im = s.real() * pd + s.imag() * pc;
  // Both parts NaN: the infinities std::complex recovers.
  if (std::isnan(re) && std::isnan(im)) return s * cfloat(pc, pd);
  return {re, im};
}

// The time-dependent angle -2 pi df t of the carrier exp(i (-2 pi df t + phase));
// callers add the phase, so that a zero angle keeps its sign.
inline double carrier_angle(double df, double t) { return (df * -kTwoPi) * t; }

}  // namespace ondulix
