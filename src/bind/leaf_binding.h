// What the module takes from each leaf with a field list: its Python class and
// its dict form. The build writes one source per header of envelopes/shapes
// (CMakeLists.txt), which defines leaf_binding() for each leaf that the
// header declares, so that a shape's header reaches that source alone and the
// walks of the kind table only call through it.
#pragma once

#include <type_traits>

#include "../envelopes/core/types.h"
#include "classes.h"
#include "dict_form.h"

namespace ondulix::bind {

struct LeafBinding {
  void (*register_class)(py::module_& m);
  py::dict (*to_dict)(const AbstractEnvelope& leaf);
  EnvPtr (*from_dict)(const NodeReader& r, Links& children);
};

template <EnvType Kind>
using KindTag = std::integral_constant<EnvType, Kind>;

// Defined for each leaf kind with a field list by its header's source; a leaf
// without one fails to link here.
#define ONDULIX_LEAF_BINDING_leaf(kind) LeafBinding leaf_binding(KindTag<EnvType::kind>);
#define ONDULIX_LEAF_BINDING_carrier(kind)
#define ONDULIX_LEAF_BINDING_composite(kind)
#define ONDULIX_LEAF_BINDING(kind, tag, role, samples) ONDULIX_LEAF_BINDING_##role(kind)
ONDULIX_ENV_KINDS(ONDULIX_LEAF_BINDING)
#undef ONDULIX_LEAF_BINDING
#undef ONDULIX_LEAF_BINDING_composite
#undef ONDULIX_LEAF_BINDING_carrier
#undef ONDULIX_LEAF_BINDING_leaf

template <class T>
py::dict leaf_to_dict(const AbstractEnvelope& leaf) {
  return fields_dict(static_cast<const T&>(leaf));
}

// What leaf_binding(KindTag<T::kType>) returns.
template <FieldLeaf T>
LeafBinding field_leaf_binding() {
  return {&register_leaf<T>, &leaf_to_dict<T>, &read_leaf<T>};
}

}  // namespace ondulix::bind
