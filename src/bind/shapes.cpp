#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

#include "bind.h"

namespace ondulix::bind {

namespace {

// Copies the array, cast to Inter, into a new vector of Stored samples.
template <class Stored, class Inter>
std::shared_ptr<Custom> custom_from(double start, double dt, const py::array& data) {
  const auto cast = py::array_t<Inter, py::array::forcecast>::ensure(data);
  if (!cast) throw std::runtime_error("Custom envelope data must be a numeric 1-D array.");
  if (!(cast.flags() & py::array::c_style)) {
    throw std::runtime_error(
        "NDArray must be c contiguous. Warp the NDArray with np.ascontiguousarray");
  }
  const auto n = static_cast<std::size_t>(cast.size());
  const Inter* src = cast.data();
  // The copy and the digest touch no Python object; `cast` keeps the
  // samples alive meanwhile.
  const ReleaseIf released(n >= kReleaseSamples);
  auto samples = std::make_shared<Wave<Stored>>(n);
  if constexpr (std::is_same_v<Stored, Inter>) {
    std::copy(src, src + n, samples->begin());
  } else if constexpr (std::is_same_v<Stored, float>) {
    for (std::size_t i = 0; i < n; ++i) (*samples)[i] = static_cast<float>(src[i]);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      (*samples)[i] = cfloat(static_cast<float>(src[i].real()), static_cast<float>(src[i].imag()));
    }
  }
  return std::make_shared<Custom>(start, dt, std::move(samples));
}

// The checks in their order, then the data type decides the conversion.
std::shared_ptr<Custom> make_custom(double start, double dt, const py::array& data) {
  if (data.ndim() != 1) throw std::runtime_error("Custom envelope data must be a 1-D array.");
  if (data.size() == 0) throw std::runtime_error("Custom envelope data must not be empty.");
  if (!(dt > 0) || !std::isfinite(dt)) {
    throw std::runtime_error("Custom envelope dt must be positive.");
  }
  using cdouble = std::complex<double>;
  const py::dtype type = data.dtype();
  const char kind = type.kind();
  if (type.equal(py::dtype::of<float>())) return custom_from<float, float>(start, dt, data);
  if (type.equal(py::dtype::of<double>())) return custom_from<float, double>(start, dt, data);
  if (kind == 'f') return custom_from<float, double>(start, dt, data);
  if (type.equal(py::dtype::of<cfloat>())) return custom_from<cfloat, cfloat>(start, dt, data);
  if (type.equal(py::dtype::of<cdouble>())) return custom_from<cfloat, cdouble>(start, dt, data);
  if (kind == 'b' || kind == 'i' || kind == 'u') {
    return custom_from<float, double>(start, dt, data);
  }
  if (kind == 'c') return custom_from<cfloat, cdouble>(start, dt, data);
  throw std::runtime_error("Custom envelope data must be a numeric 1-D array.");
}

}  // namespace

template <class T>
using LeafClass = py::class_<T, Envelope, std::shared_ptr<T>>;

