#include "bind.h"

namespace ondulix::bind {

void register_operators(AbstractClass& cls) {
  cls.def("__add__", [](const AbstractEnvelope& self, double k) { return self + k; });
  cls.def("__radd__", [](const AbstractEnvelope& self, double k) { return self + k; });
}

}  // namespace ondulix::bind
