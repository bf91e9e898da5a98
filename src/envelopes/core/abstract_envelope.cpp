/*
 * Gives a node the behaviour of a childless leaf unless its class overrides it: it names no
 * children, accepts none and offers no leaf for bulk placing. A copy starts one map and passes it
 * down through copy_with, while serialization pairs the node's own record with what the virtual
 * children() names. Positions read back are checked here against the node table, and nothing is
 * linked.
 */
#include "abstract_envelope.h"

#include <stdexcept>

#include "byte_io.h"

namespace ondulix {

double AbstractEnvelope::duration() const {
  const double e = end();
  const double s = start();
  return e - s;
}

std::string AbstractEnvelope::to_string() const { return "AbstractEnvelope"; }

EnvPtr AbstractEnvelope::copy() const {
  CopyMap copies;
  return copy_with(copies);
}

std::size_t AbstractEnvelope::child_count() const { return 0; }

const Envelope* AbstractEnvelope::placed_leaf(LeafChain&) const { return nullptr; }

void AbstractEnvelope::check_children(std::span<const SVIT> children,
                                      const std::vector<EnvPtr>& nodes) const {
  // The name is built only for the message.
  if (!children.empty()) check_child_positions(children, 0, nodes, to_string().c_str());
}

void check_child_positions(std::span<const SVIT> children, std::size_t count,
                           const std::vector<EnvPtr>& nodes, const char* owner) {
  if (children.size() != count) {
    throw std::runtime_error("Serialized " + std::string(owner) + " names " +
                             std::to_string(count) + " children, not " +
                             std::to_string(children.size()) + ".");
  }
  // Positions are unsigned, so the upper bound is enough: with 3 nodes, 2 passes and 3 throws. It
  // must come before the null test, which indexes the table.
  for (const SVIT position : children) {
    if (position >= nodes.size()) {
      throw std::runtime_error("Serialized " + std::string(owner) + " refers to node " +
                               std::to_string(position) + " but only " +
                               std::to_string(nodes.size()) + " nodes exist.");
    }
    if (!nodes[position]) {
      throw std::runtime_error("Serialized " + std::string(owner) + " refers to node " +
                               std::to_string(position) + " which was not built.");
    }
  }
}

void AbstractEnvelope::children(std::vector<ChildRef>&) const {}

SerializedState AbstractEnvelope::serialization_state() const {
  SerializedState state;
  state.bytes = written([this](RecordSink& out) { write_record(out); });
  // The local vector hides the method of the same name, hence the explicit this.
  std::vector<ChildRef> children;
  this->children(children);
  state.children.reserve(children.size());
  // node() is null for a run, so this default fits only nodes whose children() names no runs.
  for (const ChildRef& c : children) state.children.push_back(c.node());
  return state;
}

EnvPtr AbstractEnvelope::self() const {
  // Throws std::bad_weak_ptr if no shared_ptr owns the node, as during its construction.
  return std::const_pointer_cast<AbstractEnvelope>(shared_from_this());
}

}  // namespace ondulix