void register_shapes(py::module_& m) {
  LeafClass<Gaussian> gaussian(m, "Gaussian");
  gaussian.def(py::init<double, double, float>(), py::arg("t0"), py::arg("w"), py::arg("amp"),
               "Parameters:\nt0 is the center of Gaussian, w is the width at half maximum, and amp "
               "is the amplitude.");
  gaussian.attr("__doc__") = "Gaussian envelope.";

  LeafClass<GaussianDRAG> gaussian_drag(m, "GaussianDRAG");
  gaussian_drag.def(py::init<double, double, float, double, double, double>(), py::arg("t0"),
                    py::arg("w"), py::arg("amp"), py::arg("coef"), py::arg("df"), py::arg("phase"),
                    "Parameters:\nt0 is the center of Gaussian, w is the width at half maximum, "
                    "and amp is the amplitude.\nMathmatical formula: [Gaussin(t0, w, amp) + i * "
                    "coef * GaussinDeriv(t0, w, amp)] * exp(i * (-2* pi * df * t + phase))");
  gaussian_drag.attr("__doc__") = "Gaussian envelope shaped with DRAG.";

  LeafClass<CosineDRAG> cosine_drag(m, "CosineDRAG");
  cosine_drag.def(py::init<double, double, float, double, double, double>(), py::arg("t0"),
                  py::arg("w"), py::arg("amp"), py::arg("coef"), py::arg("df"), py::arg("phase"),
                  "Parameters:\nt0 is the center of Cosine, w is the width of Cosine, and amp is "
                  "the amplitude.\nMathmatical formula: [Cosine(t0, w, amp) + i * coef * "
                  "CosineDeriv(t0, w, amp)] * exp(i * (-2* pi * df * t + phase))");
  cosine_drag.attr("__doc__") = "Cosine envelope shaped with DRAG.";

  LeafClass<Triangle> triangle(m, "Triangle");
  triangle.def(py::init([](double t0, double tlen, float amp, Flag<TriangleFall> fall) {
                 return std::make_shared<Triangle>(t0, tlen, amp, fall.value);
               }),
               py::arg("t0"), py::arg("tlen"), py::arg("amp"), py::arg("fall"),
               "Parameters:\nt0 is the start of Triangle, tlen is the duriation, amp is the "
               "amplitude and fall indicates whether the Triangle is falling or rising.");
  triangle.attr("__doc__") = "Triangle envelope.";

  LeafClass<Rect> rect(m, "Rect");
  rect.def(py::init<double, double, float>(), py::arg("t0"), py::arg("tlen"), py::arg("amp"),
           "Parameters:\nt0 is the start of Rectangle, tlen is the duriation, and amp is the "
           "amplitude.");
  rect.attr("__doc__") = "Rectangle envelope.";

  LeafClass<Flattop> flattop(m, "Flattop");
  flattop.def(py::init<double, double, double, double, float>(), py::arg("t0"), py::arg("tlen"),
              py::arg("w_left"), py::arg("w_right"), py::arg("amp"),
              "Parameters:\nt0 is the start of Rect, tlen is the duriation, and amp is the "
              "amplitude.\nw_left(w_right) is the width of Gaussian kernel to convolve the "
              "left(right) edge of Rect.");
  flattop.attr("__doc__") = "Rectangular envelope convolved with Gaussian kernel.";

  LeafClass<RippleRect> ripple_rect(m, "RippleRect");
  ripple_rect.def(py::init<double, double, float, double, double, double, double, double>(),
                  py::arg("t0"), py::arg("tlen"), py::arg("amp"), py::arg("w"), py::arg("ripple0"),
                  py::arg("ripple1"), py::arg("ripple2"), py::arg("ripple3"),
                  "Parameters:\nt0 is the start of Rect, tlen is the duriation, and amp is the "
                  "amplitude.\nripple0, ripple1, ripple2, ripple3 describe the ripples of the "
                  "Rect.\nw is the width of Gaussian kernel to convolve the Rect.");
  ripple_rect.attr("__doc__") = "Rectangular envelope with ripples convolved with Gaussian kernel.";

  LeafClass<PowerSineCosine> power_sine_cosine(m, "PowerSineCosine");
  power_sine_cosine.def(
      py::init<double, double, float, std::int32_t, std::int32_t, double, double>(), py::arg("t0"),
      py::arg("tlen"), py::arg("amp"), py::arg("m"), py::arg("n"), py::arg("k"), py::arg("phase"),
      "Parameters:\nt0 is the start, tlen is the duration, amp is the amplitude.\nMathmatical "
      "formula: (sin(k*pi*t/T+phase)^m)*(cos(k*pi*t/T+phase)^n)");
  power_sine_cosine.attr("__doc__") = "Envelope with sin and cos power functions.";

  LeafClass<GaussianXPower> gaussian_x_power(m, "GaussianXPower");
  gaussian_x_power.def(py::init<double, double, float, std::int32_t>(), py::arg("t0"), py::arg("w"),
                       py::arg("amp"), py::arg("m"),
                       "Parameters:\nt0 is the center, w is the width at half maximum, amp is the "
                       "amplitude.\nMathmatical formula: Gaussian(t0, w) * x^m");
  gaussian_x_power.attr("__doc__") = "Gaussian envelope multiplied by x^m.";

  LeafClass<Custom> custom(m, "Custom");
  custom.def(py::init(&make_custom), py::arg("start"), py::arg("dt"), py::arg("data"),
             "Custom envelope from arbitrary waveform.\nParameters:\nstart is the start time, dt "
             "is the sample interval of the input data, and data is a 1-D numeric array "
             "(float32/float64/complex64/complex128 and other integer or boolean dtypes are "
             "accepted via promotion).");
  custom.attr("__doc__") = "Custom envelope from arbitrary waveform data.";
}

}  // namespace ondulix::bind
