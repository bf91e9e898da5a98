#include "bind.h"

namespace ondulix::bind {

void register_composites(py::module_& m) { (void)m; }

}  // namespace ondulix::bind
