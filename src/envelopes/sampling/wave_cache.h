// The caller-owned store of unit-amplitude leaf blocks, keyed by cache name,
// sub-sample grid offset and EnvFeature. Real and complex blocks never mix.
// Safe to share between threads; optionally bounded, evicting the least
// recently used blocks.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../core/env_feature.h"
#include "../core/grid.h"
#include "../core/vocabulary.h"

namespace ondulix {

template <class T>
using FeatureMap = std::unordered_map<EnvFeature, WavePtr<T>, EnvFeature::Hash>;
template <class T>
using FeatureMapPtr = std::shared_ptr<FeatureMap<T>>;
template <class T>
using OffsetMap = std::unordered_map<std::int64_t, FeatureMapPtr<T>>;
template <class T>
using NameMap = std::unordered_map<std::string, OffsetMap<T>>;

// Samples of a block from its sample `first` on: what a window of a long
// block is handed.
template <class T>
struct BlockPart {
  WavePtr<T> wave;
  std::size_t first = 0;
};

// A block of more than kLongBlock samples that a window needs only part of
// is looked up in pieces of kPieceSamples samples, the piece k covering
// block samples [k * kPieceSamples, (k + 1) * kPieceSamples).
inline constexpr std::size_t kPieceSamples = std::size_t{1} << 16;
inline constexpr std::size_t kLongBlock = 4 * kPieceSamples;

// The block last handed out by one of the caches, with its full key.
template <class T>
struct LastBlock {
  std::string name;
  std::int64_t remainder = 0;
  EnvFeature feature;
  WavePtr<T> block;
};

class WaveCache final {
 public:
  // Throws std::invalid_argument for a resolution that is not finite, not
  // positive, or smaller than one time quantum. Without max_bytes the cache
  // only grows; with it, blocks are evicted least recently used first once
  // they take more than max_bytes, samples and bookkeeping together
  // (results never depend on it: a block is a pure function of its key).
  explicit WaveCache(double resolution, std::optional<std::size_t> max_bytes = std::nullopt);

  double resolution() const { return resolution_; }
  std::int64_t resolution_quanta() const { return resolution_quanta_; }
  // Whether the resolution is resolution_quanta() time quanta, up to the
  // rounding of its decimal form.
  bool whole_quanta() const { return whole_quanta_; }
  std::string to_string() const;

  // The one way blocks are looked up: finds the block of (name, grid offset
  // of the start that place() placed, feature) or builds it with build(p) and
  // stores it. The name and offset entries are created before build runs and
  // stay if it throws. Safe from any thread: build runs outside the lock, and
  // when two threads build one block, the one stored first is handed to both.
  template <class T, class Build>
  WavePtr<T> lookup(const std::string& name, const GridPlace& p, const EnvFeature& feature,
                    Build&& build) {
    if (auto block = find<T>(name, p.remainder, feature)) return block;
    return store<T>(name, p.remainder, feature, build(p));
  }
  // The same under offset 0, for blocks that do not depend on where their
  // leaf starts (the carrier's).
  template <class T, class Build>
  WavePtr<T> lookup(const std::string& name, const EnvFeature& feature, Build&& build) {
    if (auto block = find<T>(name, 0, feature)) return block;
    return store<T>(name, 0, feature, build());
  }

  // The block stored under (name, grid offset of p, feature), or null.
  template <class T>
  WavePtr<T> cached(const std::string& name, const GridPlace& p, const EnvFeature& feature) {
    return find<T>(name, p.remainder, feature);
  }

  // Samples [first, first + count) of a block of `total` samples, from its
  // pieces: each is looked up under `feature` followed by -2, `total` and
  // its number, and made on a miss by build(p, piece_first, piece_count),
  // which returns those samples of the block. One piece is handed out as it
  // is; the samples of several are copied into a buffer of their own, which
  // is not kept.
  template <class T, class Build>
  BlockPart<T> lookup_part(const std::string& name, const GridPlace& p, const EnvFeature& feature,
                           std::size_t total, std::size_t first, std::size_t count, Build&& build) {
    const std::size_t k0 = first / kPieceSamples;
    const std::size_t k1 = count == 0 ? k0 + 1 : (first + count - 1) / kPieceSamples + 1;
    const auto piece = [&](std::size_t k) {
      std::vector<std::int64_t> key(*feature.values);
      key.insert(key.end(), {-2, static_cast<std::int64_t>(total), static_cast<std::int64_t>(k)});
      const std::size_t a = k * kPieceSamples;
      return lookup<T>(name, p, EnvFeature(std::move(key)), [&](const GridPlace& q) {
        return build(q, a, std::min(kPieceSamples, total - a));
      });
    };
    if (k1 == k0 + 1) return {piece(k0), k0 * kPieceSamples};
    // One piece after another: each is made on the team.
    auto out = std::make_shared<Wave<T>>(count);
    for (std::size_t k = k0; k < k1; ++k) {
      const WavePtr<T> samples = piece(k);
      const std::size_t a = std::max(first, k * kPieceSamples);
      const std::size_t b = std::min(first + count, k * kPieceSamples + samples->size());
      std::copy(samples->data() + (a - k * kPieceSamples),
                samples->data() + (b - k * kPieceSamples), out->data() + (a - first));
    }
    return {std::move(out), first};
  }

