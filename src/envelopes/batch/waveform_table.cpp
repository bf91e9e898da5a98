#include "waveform_table.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <unordered_map>
#include <vector>

#include "../core/threads.h"
#include "../sampling/decode.h"
#include "../sampling/kernels.h"
#include "../sampling/wave_cache.h"

namespace ondulix {

namespace {

// Samples of a decode scanned at a time for its runs of sound: small enough
// to stay in the core's cache, large enough that a piece costs little more
// than its samples.
constexpr std::size_t kPiece = std::size_t{1} << 14;

// Whether a value is exactly zero, of either sign: its bits but the sign.
inline std::uint32_t magnitude_bits(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits & 0x7fffffffU;
}

// The runs of sound in n samples of `parts` floats each (1 real, 2 complex):
// [first, end) pairs of sample indices, in order, each run ending where at
// least `min_gap` silent samples (all parts exactly zero) follow it.
std::vector<std::int64_t> loud_runs(const float* x, std::size_t n, std::size_t parts,
                                    std::size_t min_gap) {
  std::vector<std::int64_t> runs;
  bool open = false;
  std::size_t first = 0;
  std::size_t last = 0;  // the last loud sample so far
  const auto loud_at = [&](std::size_t i) {
    if (open && i - last - 1 >= min_gap) {
      runs.push_back(static_cast<std::int64_t>(first));
      runs.push_back(static_cast<std::int64_t>(last + 1));
      open = false;
    }
    if (!open) {
      first = i;
      open = true;
    }
    last = i;
  };
  // Blocks of samples wholly loud or wholly silent (the most of a sequence)
  // are told apart by two reductions that vectorise; mixed ones sample by sample.
  constexpr std::size_t kBlock = 16;
  const std::size_t m = parts * kBlock;
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    const float* b = x + i * parts;
    std::uint32_t any = 0;
    for (std::size_t j = 0; j < m; ++j) any |= magnitude_bits(b[j]);
    if (any == 0) continue;
    bool all = true;
    if (parts == 1) {
      for (std::size_t j = 0; j < kBlock; ++j) all = all && magnitude_bits(b[j]) != 0;
    } else {
      for (std::size_t j = 0; j < kBlock; ++j)
        all = all && (magnitude_bits(b[2 * j]) | magnitude_bits(b[2 * j + 1])) != 0;
    }
    if (all) {
      loud_at(i);
      last = i + kBlock - 1;
      continue;
    }
    for (std::size_t j = 0; j < kBlock; ++j) {
      std::uint32_t v = 0;
      for (std::size_t p = 0; p < parts; ++p) v |= magnitude_bits(b[j * parts + p]);
      if (v != 0) loud_at(i + j);
    }
  }
  for (; i < n; ++i) {
    std::uint32_t v = 0;
    for (std::size_t p = 0; p < parts; ++p) v |= magnitude_bits(x[i * parts + p]);
    if (v != 0) loud_at(i);
  }
  if (open) {
    runs.push_back(static_cast<std::int64_t>(first));
    runs.push_back(static_cast<std::int64_t>(last + 1));
  }
  return runs;
}

// A 64-bit hash of the bits of m floats: four lanes of words multiplied and
// mixed side by side, then folded together.
std::uint64_t hash_baseline(const float* x, std::size_t m) {
  constexpr std::uint64_t kMul = 0xff51afd7ed558ccdULL;
  std::uint64_t h[4] = {0x9e3779b97f4a7c15ULL ^ m, 0xc2b2ae3d27d4eb4fULL, 0x165667b19e3779f9ULL,
                        0x27d4eb2f165667c5ULL};
  std::size_t i = 0;
  for (; i + 4 <= m; i += 4) {
    for (std::size_t l = 0; l < 4; ++l) {
      std::uint32_t bits;
      std::memcpy(&bits, x + i + l, sizeof bits);
      h[l] = (h[l] ^ bits) * kMul;
      h[l] ^= h[l] >> 29;
    }
  }
  for (; i < m; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, x + i, sizeof bits);
    h[0] = (h[0] ^ bits) * kMul;
    h[0] ^= h[0] >> 29;
  }
  std::uint64_t out = h[0];
  for (std::size_t l = 1; l < 4; ++l) out = (out ^ h[l]) * kMul ^ (out >> 31);
  return out;
}

