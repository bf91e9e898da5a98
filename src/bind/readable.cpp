// The readable forms of an envelope bound: describe(), equals(), to_dict()
// and from_dict(), and the displays of IPython and Jupyter.
#include "readable.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "../envelopes/persistence/describe.h"
#include "../envelopes/persistence/equality.h"

namespace ondulix::bind {

namespace {

// Shared by the converting load and by bound_of, so a limit below 1 gets the same message
// whichever path it took.
[[noreturn]] void refuse_limit(const std::string& shown) {
  throw py::value_error("describe limit must be None or at least 1, not " + shown + ".");
}

// describe()'s limit: None or an integer of at least 1, never a float or text.
struct LimitRule {
  static constexpr auto name = signature_of<std::optional<std::int64_t>>;
  // Returning false tells the binding library that the argument does not match, while throwing
  // ends the call at once with a message about the value. An integer out of range therefore throws
  // instead of falling through to a general list of signatures.
  static bool load(py::handle src, bool convert, std::optional<std::int64_t>& value) {
    if (src.is_none()) {
      value.reset();
      return true;
    }
    // The pass without conversions uses the plain loader and checks no range, so a limit of 0 can
    // get through here and is caught later by bound_of.
    if (!convert) return load_as(src, false, value);
    const auto v = integer_argument(src, "describe limit", "None or an integer");
    if (!v) return false;
    // Overflow is looked at before the value, which cannot hold such an integer. 2**63 lands here
    // and is told the largest limit, 9223372036854775807.
    if (v->overflow > 0) {
      throw py::value_error("describe limit must be None or at most " +
                            std::to_string(std::numeric_limits<std::int64_t>::max()) + ", not " +
                            v->shown + ".");
    }
    // A hugely negative integer, such as -2**70, shows up as negative overflow and gets the same
    // refusal as 0 or -1.
    if (v->overflow < 0 || v->value < 1) refuse_limit(v->shown);
    value = v->value;
    return true;
  }
};
using Limit = Checked<std::optional<std::int64_t>, LimitRule>;

// The bound describe() takes; an int that arrived unconverted is checked here.
std::optional<std::size_t> bound_of(const Limit& limit) {
  // An empty limit means an unbounded describe(), so it must stay distinct from any number. The
  // cast below is reached only by values of at least 1 and cannot wrap a negative one into a huge
  // size.
  if (!limit.value) return std::nullopt;
  if (*limit.value < 1) refuse_limit(std::to_string(*limit.value));
  return static_cast<std::size_t>(*limit.value);
}

}  // namespace

// The methods go on the abstract class, from which the envelope classes inherit them. Each lambda
// passes its envelope through require_env before dereferencing it.
void register_readable(Functions& m, CoreClasses& core) {
  core.abstract
      .def(
          "describe",
          [](const EnvPtr& self, const Limit& limit) {
            return describe(*require_env(self), bound_of(limit));
          },
          py::arg("limit") = py::none(),
          "One line naming the class and its parameters, children included, for people to "
          "read; repr() keeps the short form. With a limit, a sum shows its first and last "
          "children (at most limit of them) and how many lie between, and nodes nested "
          "deeper than limit levels show as Name(...).")
      .def(
          "equals",
          [](const EnvPtr& self, const EnvPtr& other) {
            // Both envelopes pass require_env before large_tree, which dereferences its argument.
            // One large tree is enough to release the lock, even if the other is small.
            const EnvPtr& a = require_env(self);
            const EnvPtr& b = require_env(other);
            // The comparison touches no Python object.
            const ReleaseIf released(large_tree(a) || large_tree(b));
            return same_tree(*a, *b);
          },
          py::arg("other"),
          "Whether the two trees are equal node for node: the same kinds, exactly the same "
          "stored values, children equal in order. Sharing is ignored; == stays identity.")
      .def(
          "to_dict", [](const EnvPtr& self) -> JsonDict { return to_dict(*require_env(self)); },
          "The tree as a JSON-ready dict: format, version, the nodes (each distinct node "
          "once, after its children, named by its constructor's arguments) and the index of "
          "the root. ondulix.from_dict() rebuilds it exactly.")
      .def(
          "_repr_pretty_",
          [](const EnvPtr& self, py::object printer, bool) {
            // The text is already bounded, so it goes to the printer in one call and the cycle
            // flag is left unnamed and unused.
            printer.attr("text")(display(*require_env(self)));
          },
          py::arg("p"), py::arg("cycle"),
          "IPython's display: the class, pulse count, span and sample type, then a bounded "
          "describe().")
      .def(
          "_repr_html_", [](const EnvPtr& self) { return html(display(*require_env(self))); },
          "Jupyter's display: the text of _repr_pretty_ in a <pre> block.");

  core.cache
      .def(
          "_repr_pretty_",
          [](const WaveCache& wc, py::object printer, bool) {
            printer.attr("text")(cache_summary(wc));
          },
          py::arg("p"), py::arg("cycle"),
          "IPython's display: resolution, blocks, bytes and max_bytes; repr() lists the blocks.")
      .def(
          "_repr_html_", [](const WaveCache& wc) { return html(cache_summary(wc)); },
          "Jupyter's display: the text of _repr_pretty_ in a <pre> block.");

  // The JsonDict parameter makes the binding library turn away anything but a dict before the
  // lambda runs; the contents are left for from_dict to check.
  m.def(
      "from_dict", [](const JsonDict& d) { return from_dict(d); }, py::arg("d"),
      "Rebuilds the envelope of a dict that to_dict() made (or that was read from its JSON). "
      "Refuses anything else with a ValueError or TypeError naming the place.");
}

}  // namespace ondulix::bind
