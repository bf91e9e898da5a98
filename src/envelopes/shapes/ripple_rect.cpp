#include "ripple_rect.h"

#include <cerf.h>

#include <cmath>
#include <complex>

#include "../core/math.h"
#include "../core/quantize.h"

namespace ondulix {

namespace {

constexpr double kSqrtLn2 = 0.8325546111576977;

using cdouble = std::complex<double>;

// libcerf speaks C99 complex; keep the conversion in one place.
cdouble erf_complex(double re, double im) {
  double _Complex z;
  __real__ z = re;
  __imag__ z = im;
  const double _Complex r = cerf(z);
  return {__real__ r, __imag__ r};
}

// exp(-q * q) * erf(x + i * q) for q >= 0 without forming either factor: for a
// kernel much wider than the rectangle erf overflows while its damping
// underflows, and their product would be NaN. Uses erf(z) = 1 - exp(-z^2) w(iz)
// with Faddeeva's w taken in the upper half plane, where it stays bounded.
cdouble damped_erf(double x, double q) {
  if (x < 0) return -std::conj(damped_erf(-x, q));
  double _Complex z;
  __real__ z = -q;
  __imag__ z = x;
  const double _Complex w = w_of_z(z);
  return std::exp(-(q * q)) -
         std::exp(cdouble(-(x * x), -2.0 * x * q)) * cdouble(__real__ w, __imag__ w);
}

}  // namespace

RippleRect::RippleRect(double t0_, double tlen_, float amp_, double w_, double ripple0_,
                       double ripple1_, double ripple2_, double ripple3_)
    : Leaf(t0_ - 3.0 * w_, (t0_ + tlen_) + 3.0 * w_, amp_,
           EnvFeature{quantize(ripple0_, kTimeQuantum), quantize(ripple1_, kTimeQuantum),
                      quantize(ripple2_, kTimeQuantum), quantize(ripple3_, kTimeQuantum),
                      quantize(w_, kTimeQuantum), quantize(tlen_, kTimeQuantum), exact(ripple0_),
                      exact(ripple1_), exact(ripple2_), exact(ripple3_), exact(w_), exact(tlen_)}),
      t0(t0_),
      tlen(tlen_),
      w(w_),
      ripple0(ripple0_),
      ripple1(ripple1_),
      ripple2(ripple2_),
      ripple3(ripple3_) {
  check_fields();
  // The full-period ripple turns 2 pi / tlen per unit of time over the span,
  // up to 3 w beyond the middle of the rectangle on either side.
  if (tlen > 0 && !(kTwoPi * (tlen * 0.5 + 3.0 * w) / tlen < kPhaseLimit)) {
    refuse_pair(kName, "tlen", "be 0 or keep the ripples' phase precise over the pulse", "tlen",
                tlen, "w", w);
  }
  // The top of the rectangle, and so every sample, lies within the sum of the
  // terms' sizes; the largest ripple is named.
  const double ripples[] = {ripple0, ripple1, ripple2, ripple3};
  const char* names[] = {"ripple0", "ripple1", "ripple2", "ripple3"};
  std::size_t largest = 0;
  double size = std::fabs(1 - ripple1 - ripple3);
  for (std::size_t i = 0; i < 4; ++i) {
    size += std::fabs(ripples[i]);
    if (std::fabs(ripples[i]) > std::fabs(ripples[largest])) largest = i;
  }
  require_representable(std::log(size), kName, names[largest], ripples[largest]);
}

template <class T>
void RippleRect::samples(T* out, double offset, std::size_t first, std::size_t count,
                         double dt) const {
  if (count == 0) return;
  // A rectangle of length 0 has nothing to convolve: its base term vanishes
  // (both edges coincide) and its harmonics would divide by the length, so
  // every sample is the formula's limit, 0.
  if (tlen == 0.0) return;

  const double a = 3.0 * w + offset;
  const double b = tlen + a;
  const double mid = (a + b) * 0.5;
  // The 1e-10 keeps the kernel's scale positive for a width of 0.
  const double s = (w + 1e-10) * 0.5 / kSqrtLn2;
  const double c0 = (1 - ripple1 - ripple3) * 0.5;
  const double h0 = ripple0 * 0.5;
  const double h1 = ripple1 * 0.5;
  const double h2 = ripple2 * 0.5;
  const double h3 = ripple3 * 0.5;
  const double p1 = (kPi * s) * 0.5;
  const double p2 = (kTwoPi * s) * 0.5;
  const double q1 = p1 / tlen;
  const double q2 = p2 / tlen;
  const double d1 = std::exp(-(q1 * q1));
  const double d2 = std::exp(-(q2 * q2));

  for (std::size_t i = first; i < first + count; ++i) {
    const double tau = static_cast<double>(i) * dt;
    const double e = (tau - a) / s;
    const double f = (tau - b) / s;
    const double b0 = (std::erf(e) - std::erf(f)) * c0;
    const double theta1 = ((tau - mid) * kPi) / tlen;
    const cdouble z1 =
        cdouble(std::cos(theta1), std::sin(theta1)) * (erf_complex(e, q1) - erf_complex(f, q1));
    const double theta2 = ((tau - mid) * kTwoPi) / tlen;
    const cdouble z2 =
        cdouble(std::cos(theta2), std::sin(theta2)) * (erf_complex(e, q2) - erf_complex(f, q2));
    double v = b0;
    v += (d1 * h0) * z1.imag();
    v += (d1 * h1) * z1.real();
    v += (d2 * h2) * z2.imag();
    v += (d2 * h3) * z2.real();
    if (!std::isfinite(v)) {
      // The harmonics overflowed (a kernel far wider than the rectangle):
      // the same terms with the damping taken inside the error function.
      const cdouble y1 =
          cdouble(std::cos(theta1), std::sin(theta1)) * (damped_erf(e, q1) - damped_erf(f, q1));
      const cdouble y2 =
          cdouble(std::cos(theta2), std::sin(theta2)) * (damped_erf(e, q2) - damped_erf(f, q2));
      v = b0;
      v += h0 * y1.imag();
      v += h1 * y1.real();
      v += h2 * y2.imag();
      v += h3 * y2.real();
    }
    out[i - first] = T(static_cast<float>(v));
  }
}

template class Leaf<RippleRect, EnvType::RippleRect>;

}  // namespace ondulix
