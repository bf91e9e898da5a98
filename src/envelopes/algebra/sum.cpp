#include "sum.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <unordered_set>

#include "../persistence/byte_io.h"

namespace ondulix {

EnvSum::EnvSum()
    : AbstractEnvelope(EnvType::EnvSum), storage_(std::make_shared<std::vector<EnvPtr>>()) {}

EnvSum::EnvSum(PendingChild, std::size_t count)
    : AbstractEnvelope(EnvType::EnvSum), storage_(std::make_shared<std::vector<EnvPtr>>(count)) {}

EnvSum::EnvSum(const EnvSum& other)
    : AbstractEnvelope(other), storage_(std::make_shared<std::vector<EnvPtr>>()) {
  const SumChildren theirs = other.envs();
  storage_->assign(theirs.begin(), theirs.end());
}

EnvSum::EnvSum(std::vector<EnvPtr> children)
    : AbstractEnvelope(EnvType::EnvSum),
      storage_(std::make_shared<std::vector<EnvPtr>>(std::move(children))) {
  for (const auto& child : *storage_) deepen_for(checked_child(child, "EnvSum"));
}

void EnvSum::deepen_for(const EnvPtr& child) {
  set_nesting_depth(std::max(nesting_depth(), depth_above(child)));
}

SumChildren EnvSum::envs() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return {storage_, storage_->size()};
}

void EnvSum::reserve(std::size_t count) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (storage_->capacity() >= count) return;
  auto grown = std::make_shared<std::vector<EnvPtr>>();
  grown->reserve(count);
  grown->assign(storage_->begin(), storage_->end());
  storage_ = std::move(grown);
}

void EnvSum::append_all(const EnvPtr* first, std::size_t count, std::size_t depth) {
  const std::lock_guard<std::mutex> lock(mutex_);
  set_nesting_depth(std::max(nesting_depth(), depth));
  std::vector<EnvPtr>& list = *storage_;
  if (list.capacity() - list.size() < count) {
    // Readers may be walking the present list: the entries move to a new
    // one and the old list stays with them, unchanged.
    auto grown = std::make_shared<std::vector<EnvPtr>>();
    grown->reserve(std::max(2 * list.capacity(), list.size() + count));
    grown->assign(list.begin(), list.end());
    storage_ = std::move(grown);
  }
  // Within the room: the entries readers see are not touched.
  for (std::size_t i = 0; i < count; ++i) storage_->push_back(first[i]);
}

void EnvSum::append(const EnvPtr& env) {
  const std::size_t depth = depth_above(checked_child(env, "EnvSum"));
  append_all(&env, 1, depth);
}
void EnvSum::append(EnvPtr&& env) {
  const std::size_t depth = depth_above(checked_child(env, "EnvSum"));
  const EnvPtr moved = std::move(env);
  append_all(&moved, 1, depth);
}

namespace {

// The bound of the children's spans that `get` reads, the first child
// winning unless `beats` puts another ahead. An empty sum (align over no
// times) has no first child to take it from; a made-up value such as 0.0
// would place it silently on the time axis.
template <class Get, class Beats>
double span_bound(const SumChildren& envs, const char* what, Get get, Beats beats) {
  if (envs.empty()) {
    throw std::runtime_error(std::string("EnvSum() has no children and so no ") + what + ".");
  }
  double best = get(*envs.front());
  for (std::size_t i = 1; i < envs.size(); ++i) {
    const double v = get(*envs[i]);
    if (beats(v, best)) best = v;
  }
  return best;
}

}  // namespace

double EnvSum::start() const {
  return span_bound(
      envs(), "start", [](const AbstractEnvelope& e) { return e.start(); }, std::less<>());
}

double EnvSum::end() const {
  return span_bound(
      envs(), "end", [](const AbstractEnvelope& e) { return e.end(); }, std::greater<>());
}

bool EnvSum::is_complex() const {
  const SumChildren envs = this->envs();
  return std::any_of(envs.begin(), envs.end(), [](const EnvPtr& e) { return e->is_complex(); });
}

std::string EnvSum::to_string() const {
  const SumChildren envs = this->envs();
  std::string out = "EnvSum(";
  for (std::size_t i = 0; i < envs.size(); ++i) {
    if (i > 0) out += ", ";
    out += envs[i]->to_string();
  }
  return out + ")";
}

EnvPtr EnvSum::copy_with(LeafMap& leaves) const {
  const SumChildren envs = this->envs();
  auto out = std::make_shared<EnvSum>();
  out->reserve(envs.size());
  for (const auto& child : envs) out->append(child->copy_with(leaves));
  return out;
}