  // Blocks held, the bytes they take in memory (samples, keys, map entries
  // and recency order, as the allocator rounds them), and dropping them all.
  std::size_t size() const;
  std::size_t nbytes() const;
  void clear();
  std::optional<std::size_t> max_bytes() const { return max_bytes_; }

  // The start's grid point and its distance from it in whole quanta: at a
  // whole-quantum resolution the quantized start's whole steps (toward time
  // 0), at any other the last grid point at or below the start (within half
  // a quantum). Throws std::runtime_error naming `what` for a time that
  // cannot be placed on the grid.
  GridPlace place(double start, const char* what = "A start time") const;

 private:
  // real_cache for float, complex_cache for complex<float>.
  template <class T>
  NameMap<T>& cache_for() {
    if constexpr (std::is_same_v<T, float>) {
      return real_cache;
    } else {
      return complex_cache;
    }
  }

  NameMap<float> real_cache;
  NameMap<cfloat> complex_cache;

  // Where a bounded cache keeps its recency order.
  struct Use {
    bool complex;
    std::string name;
    std::int64_t remainder;
    EnvFeature feature;
    std::size_t bytes;
  };

  // What storing `block` under (name, feature) takes in memory; its offset
  // entry is counted as if it were its own.
  template <class T>
  static std::size_t block_cost(const std::string& name, const EnvFeature& feature,
                                const Wave<T>& block);
  // The stored block, or null after creating the name and offset entries.
  template <class T>
  WavePtr<T> find(const std::string& name, std::int64_t remainder, const EnvFeature& feature);
  // Stores `block` unless one is stored already; returns the stored one.
  template <class T>
  WavePtr<T> store(const std::string& name, std::int64_t remainder, const EnvFeature& feature,
                   WavePtr<T> block);
  // A pulse repeated at many times asks for one block again and again: the
  // last block each thread found is kept, so that such a request costs no
  // hash lookups. Threads share slots by a hash of their id, each slot under
  // its own lock, so threads rarely wait for one another there.
  struct alignas(64) LastSlot {
    // A few blocks each: a pulse and its carrier, found by turns, both stay.
    static constexpr std::size_t kRecent = 4;
    std::mutex mutex;
    std::array<LastBlock<float>, kRecent> real;
    std::array<LastBlock<cfloat>, kRecent> complex;
    std::size_t next_real = 0;
    std::size_t next_complex = 0;

    template <class T>
    std::array<LastBlock<T>, kRecent>& of() {
      if constexpr (std::is_same_v<T, float>) {
        return real;
      } else {
        return complex;
      }
    }
    template <class T>
    std::size_t& next() {
      if constexpr (std::is_same_v<T, float>) {
        return next_real;
      } else {
        return next_complex;
      }
    }
  };
  LastSlot& own_slot();
  template <class T>
  void remember(const std::string& name, std::int64_t remainder, const EnvFeature& feature,
                const WavePtr<T>& block);
  template <class T>
  void forget(const WavePtr<T>& block);  // in every slot
  void touch(const void* block);         // under the lock
  void evict();                          // under the lock
  template <class T>
  void drop(const Use& use);

  double resolution_;
  std::int64_t resolution_quanta_;
  double quanta_per_step_;  // resolution / 1e-5, not rounded
  bool whole_quanta_;
  std::optional<std::size_t> max_bytes_;
  // Shared by lookups that find their block, held alone to change the maps.
  mutable std::shared_mutex mutex_;
  std::size_t blocks_ = 0;
  std::size_t bytes_ = 0;
  std::array<LastSlot, 64> last_;
  // Bounded caches only: most recent first, and each block's place in it.
  std::list<Use> uses_;
  std::unordered_map<const void*, std::list<Use>::iterator> use_of_;
};

// The display of a cache: resolution, blocks, bytes and max_bytes.
std::string cache_summary(const WaveCache& wc);

}  // namespace ondulix
