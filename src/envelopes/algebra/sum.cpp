#include "sum.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>

#include "../core/quantize.h"
#include "../core/threads.h"
#include "../core/wave_alloc.h"
#include "../core/wave_cache.h"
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
  const auto composite = [](const AbstractEnvelope& n) { return n.env_type() >= EnvType::EnvMix; };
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

namespace {

// Each addition below comes in two forms: into samples already in the
// buffer, and into samples not yet written (Fresh), which are zero. The
// fresh form adds the same zero without reading it, so the buffer is not
// first zero-filled and then read back: the same roundings (x + 0 turns -0
// into +0), one pass less over memory.
template <bool Fresh>
inline float old_value(const float& out) {
  if constexpr (Fresh) {
    return 0.0f;
  } else {
    return out;
  }
}

template <bool Fresh>
void add_real(float* out, const float* src, std::size_t count, float scale) {
  // A plain contiguous multiply-add; the compiler vectorises it. Without
  // floating-point contraction each step rounds exactly as written.
  for (std::size_t j = 0; j < count; ++j) out[j] = src[j] * scale + old_value<Fresh>(out[j]);
}

// The textbook complex product vectorises; std::complex differs from it only
// where both parts come out NaN (its infinity recovery). Each chunk is
// multiplied the textbook way into split parts, those rare samples are redone
// through std::complex, and then the chunk is added in.
constexpr std::size_t kChunk = 256;

// (re, im) = in[k] * scale for one chunk.
inline void scale_chunk(const cfloat* in, std::size_t len, cfloat scale, float* re, float* im) {
  const float sr = scale.real();
  const float si = scale.imag();
  unsigned nan_pairs = 0;
  for (std::size_t k = 0; k < len; ++k) {
    const float a = in[k].real();
    const float b = in[k].imag();
    re[k] = a * sr - b * si;
    im[k] = a * si + b * sr;
    nan_pairs |= static_cast<unsigned>(re[k] != re[k]) & static_cast<unsigned>(im[k] != im[k]);
  }
  if (nan_pairs == 0) return;
  for (std::size_t k = 0; k < len; ++k) {
    if (std::isnan(re[k]) && std::isnan(im[k])) {
      const cfloat v = in[k] * scale;
      re[k] = v.real();
      im[k] = v.imag();
    }
  }
}

// acc[k] += (re[k], im[k]) for one chunk, in the order of the overlap-add.
template <bool Fresh>
inline void add_chunk(cfloat* acc, std::size_t len, const float* re, const float* im) {
  for (std::size_t k = 0; k < len; ++k) {
    if constexpr (Fresh) {
      acc[k] = cfloat(0.0f + re[k], im[k] + 0.0f);
    } else {
      acc[k] = cfloat(acc[k].real() + re[k], im[k] + acc[k].imag());
    }
  }
}

template <bool Fresh>
void add_complex(cfloat* out, const cfloat* src, std::size_t count, cfloat scale) {
  float re[kChunk];
  float im[kChunk];
  for (std::size_t base = 0; base < count; base += kChunk) {
    const std::size_t len = std::min(kChunk, count - base);
    scale_chunk(src + base, len, scale, re, im);
    add_chunk<Fresh>(out + base, len, re, im);
  }
}

template <bool Fresh>
void add_complex_product(cfloat* out, const cfloat* src, const cfloat* factor, std::size_t count,
                         cfloat scale) {
  float re[kChunk];
  float im[kChunk];
  for (std::size_t base = 0; base < count; base += kChunk) {
    const std::size_t len = std::min(kChunk, count - base);
    const cfloat* in = src + base;
    const cfloat* f = factor + base;
    scale_chunk(in, len, scale, re, im);
    // Then times the factor, again the textbook way with the same recovery.
    unsigned nan_pairs = 0;
    for (std::size_t k = 0; k < len; ++k) {
      const float p = re[k];
      const float q = im[k];
      const float c = f[k].real();
      const float d = f[k].imag();
      re[k] = p * c - q * d;
      im[k] = p * d + q * c;
      nan_pairs |= static_cast<unsigned>(re[k] != re[k]) & static_cast<unsigned>(im[k] != im[k]);
    }
    if (nan_pairs != 0) {
      for (std::size_t k = 0; k < len; ++k) {
        if (std::isnan(re[k]) && std::isnan(im[k])) {
          const cfloat v = (in[k] * scale) * f[k];
          re[k] = v.real();
          im[k] = v.imag();
        }
      }
    }
    add_chunk<Fresh>(out + base, len, re, im);
  }
}

}  // namespace