__attribute__((target("avx2"))) inline __m256i mix(__m256i v, __m256i w, __m256i mul) {
  v = _mm256_mullo_epi32(_mm256_xor_si256(v, w), mul);
  return _mm256_xor_si256(v, _mm256_srli_epi32(v, 15));
}

// The same for AVX2, other numbers: four vectors of eight 32-bit lanes, each
// lane's words xored in, multiplied and mixed, then the lanes folded as above.
__attribute__((target("avx2"))) std::uint64_t hash_avx2(const float* x, std::size_t m) {
  const __m256i k = _mm256_set1_epi32(static_cast<int>(0x9e3779b1U));
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i h[4];
  for (int l = 0; l < 4; ++l) {
    h[l] = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(0x85ebca6bU * (l + 1) + m)), lanes);
  }
  std::size_t i = 0;
  for (; i + 32 <= m; i += 32) {
    for (int l = 0; l < 4; ++l) {
      h[l] = mix(h[l], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i + 8 * l)), k);
    }
  }
  for (; i + 8 <= m; i += 8)
    h[0] = mix(h[0], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i)), k);
  for (int l = 1; l < 4; ++l) h[0] = mix(h[0], h[l], k);
  alignas(32) std::uint32_t words[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(words), h[0]);
  std::uint64_t out = hash_baseline(x + i, m - i);
  constexpr std::uint64_t kMul = 0xff51afd7ed558ccdULL;
  for (const std::uint32_t w : words) out = (out ^ w) * kMul ^ (out >> 31);
  return out;
}

// A hash of the bits of m floats, for telling contents apart in one process.
std::uint64_t hash_floats(const float* x, std::size_t m) {
  return has_isa(Isa::avx2) ? hash_avx2(x, m) : hash_baseline(x, m);
}

