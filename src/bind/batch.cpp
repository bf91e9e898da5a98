#include "bind.h"

namespace ondulix::bind {

void register_batch(py::module_& m) { (void)m; }

}  // namespace ondulix::bind
