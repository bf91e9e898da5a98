#include "sum.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "../core/byte_io.h"
#include "../core/types.h"

namespace ondulix {

EnvSum::EnvSum() : AbstractEnvelope(EnvType::EnvSum) { publish(make_list({}), 0); }

EnvSum::EnvSum(PendingChild, std::size_t count) : AbstractEnvelope(EnvType::EnvSum) {
  publish(make_list(std::vector<SumSegment>(count)), count);
}

EnvSum::EnvSum(const EnvSum& other) : AbstractEnvelope(other) {
  const SumSegments theirs = other.segments();
  publish(make_list({theirs.begin(), theirs.end()}), theirs.size());
}

EnvSum::EnvSum(std::vector<EnvPtr> children) : AbstractEnvelope(EnvType::EnvSum) {
  std::vector<SumSegment> segments;
  segments.reserve(children.size());
  for (auto& child : children) {
    checked_child(child, "EnvSum");
    segments.push_back({std::move(child), nullptr});
    deepen_for(segments.back());
  }
  const std::size_t n = segments.size();
  publish(make_list(std::move(segments)), n);
}

EnvSum::EnvSum(std::vector<SumSegment> segments) : AbstractEnvelope(EnvType::EnvSum) {
  for (const auto& segment : segments) {
    if (!segment.run) checked_child(segment.child, "EnvSum");
    deepen_for(segment);
  }
  const std::size_t n = segments.size();
  publish(make_list(std::move(segments)), n);
}

std::shared_ptr<EnvSum::SegmentList> EnvSum::make_list(std::vector<SumSegment> segments) {
  auto list = std::make_shared<SegmentList>();
  list->ends.reserve(segments.capacity());
  std::size_t children = 0;
  for (const auto& segment : segments) list->ends.push_back(children += segment.size());
  list->segments = std::move(segments);
  return list;
}

void EnvSum::publish(std::shared_ptr<SegmentList> list, std::size_t count) {
  lists_.push_front(std::move(list));
  current_.store(&lists_.front());
  size_.store(count);
  // A reader that began before the store may be taking an older list; one
  // that begins after it takes the new one. With no reader in between, the
  // older lists go (readers that took one keep it alive).
  if (readers_.load() == 0) lists_.erase_after(lists_.begin(), lists_.end());
}

namespace {

// The depth of a sum directly above `segment`; throws when that is too deep.
std::size_t depth_above(const SumSegment& segment) {
  if (!segment.run) return depth_above(segment.child);
  const std::size_t depth = segment.run->depth() + 1;
  if (depth > kMaxNestingDepth) throw_too_deep();
  return depth;
}

}  // namespace

void EnvSum::deepen_for(const SumSegment& segment) {
  set_nesting_depth(std::max(nesting_depth(), depth_above(segment)));
}

SumSegments EnvSum::segments() const {
  // The count is read before the list: a list taken later holds at least
  // that many published segments. While readers_ counts this call, no
  // append lets go of the list it may take.
  readers_.fetch_add(1);
  const std::size_t n = size_.load();
  std::shared_ptr<const SegmentList> list = *current_.load();
  readers_.fetch_sub(1);
  const std::size_t children = n == 0 ? 0 : list->ends[n - 1];
  const auto* segments = &list->segments;
  return {std::shared_ptr<const std::vector<SumSegment>>(std::move(list), segments), n, children};
}

std::size_t EnvSum::size() const { return segments().children(); }

SumChildren EnvSum::envs() const {
  const SumSegments segments = this->segments();
  auto list = std::make_shared<std::vector<EnvPtr>>();
  list->reserve(segments.children());
  for (const auto& segment : segments) {
    if (segment.run) {
      const auto nodes = segment.run->nodes();
      list->insert(list->end(), nodes.begin(), nodes.end());
    } else {
      list->push_back(segment.child);
    }
  }
  const std::size_t count = list->size();
  return {std::move(list), count};
}

EnvSum::SegmentList& EnvSum::grow_to(std::size_t room) {
  const SegmentList& old = **current_.load();
  const std::size_t n = size_.load();
  auto grown = std::make_shared<SegmentList>();
  grown->segments.reserve(room);
  grown->ends.reserve(room);
  grown->segments.assign(old.segments.begin(),
                         old.segments.begin() + static_cast<std::ptrdiff_t>(n));
  grown->ends.assign(old.ends.begin(), old.ends.begin() + static_cast<std::ptrdiff_t>(n));
  SegmentList& out = *grown;
  publish(std::move(grown), n);
  return out;
}

void EnvSum::reserve(std::size_t count) {
  const std::lock_guard<std::mutex> lock(append_mutex_);
  if ((*current_.load())->segments.capacity() >= count) return;
  grow_to(count);
}

void EnvSum::append_all(const SumSegment* first, std::size_t count, std::size_t depth) {
  const std::lock_guard<std::mutex> lock(append_mutex_);
  set_nesting_depth(std::max(nesting_depth(), depth));
  const std::size_t n = size_.load();
  SegmentList* list = current_.load()->get();
  if (list->segments.capacity() - n < count) {
    // Readers may be walking the present list: the entries are copied to a
    // new one and the old list stays with them, unchanged.
    list = &grow_to(std::max(2 * list->segments.capacity(), n + count));
  }
  // Within the room: the entries readers see are not touched.
  std::size_t children = n == 0 ? 0 : list->ends[n - 1];
  for (std::size_t i = 0; i < count; ++i) {
    list->segments.push_back(first[i]);
    list->ends.push_back(children += first[i].size());
  }
  size_.store(n + count);
}

void EnvSum::append(const EnvPtr& env) {
  const SumSegment segment{checked_child(env, "EnvSum"), nullptr};
  append_all(&segment, 1, depth_above(segment));
}
void EnvSum::append(EnvPtr&& env) {
  checked_child(env, "EnvSum");
  const SumSegment segment{std::move(env), nullptr};
  append_all(&segment, 1, depth_above(segment));
}
void EnvSum::append(const RunPtr& run) {
  if (!run) throw std::invalid_argument("EnvSum needs a run of pulses, not a null reference.");
  if (run->size() == 0) return;  // no children, and no segment that walks must skip
  const SumSegment segment{nullptr, run};
  append_all(&segment, 1, depth_above(segment));
}

void EnvSum::append_children(const EnvSum& other) {
  // `other` may be this very sum: the children it had on entry are appended.
  const SumSegments theirs = other.segments();
  // Children of sums already fit below a sum.
  append_all(theirs.begin(), theirs.size(), other.nesting_depth());
}

namespace {

// The bound of the children's spans that `get` reads, the first child
// winning unless `beats` puts another ahead. An empty sum (align over no
// times) has no first child to take it from; a made-up value such as 0.0
// would place it silently on the time axis. A pulse of a run spans its
// child's span delayed, as its shift does.
template <class Get, class Beats>
double span_bound(const SumSegments& segments, const char* what, Get get, Beats beats) {
  if (segments.children() == 0) {
    throw std::runtime_error(std::string("EnvSum() has no children and so no ") + what + ".");
  }
  bool first = true;
  double best = 0.0;
  for (const auto& segment : segments) {
    if (!segment.run) {
      const double v = get(*segment.child);
      if (first || beats(v, best)) best = v;
      first = false;
      continue;
    }
    const double c = get(*segment.run->child());
    const double* d = segment.run->delays();
    for (std::size_t i = 0; i < segment.run->size(); ++i) {
      const double v = c + d[i];
      if (first || beats(v, best)) best = v;
      first = false;
    }
  }
  return best;
}

}  // namespace

double EnvSum::start() const {
  return span_bound(
      segments(), "start", [](const AbstractEnvelope& e) { return e.start(); }, std::less<>());
}

double EnvSum::end() const {
  return span_bound(
      segments(), "end", [](const AbstractEnvelope& e) { return e.end(); }, std::greater<>());
}

bool EnvSum::is_complex() const {
  const SumSegments segments = this->segments();
  return std::any_of(segments.begin(), segments.end(), [](const SumSegment& s) {
    return s.run ? s.run->is_complex() : s.child->is_complex();
  });
}

std::string EnvSum::to_string() const {
  std::string out;
  append_text(out);
  return out;
}

void EnvSum::append_text(std::string& out) const {
  const SumSegments segments = this->segments();
  out += "EnvSum(";
  bool first = true;
  const auto separate = [&] {
    if (!first) out += ", ";
    first = false;
  };
  for (const auto& segment : segments) {
    if (!segment.run) {
      separate();
      segment.child->append_text(out);
      continue;
    }
    const std::string text = segment.run->pulse_text();
    for (std::size_t i = 0; i < segment.run->size(); ++i) {
      separate();
      out += text;
    }
  }
  out += ')';
}

EnvPtr EnvSum::copy_with(CopyMap& copies) const {
  const SumSegments segments = this->segments();
  std::vector<SumSegment> out;
  out.reserve(segments.size());
  // A run met twice (a sum added to itself) is copied once, over the one
  // copy of its child.
  std::unordered_map<const PulseRun*, RunPtr> runs;
  for (const auto& segment : segments) {
    if (!segment.run) {
      out.push_back({copy_child(segment.child, copies), nullptr});
      continue;
    }
    const auto [it, first] = runs.try_emplace(segment.run.get());
    if (first) it->second = with_child(*segment.run, copy_child(segment.run->child(), copies));
    out.push_back({nullptr, it->second});
  }
  return std::make_shared<EnvSum>(std::move(out));
}

EnvPtr EnvSum::operator+(const EnvPtr& other) const {
  checked_child(other, "EnvSum");
  const SumSegments mine = segments();
  std::vector<SumSegment> list;
  if (other->env_type() == EnvType::EnvSum) {
    const SumSegments theirs = static_cast<const EnvSum&>(*other).segments();
    list.reserve(mine.size() + theirs.size());
    list.insert(list.end(), mine.begin(), mine.end());
    list.insert(list.end(), theirs.begin(), theirs.end());
  } else {
    list.reserve(mine.size() + 1);
    list.insert(list.end(), mine.begin(), mine.end());
    list.push_back({other, nullptr});
  }
  return std::make_shared<EnvSum>(std::move(list));
}

namespace {

// Whether `node`, or anything below it, is `target`. Trees read from bytes
// may hold a sum below the root, which Python can reach through the nodes'
// properties; appending the tree above it to that sum would make the sum its
// own descendant, a cycle that every walk of the tree follows forever.
// Only composites are opened, and a shared part is opened once. Below a run
// only its shared child can lead anywhere (its pulses are shifts and
// products, never the sum).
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
    top.node()->children(children);
    for (ChildRef c : children) {
      if (const PulseRun* run = c.run()) c = ChildRef(run->child().get(), false);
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
    append_children(static_cast<const EnvSum&>(*other));
  } else {
    append(other);
  }
  return self();
}

namespace {

// A new sum of each child's `op` (a single child's own operator, or the run
// of its pulses' operators).
template <class Op, class RunOp>
EnvPtr map_segments(const SumSegments& segments, const Op& op, const RunOp& run_op) {
  std::vector<SumSegment> list;
  list.reserve(segments.size());
  for (const auto& s : segments) {
    if (s.run) {
      list.push_back({nullptr, run_op(*s.run)});
    } else {
      list.push_back({op(*s.child), nullptr});
    }
  }
  return std::make_shared<EnvSum>(std::move(list));
}

}  // namespace

EnvPtr EnvSum::operator*(const float& a) const {
  return map_segments(
      segments(), [a](const AbstractEnvelope& e) { return e * a; },
      [a](const PulseRun& r) { return scaled(r, a); });
}

EnvPtr EnvSum::operator*(const cfloat& z) const {
  return map_segments(
      segments(), [z](const AbstractEnvelope& e) { return e * z; },
      [z](const PulseRun& r) { return scaled(r, z); });
}

EnvPtr EnvSum::operator>>(const double& dt) const {
  return map_segments(
      segments(), [dt](const AbstractEnvelope& e) { return e >> dt; },
      [dt](const PulseRun& r) { return delayed(r, dt); });
}

SerializedState EnvSum::serialization_state() const {
  const SumChildren envs = this->envs();
  SerializedState state;
  state.bytes.resize(9);
  RecordSink out(state.bytes.data(), state.bytes.size());
  out.tag(EnvType::EnvSum);
  out.u64(envs.size());
  state.children.reserve(envs.size());
  for (const auto& e : envs) state.children.push_back(e.get());
  return state;
}

void EnvSum::children(std::vector<ChildRef>& out) const {
  for (const auto& segment : segments()) {
    if (segment.run) {
      out.emplace_back(segment.run.get());
    } else {
      out.push_back(ChildRef::of(segment.child));
    }
  }
}

void EnvSum::write_record(RecordSink& out) const {
  out.tag(EnvType::EnvSum);
  out.u64(size());
}

std::size_t EnvSum::child_count() const { return size(); }

void EnvSum::check_children(std::span<const SVIT> children,
                            const std::vector<EnvPtr>& nodes) const {
  check_child_positions(children, child_count(), nodes, "EnvSum");
}

void EnvSum::set_deserialized_env_ptr(std::span<const SVIT> children,
                                      const std::vector<EnvPtr>& nodes) {
  check_children(children, nodes);
  // Not yet shared with anyone: the slots (single children) are filled in
  // place.
  std::vector<SumSegment>& slots = (*current_.load())->segments;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    slots[k].child = nodes[children[k]];
    deepen_for(slots[k]);
  }
}

template <class T>
std::shared_ptr<const PulseTable<T>> EnvSum::kept_table() const {
  const std::unique_lock<std::mutex> lock(table_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return nullptr;
  if constexpr (std::is_same_v<T, float>) {
    return real_pulses_;
  } else {
    return complex_pulses_;
  }
}

template <class T>
void EnvSum::keep_table(std::shared_ptr<const PulseTable<T>> table) const {
  const std::unique_lock<std::mutex> lock(table_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if constexpr (std::is_same_v<T, float>) {
    real_pulses_ = std::move(table);
  } else {
    complex_pulses_ = std::move(table);
  }
}

template std::shared_ptr<const PulseTable<float>> EnvSum::kept_table<float>() const;
template std::shared_ptr<const PulseTable<cfloat>> EnvSum::kept_table<cfloat>() const;
template void EnvSum::keep_table<float>(std::shared_ptr<const PulseTable<float>>) const;
template void EnvSum::keep_table<cfloat>(std::shared_ptr<const PulseTable<cfloat>>) const;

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