// Calls task(t, run, scratch) for each t < count on several threads, each
// of the `runs` threads taking the next t until none is left, with a buffer
// of its own; then rethrows what the lowest t threw.
template <class Task>
void each_task(std::size_t count, std::size_t runs, const Task& task) {
  std::vector<std::exception_ptr> errors(count);
  std::atomic<std::size_t> next = 0;
  parallel_for_each(runs, static_cast<int>(runs), [&](std::size_t run) {
    std::vector<float> scratch;
    for (std::size_t t = next++; t < count; t = next++) {
      try {
        task(t, run, scratch);
      } catch (...) {
        errors[t] = std::current_exception();
      }
    }
  });
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

// The threads for `count` tasks.
std::size_t runs_for(std::size_t count) {
  return static_cast<std::size_t>(split_work(count, 1).team);
}

// Output samples [first, end) of a decode (zeros outside [0, length)) into
// `out`, resized to them.
void decoded_span(const PreparedDecode& prepared, std::int64_t first, std::int64_t end,
                  std::vector<float>& out) {
  const std::size_t parts = prepared.is_complex ? 2 : 1;
  const auto n = static_cast<std::int64_t>(prepared.length);
  out.resize(static_cast<std::size_t>(end - first) * parts);
  const std::int64_t lo = std::clamp<std::int64_t>(first, 0, n);
  const std::int64_t hi = std::clamp<std::int64_t>(end, lo, n);
  float* at = out.data() + static_cast<std::size_t>(lo - first) * parts;
  std::fill(out.data(), at, 0.0f);
  if (hi > lo) {
    const auto count = static_cast<std::size_t>(hi - lo);
    if (prepared.is_complex) {
      prepared.write_part(reinterpret_cast<cfloat*>(at), static_cast<std::size_t>(lo), count);
    } else {
      prepared.write_part(at, static_cast<std::size_t>(lo), count);
    }
  }
  std::fill(at + static_cast<std::size_t>(hi - lo) * parts, out.data() + out.size(), 0.0f);
}

// The decode's runs of sound, sample by sample: its reached spans cut into
// pieces, decoded and scanned on several threads, the runs of neighbouring
// pieces joined where fewer than min_gap zeros part them.
std::vector<std::int64_t> scanned_runs(const PreparedDecode& prepared,
                                       const std::vector<std::int64_t>& spans,
                                       std::int64_t min_gap) {
  std::vector<std::int64_t> pieces;
  for (std::size_t i = 0; i < spans.size(); i += 2) {
    for (std::int64_t from = spans[i]; from < spans[i + 1];
         from += static_cast<std::int64_t>(kPiece)) {
      pieces.push_back(from);
      pieces.push_back(std::min(from + static_cast<std::int64_t>(kPiece), spans[i + 1]));
    }
  }
  const std::size_t parts = prepared.is_complex ? 2 : 1;
  std::vector<std::vector<std::int64_t>> found(pieces.size() / 2);
  each_task(found.size(), runs_for(found.size()),
            [&](std::size_t t, std::size_t, std::vector<float>& scratch) {
              const std::int64_t first = pieces[2 * t];
              decoded_span(prepared, first, pieces[2 * t + 1], scratch);
              found[t] = loud_runs(scratch.data(), scratch.size() / parts, parts,
                                   static_cast<std::size_t>(min_gap));
              for (std::int64_t& k : found[t]) k += first;
            });
  std::vector<std::int64_t> runs;
  for (const std::vector<std::int64_t>& f : found) {
    for (std::size_t i = 0; i < f.size(); i += 2) {
      if (!runs.empty() && f[i] - runs.back() < min_gap) {
        runs.back() = f[i + 1];
      } else {
        runs.push_back(f[i]);
        runs.push_back(f[i + 1]);
      }
    }
  }
  return runs;
}

std::int64_t floor_to(std::int64_t k, std::int64_t g) {
  const std::int64_t q = k / g;
  return (q * g > k ? q - 1 : q) * g;
}

std::int64_t ceil_to(std::int64_t k, std::int64_t g) { return -floor_to(-k, g); }

// The segments of runs of absolute grid samples: each run widened to whole
// granules and to min_samples from its start, runs whose widened spans
// overlap joined. first_run[i] is the first run of segment i (one more
// entry: the run count).
struct Segments {
  std::vector<std::int64_t> starts;
  std::vector<std::int64_t> ends;
  std::vector<std::size_t> first_run;
};

Segments segments_of(const std::vector<std::int64_t>& runs, std::int64_t k0, std::int64_t g,
                     std::int64_t min_samples) {
  Segments out;
  const std::int64_t least = ceil_to(min_samples, g);
  std::int64_t reach = 0;
  for (std::size_t r = 0; r < runs.size() / 2; ++r) {
    const std::int64_t s = floor_to(runs[2 * r] + k0, g);
    const std::int64_t e = std::max(ceil_to(runs[2 * r + 1] + k0, g), s + least);
    if (r == 0 || s >= reach) {
      out.starts.push_back(s);
      out.ends.push_back(e);
      out.first_run.push_back(r);
    } else {
      out.ends.back() = std::max(out.ends.back(), e);
    }
    reach = r == 0 ? e : std::max(reach, e);
  }
  out.first_run.push_back(runs.size() / 2);
  return out;
}

// Whether n samples (n > 0) of `parts` floats each are one run of sound,
// from the first sample to the last, without min_gap silent samples in a
// row. Such a stretch holds a sample whose index is a multiple of min_gap,
// so those alone are looked at first.
bool one_run(const float* x, std::size_t n, std::size_t parts, std::size_t min_gap) {
  const auto silent = [&](std::size_t k) {
    std::uint32_t v = 0;
    for (std::size_t p = 0; p < parts; ++p) v |= magnitude_bits(x[k * parts + p]);
    return v == 0;
  };
  if (silent(0) || silent(n - 1)) return false;
  for (std::size_t k = min_gap; k < n; k += min_gap) {
    if (silent(k)) {
      const std::vector<std::int64_t> runs = loud_runs(x, n, parts, min_gap);
      return runs.size() == 2 && runs[1] == static_cast<std::int64_t>(n);
    }
  }
  return true;
}

// Distinct contents, found by their hash.
class Waveforms {
 public:
  // The slot of `samples`' content, a new one (taking the samples) if none
  // has it yet.
  std::size_t slot_of(std::uint64_t hash, std::vector<float>& samples) {
    std::vector<std::size_t>& slots = by_hash_[hash];
    for (const std::size_t slot : slots) {
      const std::vector<float>& w = contents_[slot];
      if (w.size() == samples.size() &&
          std::memcmp(w.data(), samples.data(), w.size() * sizeof(float)) == 0) {
        return slot;
      }
    }
    slots.push_back(contents_.size());
    hashes_.push_back(hash);
    contents_.push_back(std::move(samples));
    return slots.back();
  }

  std::size_t size() const { return contents_.size(); }
  std::uint64_t hash(std::size_t slot) const { return hashes_[slot]; }
  std::vector<float>& at(std::size_t slot) { return contents_[slot]; }

 private:
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_hash_;
  std::vector<std::uint64_t> hashes_;
  std::vector<std::vector<float>> contents_;
};

// For each segment, the first one that the decode writes alike, bit for bit,
// by what adds into it (its pulses, where they land, their blocks and
// scales) and the spans it covers: the segments of a repeated pattern are
// then decoded once. Itself for every segment when the decode has no key.
std::vector<std::size_t> alike_segments(const PreparedDecode& prepared, const Segments& segments,
                                        const std::vector<std::int64_t>* spans, std::int64_t k0) {
  const std::size_t count = segments.starts.size();
  std::vector<std::size_t> rep(count);
  for (std::size_t i = 0; i < count; ++i) rep[i] = i;
  // The keys of contiguous stretches of segments, each stretch's in one
  // buffer of its own: segment i's key is words[stretch_of(i)][at[i], key_end(i)).
  // A key costs tens of nanoseconds: a stretch is worth a thread of its own
  // (and its own memory) only when it holds many.
  const WorkSplit split = split_work(count, 16384);
  const std::size_t stretches = split.pieces;
  std::vector<std::vector<std::uint64_t>> words(stretches);
  std::vector<std::size_t> at(count + 1);
  std::vector<std::uint64_t> hashes(count);
  std::atomic<bool> keyed = true;
  const auto n = static_cast<std::int64_t>(prepared.length);
  const auto first_of = [&](std::size_t c) { return split.begin(c); };
  parallel_for_each(stretches, split.team, [&](std::size_t c) {
    std::vector<std::uint64_t>& key = words[c];
    key.reserve((first_of(c + 1) - first_of(c)) * 32);
    std::size_t cursor = 0;
    for (std::size_t i = first_of(c); i < first_of(c + 1); ++i) {
      const std::size_t begin = key.size();
      at[i] = begin;
      // As decoded_span writes the segment: zeros, then samples [lo, hi).
      const std::int64_t first = segments.starts[i] - k0;
      const std::int64_t end = segments.ends[i] - k0;
      const std::int64_t lo = std::clamp<std::int64_t>(first, 0, n);
      const std::int64_t hi = std::clamp<std::int64_t>(end, lo, n);
      for (const std::int64_t v : {end - first, lo - first, hi - first})
        key.push_back(static_cast<std::uint64_t>(v));
      if (spans) {
        for (std::size_t r = segments.first_run[i]; r < segments.first_run[i + 1]; ++r) {
          key.push_back(static_cast<std::uint64_t>((*spans)[2 * r] - first));
          key.push_back(static_cast<std::uint64_t>((*spans)[2 * r + 1] - first));
        }
      }
      if (!prepared.part_key(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo), key,
                             cursor)) {
        keyed = false;
        return;
      }
      // Rotations and xors, a cycle a word, mixed once at the end: a key's
      // words differ in their low bits from one segment to the next.
      std::uint64_t h = 0;
      for (std::size_t j = begin; j < key.size(); ++j) h = std::rotl(h, 7) ^ key[j];
      h = (h ^ (h >> 31)) * 0xff51afd7ed558ccdULL;
      hashes[i] = h ^ (h >> 29);
    }
  });
  if (!keyed) return rep;
  std::vector<std::size_t> stretch_of(count);
  for (std::size_t c = 0; c < stretches; ++c) {
    for (std::size_t i = first_of(c); i < first_of(c + 1); ++i) stretch_of[i] = c;
  }
  const auto key_end = [&](std::size_t i) {
    return i + 1 < count && stretch_of[i + 1] == stretch_of[i] ? at[i + 1]
                                                               : words[stretch_of[i]].size();
  };
  const auto same = [&](std::size_t i, std::size_t j) {
    const std::uint64_t* a = words[stretch_of[i]].data();
    const std::uint64_t* b = words[stretch_of[j]].data();
    return key_end(i) - at[i] == key_end(j) - at[j] &&
           std::equal(a + at[i], a + key_end(i), b + at[j]);
  };
  // The first segment of each hash, then the next first segment of that
  // hash after each (count for none).
  std::unordered_map<std::uint64_t, std::size_t> head;
  head.reserve(count);
  std::vector<std::size_t> next(count, count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto [it, fresh] = head.try_emplace(hashes[i], i);
    if (fresh) continue;
    std::size_t j = it->second;
    for (;;) {
      if (same(i, j)) {
        rep[i] = j;
        break;
      }
      if (next[j] == count) {
        next[j] = i;
        break;
      }
      j = next[j];
    }
  }
  return rep;
}