EnvPtr EnvSum::operator+(const EnvPtr& other) const {
  checked_child(other, "EnvSum");
  const SumChildren mine = envs();
  std::vector<EnvPtr> list;
  if (other->env_type() == EnvType::EnvSum) {
    const SumChildren theirs = static_cast<const EnvSum&>(*other).envs();
    list.reserve(mine.size() + theirs.size());
    list.insert(list.end(), mine.begin(), mine.end());
    list.insert(list.end(), theirs.begin(), theirs.end());
  } else {
    list.reserve(mine.size() + 1);
    list.insert(list.end(), mine.begin(), mine.end());
    list.push_back(other);
  }
  return std::make_shared<EnvSum>(std::move(list));
}

namespace {

// Whether `node`, or anything below it, is `target`. Trees read from bytes
// may hold a sum below the root, which Python can reach through the nodes'
// properties; appending the tree above it to that sum would make the sum its
// own descendant, a cycle that every walk of the tree follows forever.
// Only composites are opened, and a shared part is opened once.
bool contains(const AbstractEnvelope& node, const AbstractEnvelope* target) {
  const auto composite = [](const AbstractEnvelope& n) { return is_composite(n.env_type()); };
  if (&node == target) return true;
  if (!composite(node)) return false;
  // A child that its parent alone owns is met once; only shared ones are
  // remembered.
  std::vector<ChildRef> stack{ChildRef(&node, false)};
  std::unordered_set<const AbstractEnvelope*> opened;
  std::vector<ChildRef> children;
  while (!stack.empty()) {
    const ChildRef top = stack.back();
    stack.pop_back();
    if (!top.sole_owner() && !opened.insert(top.node()).second) continue;
    children.clear();
    RecordSink measure(children);
    top.node()->write_record(measure);
    for (const ChildRef& c : children) {
      if (c.node() == target) return true;
      if (composite(*c.node())) stack.push_back(c);
    }
  }
  return false;
}

}  // namespace

EnvPtr EnvSum::operator+=(const EnvPtr& other) {
  checked_child(other, "EnvSum");
  // The sum itself may be added (its children are appended again); a tree
  // that holds it below its root may not.
  if (other.get() != this && contains(*other, this)) {
    throw std::runtime_error("EnvSum += would make the sum a part of itself.");
  }
  if (other->env_type() == EnvType::EnvSum) {
    // `other` may be this very sum: the children it had on entry are
    // appended, all in one step.
    const SumChildren theirs = static_cast<const EnvSum&>(*other).envs();
    // Children of sums already fit below a sum.
    append_all(theirs.begin(), theirs.size(), other->nesting_depth());
  } else {
    append(other);
  }
  return self();
}

namespace {

template <class Op>
EnvPtr map_children(const SumChildren& children, const Op& op) {
  std::vector<EnvPtr> list;
  list.reserve(children.size());
  for (const auto& e : children) list.push_back(op(*e));
  return std::make_shared<EnvSum>(std::move(list));
}

}  // namespace

EnvPtr EnvSum::operator*(const float& a) const {
  return map_children(envs(), [a](const AbstractEnvelope& e) { return e * a; });
}

EnvPtr EnvSum::operator*(const cfloat& z) const {
  return map_children(envs(), [z](const AbstractEnvelope& e) { return e * z; });
}

EnvPtr EnvSum::operator>>(const double& dt) const {
  return map_children(envs(), [dt](const AbstractEnvelope& e) { return e >> dt; });
}

void EnvSum::write_record(RecordSink& out) const {
  out.tag(EnvType::EnvSum);
  const SumChildren envs = this->envs();
  out.u64(envs.size());
  for (const auto& e : envs) out.child(e);
}

std::size_t EnvSum::child_count() const { return envs().size(); }

void EnvSum::check_children(std::span<const SVIT> children,
                            const std::vector<EnvPtr>& nodes) const {
  check_child_positions(children, child_count(), nodes, "EnvSum");
}

void EnvSum::set_deserialized_env_ptr(std::span<const SVIT> children,
                                      const std::vector<EnvPtr>& nodes) {
  check_children(children, nodes);
  // Not yet shared with anyone: the slots are filled in place.
  std::vector<EnvPtr>& slots = *storage_;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    slots[k] = nodes[children[k]];
    deepen_for(slots[k]);
  }
}

EnvPtr EnvSum::deserialize(std::string_view data, std::size_t& pos, NodeArena* arena) {
  ByteReader in(data, pos);
  const std::uint64_t count = in.u64("EnvSum child count");
  if (count > in.remaining() / 4) {
    throw std::runtime_error("Serialized EnvSum claims " + std::to_string(count) +
                             " children, more than the remaining data can refer to.");
  }
  return NodeArena::make_in<EnvSum>(arena, PendingChild{}, static_cast<std::size_t>(count));
}

}  // namespace ondulix
