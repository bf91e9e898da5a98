#include "bind.h"

PYBIND11_MODULE(ondulix, m) {
  using namespace ondulix::bind;
  m.doc() = "Pulse envelopes as expression trees, sampled into NumPy arrays through a wave cache.";
  auto abstract = register_core(m);
  register_operators(abstract);
  register_shapes(m);
  register_composites(m);
  register_pickle(m);
  register_batch(m);
  register_short_type_errors(m);
}
