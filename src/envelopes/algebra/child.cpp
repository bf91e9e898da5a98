/*
 * Builds and throws the errors for a null child or a tree past kMaxNestingDepth.
 */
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
  // The caller's own reference is handed back, without a copy.
  return env;
}

}  // namespace ondulix
