#include "equality.h"

#include <boost/unordered/unordered_flat_set.hpp>
#include <utility>
#include <vector>

namespace ondulix {

bool same_tree(const AbstractEnvelope& a, const AbstractEnvelope& b) {
  using Pair = std::pair<const AbstractEnvelope*, const AbstractEnvelope*>;
  // A pair met again (shared nodes on both sides) was already compared, or
  // is still waiting on the stack: comparing it once suffices.
  boost::unordered_flat_set<Pair> seen;
  std::vector<Pair> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    // A node equals itself.
    if (x == y) continue;
    if (!seen.insert({x, y}).second) continue;
    // The record holds the kind, every stored value and the child count.
    const SerializedState sx = x->serialization_state();
    const SerializedState sy = y->serialization_state();
    if (sx.bytes != sy.bytes || sx.children.size() != sy.children.size()) return false;
    for (std::size_t k = sx.children.size(); k-- > 0;) {
      pending.emplace_back(sx.children[k], sy.children[k]);
    }
  }
  return true;
}

}  // namespace ondulix
