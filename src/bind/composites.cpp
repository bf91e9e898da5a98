/*
 * Registers the Python classes of the envelopes built out of other envelopes, as read-only views
 * of a tree. Each registration uses the Registration form without a constructor, which already
 * adds the pickling pair, then adds its getters and ends in finish(), which has to come last.
 */
#include <pybind11/typing.h>

#include <string>

#include "../envelopes/algebra/mix.h"
#include "../envelopes/algebra/shift_prod.h"
#include "../envelopes/algebra/sum.h"
#include "classes.h"

namespace ondulix::bind {

namespace {

// EnvProd<T>: the envelope and its factor.
template <class T>
void register_product(py::module_& m, const char* name, const char* expected) {
  // The Python name and the name in unpickling errors differ: a state that holds another class is
  // reported against `expected`, so RealEnvProd's error speaks of EnvProd<REAL>.
  Registration<EnvProd<T>>(m, name, expected)
      .child(
          "env", [](const EnvProd<T>& e) { return e.env(); }, "The envelope that is scaled.")
      .stored("amp", &EnvProd<T>::amp)
      .finish();
}

}  // namespace

// Each class here derives from AbstractEnvelope in Python, and pybind11 refuses a class whose base
// it does not know, so register_core has to run first.
void register_composites(py::module_& m) {
  // A carrier is a leaf in the library but not an Envelope in Python.
  Registration<MixExp>(m, MixExp::kName).fields().finish();
  Registration<EnvMix>(m, "EnvMix")
      .child(
          "env", [](const EnvMix& e) { return e.env(); }, "The envelope that is mixed.")
      .child(
          "carrier", [](const EnvMix& e) { return e.carrier(); },
          "The carrier it is multiplied by, a MixExp.")
      .finish();
  Registration<EnvShift>(m, "EnvShift")
      .child(
          "env", [](const EnvShift& e) { return e.env(); }, "The envelope that is delayed.")
      .stored("dt", &EnvShift::dt)
      .finish();
  register_product<float>(m, "RealEnvProd", "EnvProd<REAL>");
  register_product<cfloat>(m, "COMPLEXEnvProd", "EnvProd<COMPLEX>");

  Registration<EnvSum> sum(m, "EnvSum");
  sum.cls().def_property_readonly(
      "envs",
      [](const std::shared_ptr<EnvSum>& self) {
        // One snapshot: an append meanwhile shows whole or not at all.
        const SumChildren envs = self->envs();
        // Sized from the snapshot, so the loop fills every slot exactly once; a sum without
        // children gives the empty tuple.
        py::typing::Tuple<AbstractEnvelope, py::ellipsis> children(envs.size());
        for (std::size_t i = 0; i < envs.size(); ++i) children[i] = py::cast(envs[i]);
        return children;
      },
      "The children in order, as a tuple.");
  // Reads the size at its own moment, apart from the snapshot in `envs`, so the two can differ if
  // an append comes between them.
  sum.def("__len__", [](const std::shared_ptr<EnvSum>& self) { return self->size(); });
  sum.finish();
}

}  // namespace ondulix::bind
