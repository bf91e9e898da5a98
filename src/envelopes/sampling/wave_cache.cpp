#include "wave_cache.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <thread>

#include "../core/quantize.h"
#include "../core/repr.h"

namespace ondulix {

WaveCache::WaveCache(double resolution, std::optional<std::size_t> max_bytes)
    : resolution_(resolution),
      resolution_quanta_(quantize(resolution, kTimeQuantum)),
      quanta_per_step_(resolution / kTimeQuantum),
      whole_quanta_(false),
      max_bytes_(max_bytes) {
  if (resolution <= 0) throw std::invalid_argument("WaveCache resolution must be positive.");
  if (resolution < 1e-5) throw std::invalid_argument("WaveCache resolution is too small.");
  // NaN and +inf pass both checks above but cannot carry a grid.
  if (!std::isfinite(resolution)) {
    throw std::invalid_argument("WaveCache resolution must be a finite number.");
  }
  // A decimal multiple of 1e-5 such as 0.001 is not exactly that multiple in
  // binary, and its quotient by 1e-5 may miss the integer by an ulp or so. A
  // few ulps of slack keep every such resolution on the integer grid rule,
  // whose positions then drift by less than 1e-15 of the time; a rate like
  // 2.4 per unit misses the integer by a large fraction and takes the other.
  const auto R = static_cast<double>(resolution_quanta_);
  whole_quanta_ = std::fabs(quanta_per_step_ - R) <= 4.0 * DBL_EPSILON * R;
}

namespace {

template <class T>
FeatureMapPtr<T>& slot_for(NameMap<T>& cache, const std::string& name, std::int64_t r) {
  // operator[] creates the name entry and then the offset entry on first use.
  auto& map = cache[name][r];
  if (!map) map = std::make_shared<FeatureMap<T>>();
  return map;
}

template <class T>
void write_cache(std::string& out, const NameMap<T>& cache) {
  for (const auto& [name, offsets] : cache) {
    out += "  " + name + ":\n";
    for (const auto& [offset, features] : offsets) {
      out += "    " + std::to_string(offset) + ":\n";
      for (const auto& entry : *features) out += "      " + entry.first.to_string() + "\n";
    }
  }
}

}  // namespace

GridPlace WaveCache::place(double start, const char* what) const {
  const std::int64_t q = quantize_time(start, what);
  if (whole_quanta_) {
    // Division truncates toward zero, so the remainder takes the sign of q.
    const std::int64_t k = q / resolution_quanta_;
    const std::int64_t r = q - k * resolution_quanta_;
    return {r, static_cast<double>(r) * kTimeQuantum, static_cast<double>(k) * resolution_, k};
  }
  // A resolution of a fraction of quanta has no integer grid in quanta. The
  // step is the last grid point at or below the start, which the start may
  // miss by up to half a quantum, and the remainder the start's distance from
  // it rounded to a quantum (halves up); it stays inside one step. Below time
  // 0 as above it, so a pulse moved by whole steps keeps its remainder and
  // its samples. The model is handed exactly the remainder's time, so blocks
  // under one key are alike, and samples lie at step * resolution however
  // far from time 0.
  const double half = 0.5 * kTimeQuantum;
  const double k = std::floor((start + half) / resolution_);
  if (!(std::fabs(k) < 9.0e18)) throw_off_grid(start, what);
  const double r = std::floor((start - k * resolution_) / kTimeQuantum + 0.5);
  // Below time 0 the grid point lies a step away at most, and a step of a
  // vast resolution may not be countable in quanta.
  if (!(r < 9.0e18)) throw_off_grid(start, what);
  return {static_cast<std::int64_t>(r), r * kTimeQuantum, k * resolution_,
          static_cast<std::int64_t>(k)};
}

WaveCache::LastSlot& WaveCache::own_slot() {
  // Thread ids are addresses that share their low bits: mixed first.
  const std::uint64_t h = std::hash<std::thread::id>{}(std::this_thread::get_id());
  return last_[(h * 0x9e3779b97f4a7c15ULL) >> 58];
}

template <class T>
void WaveCache::remember(const std::string& name, std::int64_t remainder, const EnvFeature& feature,
                         const WavePtr<T>& block) {
  // The slot keeps the block through an owner of its own: the lazy waves a
  // thread makes from its slot then count their references there, not all
  // on the one block shared with every other thread.
  auto owner = std::make_shared<WavePtr<T>>(block);
  WavePtr<T> alias(owner, owner->get());
  LastSlot& slot = own_slot();
  const std::lock_guard<std::mutex> lock(slot.mutex);
  std::size_t& next = slot.next<T>();
  slot.of<T>()[next] = {name, remainder, feature, std::move(alias)};
  next = (next + 1) % LastSlot::kRecent;
}

template <class T>
void WaveCache::forget(const WavePtr<T>& block) {
  for (auto& slot : last_) {
    const std::lock_guard<std::mutex> lock(slot.mutex);
    for (auto& last : slot.of<T>()) {
      if (last.block == block) last = {};
    }
  }
}

void WaveCache::touch(const void* block) {
  // A block evicted meanwhile may still be handed out from a last-block slot.
  const auto it = use_of_.find(block);
  if (it != use_of_.end()) uses_.splice(uses_.begin(), uses_, it->second);
}

template <class T>
WavePtr<T> WaveCache::find(const std::string& name, std::int64_t remainder,
                           const EnvFeature& feature) {
  WavePtr<T> block;
  {
    LastSlot& slot = own_slot();
    const std::lock_guard<std::mutex> lock(slot.mutex);
    for (const auto& last : slot.of<T>()) {
      if (last.block && last.remainder == remainder && last.feature == feature &&
          last.name == name) {
        block = last.block;
        break;
      }
    }
  }
  if (block) {
    if (max_bytes_) {
      const std::unique_lock lock(mutex_);
      touch(block.get());
    }
    return block;
  }
  if (!max_bytes_) {
    // Most lookups find their block: many threads may do so at once.
    const std::shared_lock lock(mutex_);
    const auto& names = cache_for<T>();
    const auto by_name = names.find(name);
    if (by_name != names.end()) {
      const auto by_offset = by_name->second.find(remainder);
      if (by_offset != by_name->second.end()) {
        const auto it = by_offset->second->find(feature);
        if (it != by_offset->second->end()) {
          // Under the cache's lock, so that an eviction cannot slip in
          // between and leave a slot holding a block the cache no longer has.
          remember(name, remainder, feature, it->second);
          return it->second;
        }
      }
    }
  }
  const std::unique_lock lock(mutex_);
  auto& map = *slot_for(cache_for<T>(), name, remainder);
  const auto it = map.find(feature);
  if (it == map.end()) return nullptr;
  block = it->second;
  if (max_bytes_) touch(block.get());
  remember(name, remainder, feature, block);
  return block;
}

namespace {

// What an allocation of `bytes` takes from glibc's malloc: an 8-byte header,
// rounded up to 16 bytes, at least 32.
constexpr std::size_t allocated(std::size_t bytes) {
  return std::max<std::size_t>(32, (bytes + 8 + 15) / 16 * 16);
}

// A node of a hash map of `Value`: the next pointer, the value and the cached
// hash, plus its bucket at a load factor of 1.
template <class Value>
constexpr std::size_t hash_node() {
  return allocated(sizeof(void*) + sizeof(Value) + sizeof(std::size_t)) + sizeof(void*);
}

// A string's own buffer, beyond the short strings kept inside it.
std::size_t string_heap(const std::string& s) {
  return s.capacity() > 15 ? allocated(s.capacity() + 1) : 0;
}

}  // namespace

template <class T>
std::size_t WaveCache::block_cost(const std::string& name, const EnvFeature& feature,
                                  const Wave<T>& block) {
  // The samples, and the vector with its shared owner.
  std::size_t bytes = allocated(block.capacity() * sizeof(T)) + allocated(sizeof(Wave<T>) + 16);
  // The feature-map entry, and the feature's values, which the key keeps
  // alive once the leaf is gone.
  bytes += hash_node<typename FeatureMap<T>::value_type>();
  bytes += allocated(sizeof(std::vector<std::int64_t>) + 16);
  if (feature.values) bytes += allocated(feature.values->capacity() * sizeof(std::int64_t));
  // The offset entry with its feature map and that map's first buckets: a
  // jittered pulse makes one per block.
  bytes += hash_node<typename OffsetMap<T>::value_type>() + allocated(sizeof(FeatureMap<T>) + 16) +
           allocated(13 * sizeof(void*));
  // The recency order of a bounded cache, counted alike in every cache so
  // that a block takes the same bytes in each.
  bytes += allocated(2 * sizeof(void*) + sizeof(Use)) + string_heap(name);
  bytes += hash_node<std::pair<const void* const, std::list<Use>::iterator>>();
  return bytes;
}

template <class T>
WavePtr<T> WaveCache::store(const std::string& name, std::int64_t remainder,
                            const EnvFeature& feature, WavePtr<T> block) {
  // A block that alone exceeds the bound is used and not kept: storing it
  // would first evict every other block.
  if (max_bytes_ && block_cost(name, feature, *block) > *max_bytes_) {
    // The entries that the lookup made for it go, as an eviction's would.
    const std::unique_lock lock(mutex_);
    auto& names = cache_for<T>();
    const auto by_name = names.find(name);
    if (by_name != names.end()) {
      auto& offsets = by_name->second;
      const auto by_offset = offsets.find(remainder);
      if (by_offset != offsets.end() && by_offset->second->empty()) offsets.erase(by_offset);
      if (offsets.empty()) names.erase(by_name);
    }
    return block;
  }
  WavePtr<T> stored;
  {
    const std::unique_lock lock(mutex_);
    // Held here: an eviction below may take the map out of the cache.
    const FeatureMapPtr<T> map = slot_for(cache_for<T>(), name, remainder);
    const auto [it, fresh] = map->emplace(feature, std::move(block));
    stored = it->second;
    if (fresh) {
      const std::size_t bytes = block_cost(name, feature, *stored);
      ++blocks_;
      bytes_ += bytes;
      if (max_bytes_) {
        uses_.push_front({!std::is_same_v<T, float>, name, remainder, feature, bytes});
        use_of_[stored.get()] = uses_.begin();
        evict();
      }
    }
    remember(name, remainder, feature, stored);
  }
  return stored;
}

template <class T>
void WaveCache::drop(const Use& use) {
  auto& names = cache_for<T>();
  const auto by_name = names.find(use.name);
  auto& offsets = by_name->second;
  const auto by_offset = offsets.find(use.remainder);
  auto& features = *by_offset->second;
  const auto it = features.find(use.feature);
  forget(it->second);
  use_of_.erase(it->second.get());
  features.erase(it);
  // Emptied entries go too, or jittered pulses would leave one per offset.
  if (features.empty()) offsets.erase(by_offset);
  if (offsets.empty()) names.erase(by_name);
}

void WaveCache::evict() {
  // Holders of an evicted block keep it: only the cache lets go of it.
  while (bytes_ > *max_bytes_ && !uses_.empty()) {
    const Use& use = uses_.back();
    if (use.complex) {
      drop<cfloat>(use);
    } else {
      drop<float>(use);
    }
    --blocks_;
    bytes_ -= use.bytes;
    uses_.pop_back();
  }
}

std::size_t WaveCache::size() const {
  const std::shared_lock lock(mutex_);
  return blocks_;
}

std::size_t WaveCache::nbytes() const {
  const std::shared_lock lock(mutex_);
  return bytes_;
}

void WaveCache::clear() {
  const std::unique_lock lock(mutex_);
  real_cache.clear();
  complex_cache.clear();
  for (auto& slot : last_) {
    const std::lock_guard<std::mutex> slot_lock(slot.mutex);
    slot.real = {};
    slot.complex = {};
  }
  uses_.clear();
  use_of_.clear();
  blocks_ = 0;
  bytes_ = 0;
}

std::string WaveCache::to_string() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", resolution_);
  const std::shared_lock lock(mutex_);
  std::string out = std::string("resolution: ") + buf + "\n\nreal_cache:\n";
  write_cache(out, real_cache);
  out += "\ncomplex_cache:\n";
  write_cache(out, complex_cache);
  return out;
}

template WavePtr<float> WaveCache::find<float>(const std::string&, std::int64_t, const EnvFeature&);
template WavePtr<cfloat> WaveCache::find<cfloat>(const std::string&, std::int64_t,
                                                 const EnvFeature&);
template WavePtr<float> WaveCache::store<float>(const std::string&, std::int64_t, const EnvFeature&,
                                                WavePtr<float>);
template WavePtr<cfloat> WaveCache::store<cfloat>(const std::string&, std::int64_t,
                                                  const EnvFeature&, WavePtr<cfloat>);

std::string cache_summary(const WaveCache& wc) {
  std::string out = "WaveCache(resolution=";
  append_repr(out, wc.resolution());
  out += ", blocks=" + std::to_string(wc.size()) + ", bytes=" + std::to_string(wc.nbytes()) +
         ", max_bytes=";
  out += wc.max_bytes() ? std::to_string(*wc.max_bytes()) : "None";
  return out + ")";
}

}  // namespace ondulix
