#include "dac.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "../core/threads.h"
#include "../sampling/kernels.h"
#include "../sampling/wave_cache.h"

namespace ondulix {

namespace {

// Adding 1.5 * 2^52 to a double of magnitude below 2^51 leaves an integer,
// rounded to nearest with ties to even; subtracting it gives that integer
// back exactly. Plain additions, so the loop vectorises on any x86-64.
constexpr double kRounder = 6755399441055744.0;

// Samples of a window decoded at a time into the scratch buffer: small
// enough to stay in the core's cache, large enough that a piece costs
// little more than its samples.
constexpr std::size_t kPiece = std::size_t{1} << 14;

struct Gain {
  double gain;  // codes per unit of sample value
  double max;   // the largest code
  double full_scale;
};

Gain gain_of(const DacScale& s) {
  return {s.max_code() / s.full_scale, s.max_code(), s.full_scale};
}

// The values of one sample: a real sample has one, a complex one two.
inline bool is_nan(float v) { return v != v; }
inline bool is_beyond(float v, double full_scale) {
  return std::fabs(static_cast<double>(v)) > full_scale;
}

// The largest float not above `full_scale`: a float's magnitude lies beyond
// full scale exactly when it lies above this.
float float_limit(double full_scale) {
  if (full_scale >= static_cast<double>(std::numeric_limits<float>::max()))
    return std::numeric_limits<float>::max();
  float f = static_cast<float>(full_scale);
  if (static_cast<double>(f) > full_scale) f = std::nextafter(f, 0.0f);
  return f;
}

// x holds n samples of `parts` floats each.
DacReport scan(const float* x, std::size_t n, std::size_t parts, double full_scale) {
  const float limit = float_limit(full_scale);
  // Nearly always nothing is wrong: one pass that vectorises says so.
  const std::size_t m = n * parts;
  std::uint32_t bad = 0;
  for (std::size_t j = 0; j < m; ++j) bad |= std::fabs(x[j]) <= limit ? 0U : 1U;
  DacReport r;
  if (!bad) return r;
  for (std::size_t k = 0; k < n; ++k) {
    bool nan = false;
    bool beyond = false;
    for (std::size_t p = 0; p < parts; ++p) {
      nan = nan || is_nan(x[k * parts + p]);
      beyond = beyond || is_beyond(x[k * parts + p], full_scale);
    }
    if (nan) {
      if (r.nan++ == 0) r.first_nan = k;
    } else if (beyond) {
      if (r.beyond++ == 0) r.first_beyond = k;
    }
  }
  return r;
}

// Converts m floats, none of them NaN; the same loop is compiled for the
// baseline ISA and for AVX2, where four doubles go at a time.
inline void convert_loop(const float* x, std::size_t m, std::int16_t* codes, const Gain& g) {
  for (std::size_t j = 0; j < m; ++j) {
    const double v = std::min(std::max(static_cast<double>(x[j]) * g.gain, -g.max), g.max);
    codes[j] = static_cast<std::int16_t>(static_cast<std::int32_t>((v + kRounder) - kRounder));
  }
}

void convert_baseline(const float* x, std::size_t m, std::int16_t* codes, const Gain& g) {
  convert_loop(x, m, codes, g);
}

__attribute__((target("avx2"))) void convert_avx2(const float* x, std::size_t m,
                                                  std::int16_t* codes, const Gain& g) {
  convert_loop(x, m, codes, g);
}

void convert(const float* x, std::size_t m, std::int16_t* codes, const Gain& g) {
  if (has_isa(Isa::avx2)) {
    convert_avx2(x, m, codes, g);
  } else {
    convert_baseline(x, m, codes, g);
  }
}

DacReport convert_checked(const float* x, std::size_t n, std::size_t parts, std::int16_t* codes,
                          const DacScale& scale) {
  const DacReport r = scan(x, n, parts, scale.full_scale);
  if (r.written(scale)) convert(x, n * parts, codes, gain_of(scale));
  return r;
}

// The report of a piece, its indices moved to count from the window's start.
void shift_report(DacReport& r, std::size_t by) {
  if (r.first_beyond != DacReport::none) r.first_beyond += by;
  if (r.first_nan != DacReport::none) r.first_nan += by;
}

// Adds a later piece's report to the window's.
void merge_report(DacReport& into, const DacReport& piece) {
  if (into.first_beyond == DacReport::none) into.first_beyond = piece.first_beyond;
  if (into.first_nan == DacReport::none) into.first_nan = piece.first_nan;
  into.beyond += piece.beyond;
  into.nan += piece.nan;
}

// convert_checked on several threads, piece by piece: every piece is scanned
// before any is written, so a refusal writes nothing.
DacReport convert_parallel(const float* x, std::size_t n, std::size_t parts, std::int16_t* codes,
                           const DacScale& scale) {
  const std::size_t pieces = (n + kPiece - 1) / kPiece;
  if (pieces < 2) return convert_checked(x, n, parts, codes, scale);
  std::vector<DacReport> reports(pieces);
  const auto span = [&](std::size_t p) { return std::min(kPiece, n - p * kPiece); };
  parallel_for_each(pieces, num_threads(), [&](std::size_t p) {
    reports[p] = scan(x + p * kPiece * parts, span(p), parts, scale.full_scale);
    shift_report(reports[p], p * kPiece);
  });
  DacReport total;
  for (const DacReport& r : reports) merge_report(total, r);
  if (!total.written(scale)) return total;
  const Gain g = gain_of(scale);
  parallel_for_each(pieces, num_threads(), [&](std::size_t p) {
    convert(x + p * kPiece * parts, span(p) * parts, codes + p * kPiece * parts, g);
  });
  return total;
}

template <class T>
DacReport decode_codes_as(const PreparedDecode& prepared, std::int16_t* codes,
                          const DacScale& scale) {
  constexpr std::size_t parts = std::is_same_v<T, float> ? 1 : 2;
  const std::size_t length = prepared.length;
  const std::size_t pieces = (length + kPiece - 1) / kPiece;
  std::vector<DacReport> reports(pieces);
  // Pieces on several threads, each written as the whole window would be.
  parallel_for_each(pieces, num_threads(), [&](std::size_t p) {
    const std::size_t from = p * kPiece;
    const std::size_t m = std::min(kPiece, length - from);
    // Written whole by write_part: no zeros first.
    const auto scratch = std::make_unique_for_overwrite<T[]>(m);
    prepared.write_part(scratch.get(), from, m);
    reports[p] = convert_checked(reinterpret_cast<const float*>(scratch.get()), m, parts,
                                 codes + from * parts, scale);
    shift_report(reports[p], from);
  });
  DacReport total;
  for (const DacReport& r : reports) merge_report(total, r);
  return total;
}

}  // namespace

DacScale dac_scale(double full_scale, int bits, bool saturate) {
  if (!std::isfinite(full_scale) || !(full_scale > 0.0)) {
    throw std::invalid_argument("full_scale must be a finite number above 0.");
  }
  if (bits < 2 || bits > 16) throw std::invalid_argument("bits must be from 2 to 16.");
  return {full_scale, bits, saturate};
}

DacReport to_dac(const float* x, std::size_t n, std::int16_t* codes, const DacScale& scale) {
  return convert_parallel(x, n, 1, codes, scale);
}

DacReport to_dac(const cfloat* x, std::size_t n, std::int16_t* codes, const DacScale& scale) {
  // A complex sample is its real part, then its imaginary part, in memory.
  return convert_parallel(reinterpret_cast<const float*>(x), n, 2, codes, scale);
}

DacReport decode_codes(const EnvPtr& env, WaveCache& wc, double start, double end,
                       std::size_t length, std::int16_t* codes, const DacScale& scale,
                       double* start_time) {
  const PreparedDecode prepared = prepare_decode(env, wc, start, end, Outside::zeros);
  if (prepared.length != length) {
    throw std::logic_error("decode_codes: length is not the window's sample count.");
  }
  *start_time = prepared.start_time;
  return prepared.is_complex ? decode_codes_as<cfloat>(prepared, codes, scale)
                             : decode_codes_as<float>(prepared, codes, scale);
}

namespace {

// Whether a value is exactly zero, of either sign: its bits but the sign.
inline std::uint32_t magnitude_bits(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits & 0x7fffffffU;
}

}  // namespace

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

namespace {

// A segment's floats, with the zeros it holds outside the samples.
std::vector<float> segment_floats(const float* x, std::size_t n, std::size_t parts,
                                  std::int64_t start, std::int64_t end) {
  std::vector<float> out(static_cast<std::size_t>(end - start) * parts, 0.0f);
  const std::int64_t lo = std::max<std::int64_t>(start, 0);
  const std::int64_t hi = std::min<std::int64_t>(end, static_cast<std::int64_t>(n));
  if (hi > lo) {
    std::copy(x + lo * static_cast<std::int64_t>(parts), x + hi * static_cast<std::int64_t>(parts),
              out.begin() + (lo - start) * static_cast<std::int64_t>(parts));
  }
  return out;
}

// A 64-bit hash of the bits of m floats: four lanes of words multiplied and
// mixed side by side, then folded together.
std::uint64_t hash_floats(const float* x, std::size_t m) {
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

}  // namespace

SegmentClasses segment_classes(const float* x, std::size_t n, std::size_t parts,
                               const std::int64_t* starts, const std::int64_t* ends,
                               std::size_t count) {
  const auto inside = [&](std::size_t i) {
    return starts[i] >= 0 && ends[i] <= static_cast<std::int64_t>(n) && starts[i] <= ends[i];
  };
  // Segments inside the samples are read in place; the others padded once.
  std::vector<std::vector<float>> padded(count);
  std::vector<const float*> data(count);
  std::vector<std::size_t> size(count);
  std::vector<std::uint64_t> hash(count);
  parallel_for_each(count, num_threads(), [&](std::size_t i) {
    if (!inside(i)) padded[i] = segment_floats(x, n, parts, starts[i], ends[i]);
    data[i] = inside(i) ? x + starts[i] * static_cast<std::int64_t>(parts) : padded[i].data();
    size[i] = static_cast<std::size_t>(ends[i] - starts[i]) * parts;
    hash[i] = hash_floats(data[i], size[i]);
  });
  const auto same = [&](std::size_t a, std::size_t b) {
    return size[a] == size[b] && std::memcmp(data[a], data[b], size[a] * sizeof(float)) == 0;
  };
  // Each segment's candidate: the first segment of its hash; then checked bit
  // for bit on several threads, and a segment whose hash collides with other
  // content is placed by comparing it with every class of that hash.
  std::unordered_map<std::uint64_t, std::size_t> first_of;
  std::vector<std::size_t> candidate(count);
  for (std::size_t i = 0; i < count; ++i)
    candidate[i] = first_of.try_emplace(hash[i], i).first->second;
  std::vector<char> matches(count);
  parallel_for_each(count, num_threads(), [&](std::size_t i) {
    matches[i] = candidate[i] == i || same(candidate[i], i);
  });
  SegmentClasses out;
  out.index.resize(count);
  std::unordered_map<std::uint64_t, std::vector<std::int64_t>> classes_of;
  std::vector<std::int64_t> class_of_first(count, -1);
  for (std::size_t i = 0; i < count; ++i) {
    std::int64_t found = -1;
    if (matches[i] && candidate[i] != i) {
      found = class_of_first[candidate[i]];
    } else if (!matches[i]) {
      for (const std::int64_t c : classes_of[hash[i]]) {
        if (same(static_cast<std::size_t>(out.firsts[static_cast<std::size_t>(c)]), i)) {
          found = c;
          break;
        }
      }
    }
    if (found < 0) {
      found = static_cast<std::int64_t>(out.firsts.size());
      out.firsts.push_back(static_cast<std::int64_t>(i));
      classes_of[hash[i]].push_back(found);
      class_of_first[i] = found;
    }
    out.index[i] = found;
  }
  return out;
}

}  // namespace ondulix
