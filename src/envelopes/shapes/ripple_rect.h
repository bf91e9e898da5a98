// A rectangle on [t0, t0 + tlen] whose top carries half- and full-period
// sine and cosine ripples, convolved with one Gaussian kernel of width w.
#pragma once

#include "../core/leaf.h"

namespace ondulix {

// ripple0 and ripple2 weigh the half- and full-period sines, ripple1 and ripple3 the cosines, with
// zero phase at the middle. The flat term is 1 - ripple1 - ripple3, so before convolution the
// middle stays at 1: ripples of 0.2 and 0.1 give 0.7 + 0.2 + 0.1.
struct RippleRect final : Leaf<RippleRect, EnvType::RippleRect> {
  static constexpr const char* kClassDoc =
      "Rectangular envelope with ripples convolved with Gaussian kernel.";
  static constexpr const char* kInitDoc = R"doc(Parameters:
t0 is the start of Rect, tlen is the duriation, and amp is the amplitude.
ripple0, ripple1, ripple2, ripple3 describe the ripples of the Rect.
w is the width of Gaussian kernel to convolve the Rect.)doc";
  static constexpr auto fields() {
    return std::tuple{
        finite("t0", &RippleRect::t0),           non_negative("tlen", &RippleRect::tlen),
        amplitude("amp", &RippleRect::amp),      non_negative("w", &RippleRect::w),
        finite("ripple0", &RippleRect::ripple0), finite("ripple1", &RippleRect::ripple1),
        finite("ripple2", &RippleRect::ripple2), finite("ripple3", &RippleRect::ripple3)};
  }

  RippleRect(double t0, double tlen, float amp, double w, double ripple0, double ripple1,
             double ripple2, double ripple3);
  // Sample first lands in out[0]. For a tlen of 0 it returns without writing, so out must already
  // hold the zeros.
  template <class T>
  void samples(T* out, double offset, std::size_t first, std::size_t count, double dt) const;

  const double t0, tlen, w, ripple0, ripple1, ripple2, ripple3;
};
extern template class Leaf<RippleRect, EnvType::RippleRect>;

}  // namespace ondulix
