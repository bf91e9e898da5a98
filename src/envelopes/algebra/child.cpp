#include "child.h"

#include <stdexcept>
#include <string>

namespace ondulix {

void throw_too_deep() {
  throw std::runtime_error("Envelope tree would nest deeper than " +
                           std::to_string(kMaxNestingDepth) + " levels.");
}

const EnvPtr& checked_child(const EnvPtr& env, const char* owner) {
  if (!env)
    throw std::invalid_argument(std::string(owner) + " needs an envelope, not a null reference.");
  return env;
}

const EnvPtr& resolve_child(const std::vector<EnvPtr>& nodes, std::uint32_t position,
                            const char* owner) {
  if (position >= nodes.size()) {
    throw std::runtime_error("Serialized " + std::string(owner) + " refers to node " +
                             std::to_string(position) + " but only " +
                             std::to_string(nodes.size()) + " nodes exist.");
  }
  const EnvPtr& child = nodes[position];
  if (!child) {
    throw std::runtime_error("Serialized " + std::string(owner) + " refers to node " +
                             std::to_string(position) + " which was not built.");
  }
  return child;
}

}  // namespace ondulix
