// The stretches of a window that a real sum's pulses reach, each either one
// pulse alone (whose samples are its block's times its scale, whatever else
// the window holds) or pulses that overlap: what writes a window piece by
// piece without decoding the samples between pulses, or each pulse alike.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>

#include "../core/threads.h"
#include "decode.h"
#include "kernels.h"
#include "pulse_table.h"

namespace ondulix {

// Window samples out[first, end), reached by the pulses [pulse, last) of the
// table (those of them that reach it, in child order). Where one pulse alone
// reaches it, `block` holds that pulse's samples (`size` of them, sample
// `skip` landing on out[first]) and `scale` its scale.
struct SumStretch {
  std::size_t first = 0;
  std::size_t end = 0;
  std::size_t pulse = 0;
  std::size_t last = 0;
  const float* block = nullptr;
  std::size_t size = 0;
  std::size_t skip = 0;
  float scale = 0.0f;
  // Every pulse of it adds a block resolved for the window, and their scales
  // times the largest block sample stay below 2^126: no product or sum
  // leaves the finite range, and add_stretch writes it.
  bool plain = false;
};

// visit(const SumStretch&) for the stretches, in time order, that the pulses
// of real parts in time order reach in a window out[0, count) whose sample
// `at` is sample 0 of the buffer: every sample outside them is zero. False,
// visiting none, for parts that are not such pulses.
template <class Visit>
bool each_stretch(const SumParts<float>& parts, std::int64_t at, std::size_t count,
                  const Visit& visit) {
  if (!parts.table || !parts.table->sorted) return false;
  const PulseTable<float>& table = *parts.table;
  const Pulse<float>* pulses = table.pulses.begin();
  const std::size_t n = table.pulses.size();
  const float* const* samples = parts.samples.data();
  const double peak = parts.peak;
  const std::int64_t lo = -at;
  const std::int64_t hi = static_cast<std::int64_t>(count) - at;
  // The pulses of the stretch so far cover buffer samples [a, b).
  SumStretch s;
  std::int64_t a = 0;
  std::int64_t b = 0;
  double scales = 0.0;
  bool known = true;
  const auto close = [&] {
    const std::int64_t from = std::max(a, lo);
    s.first = static_cast<std::size_t>(from + at);
    s.end = static_cast<std::size_t>(std::min(b, hi) + at);
    // Below 2^126 with fewer than 2^20 terms, the products' and sums'
    // roundings keep every one below 2^127, in the finite range.
    const std::size_t members = s.last - s.pulse;
    s.plain =
        known && peak < 0x1p126 && scales * peak < 0x1p126 && members < (std::size_t{1} << 20);
    s.block = nullptr;
    if (known && members == 1) {
      const Pulse<float>& p = pulses[s.pulse];
      s.block = samples[p.group];
      s.size = p.count;
      s.skip = static_cast<std::size_t>(from - p.first);
      s.scale = p.scale;
    }
    visit(std::as_const(s));
  };
  bool open = false;
  unsigned seen = 0;
  for (std::size_t i = first_reaching(table, lo, nullptr); i < n; ++i) {
    if (++seen % kPulsesPerPoll == 0) poll_cancel();
    const Pulse<float>& p = pulses[i];
    if (p.count == 0) continue;
    const std::int64_t first = p.first;
    const std::int64_t end = first + static_cast<std::int64_t>(p.count);
    if (first >= hi) break;
    if (end <= lo) continue;
    if (open && first < b) {
      b = std::max(b, end);
    } else {
      if (open) close();
      open = true;
      a = first;
      b = end;
      s.pulse = i;
      scales = 0.0;
      known = true;
    }
    s.last = i + 1;
    scales += size_of(p.scale);
    known = known && p.group != kLazyGroup && samples[p.group] != nullptr;
  }
  if (open) close();
  return true;
}

// Writes a plain stretch's samples into dst[0, end - first), bit for bit as
// add_parts writes them into the window; for a lone pulse, any stretch of
// its block's samples (from `skip`) times its scale.
void add_stretch(const SumParts<float>& parts, std::int64_t at, const SumStretch& s, float* dst);

template <class Visit>
bool PreparedDecode::each_stretch(std::size_t from, std::size_t count, const Visit& visit) const {
  const auto* root = std::get_if<Root<float>>(&root_);
  if (!root || !root->is_sum()) return false;
  return ondulix::each_stretch(root->sum, at_ - static_cast<std::int64_t>(from), count, visit);
}

}  // namespace ondulix