void add_scaled(float* out, const float* src, std::size_t count, float scale) {
  add_real<false>(out, src, count, scale);
}

void add_scaled(cfloat* out, const cfloat* src, std::size_t count, cfloat scale) {
  add_complex<false>(out, src, count, scale);
}

void add_scaled_product(cfloat* out, const cfloat* src, const cfloat* factor, std::size_t count,
                        cfloat scale) {
  add_complex_product<false>(out, src, factor, count, scale);
}

namespace {

template <bool Fresh, class T>
void add_value(T& out, const T& v) {
  if constexpr (std::is_same_v<T, float>) {
    out = v + old_value<Fresh>(out);
  } else if constexpr (Fresh) {
    out = T(0.0f + v.real(), v.imag() + 0.0f);
  } else {
    out = T(out.real() + v.real(), v.imag() + out.imag());
  }
}

}  // namespace

namespace {

// Below this many children per thread a sum's children are sampled, and let
// go of, on one thread.
constexpr std::size_t kChildrenPerThread = 1024;

std::size_t child_groups(std::size_t n) {
  return std::max<std::size_t>(
      1, std::min<std::size_t>(static_cast<std::size_t>(num_threads()), n / kChildrenPerThread));
}

}  // namespace

template <class T>
SumParts<T>::~SumParts() {
  // Letting go of many lazy waves costs as much as making them.
  const std::size_t n = waves.size();
  const std::size_t groups = child_groups(n);
  if (groups < 2) return;
  try {
    parallel_for_each(groups, static_cast<int>(groups), [&](std::size_t g) {
      for (std::size_t i = n * g / groups; i < n * (g + 1) / groups; ++i) waves[i].reset();
    });
  } catch (...) {
    // Not even the threads could start: the vector lets go of the rest.
  }
}

template <class T>
SumParts<T> EnvSum::parts(WaveCache& cache, double shift) const {
  const SumChildren envs = this->envs();
  if (envs.empty()) throw std::runtime_error("EnvSum() has no children and cannot be sampled.");
  const double r = cache.resolution();
  const std::size_t n = envs.size();
  std::vector<double> starts(n, 0.0);
  std::vector<double> ends(n, 0.0);
  SumParts<T> parts;
  parts.waves.resize(n);
  // Each child is sampled on its own (the cache is shared safely), so the
  // children may be sampled in contiguous groups on several threads; the
  // error of the first failing child is the one reported.
  const std::size_t groups = child_groups(n);
  parallel_for_each(groups, static_cast<int>(groups), [&](std::size_t g) {
    const std::size_t first = n * g / groups;
    const std::size_t last = n * (g + 1) / groups;
    // Gathered in the thread's own memory, then copied out in one go: the
    // shared lists were made on another thread, and each write into them
    // there would wait for its cache line.
    std::vector<TimedLazyArray<T>> own(last - first);
    for (std::size_t i = first; i < last; ++i) {
      if constexpr (std::is_same_v<T, float>) {
        own[i - first] = envs[i]->real_time_func(cache, shift);
      } else {
        own[i - first] = envs[i]->complex_time_func(cache, shift);
      }
    }
    for (std::size_t i = first; i < last; ++i) {
      TimedLazyArray<T>& timed = own[i - first];
      starts[i] = timed.time;
      ends[i] = static_cast<double>(timed.wave->size()) * r + timed.time;
      parts.waves[i] = std::move(timed.wave);
    }
  });
  // The first child wins ties.
  double t0 = starts[0];
  double t1 = ends[0];
  for (std::size_t i = 1; i < n; ++i) {
    if (starts[i] < t0) t0 = starts[i];
    if (ends[i] > t1) t1 = ends[i];
  }
  const std::int64_t length = checked_count(std::round((t1 - t0) / r), "EnvSum");
  if (length > kMaxSamples) throw std::runtime_error("EnvSum needs more than 2^31 samples.");
  parts.start = t0;
  parts.length = static_cast<std::size_t>(length);
  parts.offsets.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t m = parts.waves[i]->size();
    if (m == 0) continue;
    const std::int64_t d = checked_count(std::round((starts[i] - t0) / r), "EnvSum");
    // Every child starts on the common grid, so this holds; it is checked
    // because a write past the buffer must never happen.
    if (d < 0 || static_cast<std::uint64_t>(d) + m > parts.length) {
      throw std::runtime_error("EnvSum: a child's samples fall outside the sum's buffer.");
    }
    parts.offsets[i] = d;
  }
  return parts;
}

