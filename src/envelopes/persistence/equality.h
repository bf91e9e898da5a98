// Whether two trees are equal node for node: the same kinds and exactly the
// same stored values (their serialized records), children equal in order.
// Sharing is ignored; the cost is linear in the nodes compared.
#pragma once

#include "../core/abstract_envelope.h"

namespace ondulix {

// Never recurses, so any tree the module can build compares in any thread.
bool same_tree(const AbstractEnvelope& a, const AbstractEnvelope& b);

}  // namespace ondulix
