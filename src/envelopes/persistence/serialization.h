// The serialized form of a whole tree: a node count, every distinct node's
// record once in depth-first pre-order, then the child positions. The reader
// is an input boundary: on any bytes it returns a valid tree or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "../core/abstract_envelope.h"

namespace ondulix {

// The position of a node in the node table.
using SVIT = std::uint32_t;

// Writer state of one serialization() call.
using NodeTable = std::vector<SerializedState>;
using IndexMap = std::unordered_map<const AbstractEnvelope*, std::size_t>;

// The reader refuses a tree deeper than kMaxNestingDepth, as every composite
// does. Printing, copying and sampling a tree visit every node as often as it
// is used, so the reader also refuses a tree whose nodes, counted at each
// use, exceed kExpansionPerLevel times its height times one more than its
// child references, plus kExpansionSlack. No tree without a sum below its
// root exceeds that: such a tree is a sum of chains (each level adding a
// node, with a carrier for a mixed one), or a chain; and neither the
// operators nor the batch functions build another kind from such trees.
inline constexpr std::uint64_t kExpansionPerLevel = 2;
inline constexpr std::uint64_t kExpansionSlack = 4096;

// Enters `node` and everything below it into `table` and `index`, each
// distinct node once, in depth-first pre-order.
void serialization_helper(const AbstractEnvelope* node, NodeTable& table, IndexMap& index);

// Throws std::runtime_error when the tree has 0xFFFFFFFF distinct nodes or more.
std::shared_ptr<std::string> serialization(const EnvPtr& env);

// Throws std::runtime_error for bytes that do not describe a tree, or the
// error of a leaf constructor that refuses its stored arguments. Bytes after
// the reference region are ignored.
EnvPtr deserialization(const std::string& data);

}  // namespace ondulix
