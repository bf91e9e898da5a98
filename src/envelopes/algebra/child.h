// How composite nodes take their children: never as a null reference, except
// through the reader, which resolves child positions after every node exists.
#pragma once

#include <cstdint>
#include <vector>

#include "../core/abstract_envelope.h"
#include "../core/types.h"

namespace ondulix {

// Asks a composite constructor for a node whose children are filled in later
// by set_deserialized_env_ptr.
struct PendingChild {
  explicit PendingChild() = default;
};

// Returns `env`; throws std::invalid_argument naming `owner` when it is null.
const EnvPtr& checked_child(const EnvPtr& env, const char* owner);

// Throws the std::runtime_error of a tree nested deeper than kMaxNestingDepth.
[[noreturn]] void throw_too_deep();

// The nesting depth of a node directly above `child`; throws
// std::runtime_error when it would exceed kMaxNestingDepth. Inline: every
// composite built asks for it.
inline std::size_t depth_above(const EnvPtr& child) {
  const std::size_t depth = child->nesting_depth() + 1;
  if (depth > kMaxNestingDepth) throw_too_deep();
  return depth;
}

// nodes[position] for a child position read from serialized bytes; throws
// std::runtime_error for a position outside the node list or a node not built.
const EnvPtr& resolve_child(const std::vector<EnvPtr>& nodes, std::uint32_t position,
                            const char* owner);

}  // namespace ondulix
