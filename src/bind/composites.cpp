#include "bind.h"

namespace ondulix::bind {

void register_composites(py::module_& m) {
  // A carrier is a leaf in the library but not an Envelope in Python.
  py::class_<MixExp, AbstractEnvelope, std::shared_ptr<MixExp>>(m, "MixExp");
  py::class_<EnvMix, AbstractEnvelope, std::shared_ptr<EnvMix>>(m, "EnvMix");
  py::class_<EnvShift, AbstractEnvelope, std::shared_ptr<EnvShift>>(m, "EnvShift");
  py::class_<EnvProd<float>, AbstractEnvelope, std::shared_ptr<EnvProd<float>>>(m, "RealEnvProd");
  py::class_<EnvProd<cfloat>, AbstractEnvelope, std::shared_ptr<EnvProd<cfloat>>>(m,
                                                                                  "COMPLEXEnvProd");
  py::class_<EnvSum, AbstractEnvelope, std::shared_ptr<EnvSum>>(m, "EnvSum");
}

}  // namespace ondulix::bind
