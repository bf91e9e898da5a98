#include "bind.h"

namespace ondulix::bind {

void register_pickle(py::module_& m) { (void)m; }

}  // namespace ondulix::bind
