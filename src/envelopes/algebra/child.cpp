/*
 * Refuses null children and overdeep trees for composite nodes, and copies children so that one
 * shared in the source stays shared in the copy.
 */
#include "child.h"

#include <stdexcept>
#include <string>

namespace ondulix {

void throw_too_deep() {
  throw std::runtime_error("Envelope tree would nest deeper than " +
                           std::to_string(kMaxNestingDepth) + " levels.");
}

EnvPtr copy_child(const EnvPtr& child, CopyMap& copies) {
  if (child.use_count() == 1) return child->copy_with(copies);
  if (const auto it = copies.find(child.get()); it != copies.end()) return it->second;
  EnvPtr copy = child->copy_with(copies);
  // Keyed by the source node's address, so that node must outlive the map's use; `copy_with` may
  // already have added entries for deeper nodes.
  copies.emplace(child.get(), copy);
  return copy;
}

const EnvPtr& checked_child(const EnvPtr& env, const char* owner) {
  if (!env)
    throw std::invalid_argument(std::string(owner) + " needs an envelope, not a null reference.");
  return env;
}

}  // namespace ondulix