// The table of `segments`, each decoded once; when `spans` is given, whether
// each span holds exactly one run of sound that fills it is checked on the
// way, and false returned (the table unfinished) if one does not.
bool fill_table(const PreparedDecode& prepared, const Segments& segments,
                const std::vector<std::int64_t>* spans, std::int64_t k0, std::int64_t min_gap,
                WaveformSegments& table) {
  const std::size_t parts = prepared.is_complex ? 2 : 1;
  const std::size_t count = segments.starts.size();
  const std::vector<std::size_t> rep = alike_segments(prepared, segments, spans, k0);
  std::vector<std::size_t> decoded;
  for (std::size_t i = 0; i < count; ++i) {
    if (rep[i] == i) decoded.push_back(i);
  }
  // Each thread keeps the contents it met; they are merged after.
  const std::size_t runs = runs_for(decoded.size());
  std::vector<Waveforms> met(runs);
  std::vector<std::size_t> run_of(count);
  std::vector<std::size_t> slots(count);
  std::atomic<bool> exact = true;
  each_task(decoded.size(), runs, [&](std::size_t t, std::size_t run, std::vector<float>& scratch) {
    const std::size_t i = decoded[t];
    const std::int64_t first = segments.starts[i] - k0;
    decoded_span(prepared, first, segments.ends[i] - k0, scratch);
    if (spans) {
      for (std::size_t r = segments.first_run[i]; r < segments.first_run[i + 1]; ++r) {
        const std::int64_t a = (*spans)[2 * r];
        const std::int64_t b = (*spans)[2 * r + 1];
        const float* x = scratch.data() + static_cast<std::size_t>(a - first) * parts;
        if (!one_run(x, static_cast<std::size_t>(b - a), parts, static_cast<std::size_t>(min_gap)))
          exact = false;
      }
    }
    run_of[i] = run;
    slots[i] = met[run].slot_of(hash_floats(scratch.data(), scratch.size()), scratch);
  });
  if (!exact) return false;
  for (std::size_t i = 0; i < count; ++i) {
    run_of[i] = run_of[rep[i]];
    slots[i] = slots[rep[i]];
  }
  Waveforms all;
  std::vector<std::vector<std::size_t>> merged(runs);
  for (std::size_t run = 0; run < runs; ++run) {
    for (std::size_t j = 0; j < met[run].size(); ++j)
      merged[run].push_back(all.slot_of(met[run].hash(j), met[run].at(j)));
  }
  // Classes numbered by first appearance.
  std::vector<std::int64_t> class_of(all.size(), -1);
  table.index.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t slot = merged[run_of[i]][slots[i]];
    std::int64_t& c = class_of[slot];
    if (c < 0) {
      c = static_cast<std::int64_t>(table.waveforms.size());
      table.waveforms.push_back(std::move(all.at(slot)));
    }
    table.index[i] = c;
  }
  table.starts = segments.starts;
  return true;
}

}  // namespace

WaveformSegments waveform_segments(const EnvPtr& env, WaveCache& wc, std::int64_t granularity,
                                   std::int64_t min_samples, std::int64_t min_gap) {
  // Long leaves are sampled piece by piece, as the scans below write them.
  const PreparedDecode prepared = prepare_scan(env, wc);
  WaveformSegments table;
  table.is_complex = prepared.is_complex;
  const auto k0 = static_cast<std::int64_t>(std::nearbyint(prepared.start_time / wc.resolution()));
  // Outside the spans that the tree reaches every sample is zero, and spans
  // fewer than min_gap apart are joined: when each span is one run of sound
  // from its first sample to its last (as for pulses whose tails are not
  // zero), the spans are the runs, and the segments are decoded once.
  const std::vector<std::int64_t> spans = prepared.reached(min_gap);
  if (fill_table(prepared, segments_of(spans, k0, granularity, min_samples), &spans, k0, min_gap,
                 table)) {
    return table;
  }
  // Otherwise the runs are found sample by sample.
  const std::vector<std::int64_t> runs = scanned_runs(prepared, spans, min_gap);
  fill_table(prepared, segments_of(runs, k0, granularity, min_samples), nullptr, k0, min_gap,
             table);
  return table;
}

}  // namespace ondulix
