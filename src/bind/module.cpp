#include <string>

#include "bind.h"

// The compiled core of the ondulix package, which re-exports all of it.
PYBIND11_MODULE(_core, m) {
  using namespace ondulix::bind;
  // First: the runtime reads its environment once, at the first call into it.
  warn_of_runtime_settings();
  // Classes and functions are registered as the package's own: their
  // __module__ and full names say "ondulix", so pickles name ondulix.Gaussian
  // and error texts read "ondulix.EnvSum", as they would without the package.
  const py::object own_name = m.attr("__name__");
  m.attr("__name__") = "ondulix";
  m.doc() = "Pulse envelopes as expression trees, sampled into NumPy arrays through a wave cache.";
  m.attr("__version__") = ONDULIX_VERSION;
  Functions functions(m);
  CoreClasses core = register_core(functions);
  register_operators(core.abstract);
  register_shapes(m);
  register_composites(m);
  register_pickle(functions, core);
  register_batch(functions);
  register_readable(functions, core);
  register_instrument(functions);
  register_output(functions);
  // Their members are all there.
  core.cache.finish();
  core.abstract.finish();
  functions.finish();
  register_exit_guard();
  // What the package re-exports: every public name, in the order the stub lists them.
  py::list exported;
  for (const auto& [name, value] : m.attr("__dict__").cast<py::dict>()) {
    if (!name.cast<std::string>().starts_with("_")) exported.append(name);
  }
  exported.attr("sort")();
  m.attr("__all__") = exported;
  m.attr("__name__") = own_name;
}
