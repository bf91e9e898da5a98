#include "bind.h"

namespace ondulix::bind {

void register_composites(py::module_& m) {
  py::class_<EnvShift, AbstractEnvelope, std::shared_ptr<EnvShift>>(m, "EnvShift");
  py::class_<EnvProd<float>, AbstractEnvelope, std::shared_ptr<EnvProd<float>>>(m, "RealEnvProd");
  py::class_<EnvProd<cfloat>, AbstractEnvelope, std::shared_ptr<EnvProd<cfloat>>>(m,
                                                                                  "COMPLEXEnvProd");
  py::class_<EnvSum, AbstractEnvelope, std::shared_ptr<EnvSum>>(m, "EnvSum");
}

}  // namespace ondulix::bind
