#include "bind.h"

namespace ondulix::bind {

template <class T>
using LeafClass = py::class_<T, Envelope, std::shared_ptr<T>>;

void register_shapes(py::module_& m) {
  LeafClass<Gaussian> gaussian(m, "Gaussian");
  gaussian.def(py::init<double, double, float>(), py::arg("t0"), py::arg("w"), py::arg("amp"),
               "Parameters:\nt0 is the center of Gaussian, w is the width at half maximum, and amp "
               "is the amplitude.");
  gaussian.attr("__doc__") = "Gaussian envelope.";

  LeafClass<Triangle> triangle(m, "Triangle");
  triangle.def(py::init<double, double, float, bool>(), py::arg("t0"), py::arg("tlen"),
               py::arg("amp"), py::arg("fall"),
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
}

}  // namespace ondulix::bind
