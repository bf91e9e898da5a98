// The examples of every leaf of the kind table, for the tests that walk it,
// each with the size of its record counted by hand (the tag byte, then 8 per
// double, 4 per float or int32, 1 per bool). A leaf's examples are defined
// with its tests; a kind of role leaf without them fails to link.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "envelopes/envelopes.h"

namespace ondulix::examples {

struct LeafExample {
  const char* name;
  std::function<EnvPtr()> make;
  std::function<EnvPtr(const std::string&, std::size_t&)> read;
  std::size_t record_size;
};

#define ONDULIX_EXAMPLES_OF_leaf(kind) \
  std::vector<LeafExample> examples_of(std::type_identity<kind>);
#define ONDULIX_EXAMPLES_OF_carrier(kind)
#define ONDULIX_EXAMPLES_OF_composite(kind)
#define ONDULIX_EXAMPLES_OF(kind, tag, role, samples) ONDULIX_EXAMPLES_OF_##role(kind)
ONDULIX_ENV_KINDS(ONDULIX_EXAMPLES_OF)
#undef ONDULIX_EXAMPLES_OF
#undef ONDULIX_EXAMPLES_OF_composite
#undef ONDULIX_EXAMPLES_OF_carrier
#undef ONDULIX_EXAMPLES_OF_leaf

// The examples of every kind of role leaf, in the kind table's order.
const std::vector<LeafExample>& leaves();

}  // namespace ondulix::examples
