// Deep copy of a tree: every composite node rebuilt, every distinct leaf
// copied once, so leaves shared inside the tree stay shared in the copy.
#pragma once

#include <unordered_map>

#include "../core/abstract_envelope.h"

namespace ondulix {

// Source leaf (by address) to its copy; one map per top-level copy().
using LeafMap = std::unordered_map<const AbstractEnvelope*, EnvPtr>;

// The copy of `node`, with the leaves already copied taken from `leaves`.
EnvPtr copy_helper(const AbstractEnvelope& node, LeafMap& leaves);

}  // namespace ondulix