namespace {

// Below this many samples per thread a window is added on one thread.
constexpr std::size_t kSamplesPerThread = std::size_t{1} << 15;

// Samples [from, to) of lazy wave `w` added into dst[0, to - from).
template <bool Fresh, class T>
void add_wave(T* dst, const LazyArray<T>& w, std::size_t from, std::size_t to) {
  const std::size_t m = to - from;
  if (w.factors.empty()) {
    if constexpr (std::is_same_v<T, float>) {
      add_real<Fresh>(dst, w.wave->data() + from, m, w.scale);
    } else {
      add_complex<Fresh>(dst, w.wave->data() + from, m, w.scale);
    }
  } else if (std::is_same_v<T, cfloat> && w.factors.size() == 1) {
    if constexpr (std::is_same_v<T, cfloat>) {
      add_complex_product<Fresh>(dst, w.wave->data() + from, w.factors[0]->data() + from, m,
                                 w.scale);
    }
  } else {
    for (std::size_t j = from; j < to; ++j) add_value<Fresh>(dst[j - from], w.value(j));
  }
}

// The children's samples falling in out[lo, hi), in child order.
template <class T>
void add_range(const SumParts<T>& parts, T* out, std::int64_t at, std::size_t lo, std::size_t hi,
               bool zeroed) {
  // out[lo, filled) holds samples; beyond it nothing is written yet. A child
  // reaching past it writes its samples there fresh (for children in time
  // order, nearly every sample is written once); gaps get zeros.
  auto filled = static_cast<std::int64_t>(zeroed ? hi : lo);
  const auto begin = static_cast<std::int64_t>(lo);
  const auto end = static_cast<std::int64_t>(hi);
  for (std::size_t i = 0; i < parts.waves.size(); ++i) {
    const LazyArray<T>& w = *parts.waves[i];
    const auto m = static_cast<std::int64_t>(w.size());
    if (m == 0) continue;
    const std::int64_t first = parts.offsets[i] + at;  // where sample 0 of w lands
    const std::int64_t from = std::max(first, begin);
    const std::int64_t to = std::min(first + m, end);
    if (from >= to) continue;
    // out[k] takes sample k - first of the child.
    const auto sample = [first](std::int64_t k) { return static_cast<std::size_t>(k - first); };
    if (from < filled) {
      const std::int64_t stop = std::min(to, filled);
      add_wave<false>(out + from, w, sample(from), sample(stop));
    }
    if (to > filled) {
      const std::int64_t start = std::max(from, filled);
      std::fill(out + filled, out + start, T(0.0f));
      add_wave<true>(out + start, w, sample(start), sample(to));
      filled = to;
    }
  }
  if (filled < end) std::fill(out + filled, out + end, T(0.0f));
}

}  // namespace

template <class T>
void add_parts(const SumParts<T>& parts, T* out, std::size_t count, std::int64_t at, bool zeroed) {
  const std::size_t ranges = std::max<std::size_t>(
      1, std::min<std::size_t>(static_cast<std::size_t>(num_threads()), count / kSamplesPerThread));
  parallel_for_each(ranges, static_cast<int>(ranges), [&](std::size_t k) {
    add_range(parts, out, at, count * k / ranges, count * (k + 1) / ranges, zeroed);
  });
}

template <class T>
TimedLazyArray<T> EnvSum::overlap_add(WaveCache& cache, double shift) const {
  const SumParts<T> p = parts<T>(cache, shift);
  auto out = make_wave_with_room<T>(p.length);
  out->resize(p.length);
  add_parts(p, out->data(), p.length, 0, true);
  return {p.start, std::make_shared<LazyArray<T>>(T(1.0f), std::move(out))};
}

template struct SumParts<float>;
template struct SumParts<cfloat>;
template SumParts<float> EnvSum::parts<float>(WaveCache&, double) const;
template SumParts<cfloat> EnvSum::parts<cfloat>(WaveCache&, double) const;
template void add_parts<float>(const SumParts<float>&, float*, std::size_t, std::int64_t, bool);
template void add_parts<cfloat>(const SumParts<cfloat>&, cfloat*, std::size_t, std::int64_t, bool);

TimedLazyArray<float> EnvSum::real_time_func(WaveCache& cache, double shift) const {
  return overlap_add<float>(cache, shift);
}

TimedLazyArray<cfloat> EnvSum::complex_time_func(WaveCache& cache, double shift) const {
  return overlap_add<cfloat>(cache, shift);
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
