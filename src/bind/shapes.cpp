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
}

}  // namespace ondulix::bind
