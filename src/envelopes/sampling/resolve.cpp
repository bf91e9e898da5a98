// What a window needs of a sum's parts: the blocks of the pulses it covers,
// each looked up once, the parts of long blocks and the lazy children's waves,
// and the spans the parts reach.
#include "resolve.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "../algebra/sum.h"
#include "../core/envelope.h"
#include "../core/threads.h"
#include "pulse_table.h"
#include "wave_cache.h"
#include "windowed.h"

namespace ondulix {

template <class T>
void resolve(SumParts<T>& parts, WaveCache& cache, std::int64_t at, std::size_t count,
             WindowCursor* cursor) {
  if (!parts.table) return;
  const PulseTable<T>& table = *parts.table;
  const std::size_t groups = table.groups.size();
  if (!cursor || parts.blocks.size() != groups) {
    parts.blocks.assign(groups, nullptr);
    parts.samples.assign(groups, nullptr);
    parts.peaks.assign(groups, 0.0);
  }
  // Each block once, in the order its pulses first come in child order,
  // which is the order of the groups.
  const auto look_up = [&](std::uint32_t group) {
    const PulseGroup& g = table.groups[group];
    if (g.span.count == 0 || g.span.count > kLongBlock || parts.samples[group]) return;
    WavePtr<T> block = g.leaf->block_at<T>(cache, g.span);
    if (block->size() != g.span.count) {
      throw std::runtime_error(g.leaf->to_string() + "'s model returned " +
                               std::to_string(block->size()) + " samples for " +
                               std::to_string(g.span.count) + ".");
    }
    const std::size_t n = block->size();
    parts.peaks[group] = first_non_finite(block->data(), n) < n
                             ? std::numeric_limits<double>::infinity()
                             : largest_size(block->data(), n);
    parts.samples[group] = block->data();
    parts.blocks[group] = std::move(block);
  };
  double peak = 0.0;
  const std::int64_t lo = -at;
  const std::int64_t hi = static_cast<std::int64_t>(count) - at;
  if (table.groups.empty()) {
    // Children that are all lazy have no blocks to look up.
  } else if (cursor) {
    // The blocks of the window before that this one needs are kept, the
    // others let go of: a stream holds those of one window at a time.
    if (cursor->stamp.size() != groups) {
      cursor->stamp.assign(groups, 0);
      cursor->held.clear();
    }
    const std::uint64_t now = ++cursor->window;
    each_pulse_in(
        table, lo, hi,
        [&](std::size_t i) {
          const std::uint32_t g = table.pulses[i].group;
          if (g == kLazyGroup || cursor->stamp[g] == now) return;
          cursor->stamp[g] = now;
          if (!parts.samples[g]) {
            look_up(g);
            if (parts.samples[g]) cursor->held.push_back(g);
          }
          peak = std::max(peak, parts.peaks[g]);
        },
        &cursor->pulse);
    std::erase_if(cursor->held, [&](std::uint32_t g) {
      if (cursor->stamp[g] == now) return false;
      parts.blocks[g].reset();
      parts.samples[g] = nullptr;
      return true;
    });
  } else {
    const auto add = [&](std::uint32_t g) {
      look_up(g);
      peak = std::max(peak, parts.peaks[g]);
    };
    if (at >= 0 && hi >= static_cast<std::int64_t>(table.length)) {
      // The window covers the buffer: every group with samples is reached.
      for (std::uint32_t g = 0; g < groups; ++g) add(g);
    } else {
      each_pulse_in(table, lo, hi, [&](std::size_t i) {
        if (table.pulses[i].group != kLazyGroup) add(table.pulses[i].group);
      });
    }
  }
  if (!table.groups.empty()) parts.peak = peak;
  if (!parts.late_in_writes) {
    parts.late = resolve_late(parts, cache, at, count, cursor ? &cursor->pulse : nullptr);
  }
}

template <class T>
LateParts<T> resolve_late(const SumParts<T>& parts, WaveCache& cache, std::int64_t at,
                          std::size_t count, std::size_t* cursor) {
  LateParts<T> late;
  if (!parts.table || !parts.table->late) return late;
  const PulseTable<T>& table = *parts.table;
  const std::int64_t lo = -at;
  const std::int64_t hi = static_cast<std::int64_t>(count) - at;
  // The block samples that the window's pulses of each long group cover,
  // and the lazy children it reaches with the samples it needs of each.
  std::unordered_map<std::uint32_t, std::pair<std::int64_t, std::int64_t>> needed;
  struct Wanted {
    const LazyChild* child;
    std::int64_t a, b;
    std::size_t total;
  };
  std::vector<Wanted> wanted;
  // The pulses come in child order, and so do the lazy children.
  auto child = table.lazy.begin();
  each_pulse_in(
      table, lo, hi,
      [&](std::size_t i) {
        const Pulse<T>& p = table.pulses[i];
        const std::int64_t a = std::max<std::int64_t>(lo - p.first, 0);
        const std::int64_t b = std::min<std::int64_t>(hi - p.first, p.count);
        if (p.group == kLazyGroup) {
          if (child == table.lazy.end() || child->index > i) child = table.lazy.begin();
          while (child->index < i) ++child;
          wanted.push_back({&*child, a, b, p.count});
          return;
        }
        if (table.groups[p.group].span.count <= kLongBlock) return;
        const auto [it, fresh] = needed.try_emplace(p.group, a, b);
        if (fresh) late.blocks.push_back({p.group, nullptr, 0});
        if (!fresh) it->second = {std::min(it->second.first, a), std::max(it->second.second, b)};
      },
      cursor);
  std::sort(late.blocks.begin(), late.blocks.end(),
            [](const auto& x, const auto& y) { return x.group < y.group; });
  for (auto& block : late.blocks) {
    const PulseGroup& g = table.groups[block.group];
    const auto [a, b] = needed.at(block.group);
    BlockPart<T> part = g.leaf->part_at<T>(cache, g.span, static_cast<std::size_t>(a),
                                           static_cast<std::size_t>(b - a));
    block.wave = std::move(part.wave);
    block.first = part.first;
  }
  // Each lazy child sampled on its own (the cache is shared safely), in
  // contiguous groups on the team, as the lazy waves of a sum are.
  // A long one comes a piece at a time (its waves abut, so each sample is
  // still added once, in child order).
  const std::size_t teams = child_groups(wanted.size());
  std::vector<std::vector<typename LateParts<T>::Lazy>> found(teams);
  parallel_for_each(teams, num_threads(), [&](std::size_t g) {
    for (std::size_t j = wanted.size() * g / teams; j < wanted.size() * (g + 1) / teams; ++j) {
      poll_cancel();
      const Wanted& want = wanted[j];
      const LazyChild& c = *want.child;
      auto waves = windowed_pieces<T>(*c.node, cache, c.shift, want.a, want.b, want.total);
      for (WindowedWave<T>& w : *waves) {
        if (c.amps == RunAmps::real) w.wave->scale_in_place(c.real);
        if constexpr (std::is_same_v<T, cfloat>) {
          if (c.amps == RunAmps::complex) w.wave->scale_in_place(c.z);
        }
        found[g].push_back({c.index, std::move(w.wave), w.first});
      }
    }
  });
  for (auto& waves : found) {
    late.lazy.insert(late.lazy.end(), std::make_move_iterator(waves.begin()),
                     std::make_move_iterator(waves.end()));
  }
  return late;
}

namespace {

// Spans [first(i), end(i)) of i < n, sorted by their first sample, joined
// when fewer than `join` samples part them.
template <class First, class End>
std::vector<std::int64_t> joined_spans(std::size_t n, const First& first, const End& end,
                                       std::int64_t join) {
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t a = first(i);
    const std::int64_t b = end(i);
    if (b <= a) continue;
    if (!out.empty() && a - out.back() < join) {
      out.back() = std::max(out.back(), b);
    } else {
      out.push_back(a);
      out.push_back(b);
    }
  }
  return out;
}

}  // namespace

template <class T>
std::vector<std::int64_t> reached_spans(const SumParts<T>& parts, std::int64_t join) {
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  if (parts.table) {
    const RawArray<Pulse<T>>& pulses = parts.table->pulses;
    const auto end = [&](std::size_t i) {
      return pulses[i].first + static_cast<std::int64_t>(pulses[i].count);
    };
    // Pulses in time order (nearly always) are joined as they are.
    const bool sorted =
        std::is_sorted(pulses.begin(), pulses.end(),
                       [](const Pulse<T>& a, const Pulse<T>& b) { return a.first < b.first; });
    if (sorted) {
      return joined_spans(
          pulses.size(), [&](std::size_t i) { return pulses[i].first; }, end, join);
    }
    spans.reserve(pulses.size());
    for (std::size_t i = 0; i < pulses.size(); ++i) spans.emplace_back(pulses[i].first, end(i));
  } else {
    spans.reserve(parts.waves.size());
    for (std::size_t i = 0; i < parts.waves.size(); ++i) {
      spans.emplace_back(parts.offsets[i],
                         parts.offsets[i] + static_cast<std::int64_t>(parts.waves[i]->size()));
    }
  }
  std::sort(spans.begin(), spans.end());
  return joined_spans(
      spans.size(), [&](std::size_t i) { return spans[i].first; },
      [&](std::size_t i) { return spans[i].second; }, join);
}

template std::vector<std::int64_t> reached_spans<float>(const SumParts<float>&, std::int64_t);
template std::vector<std::int64_t> reached_spans<cfloat>(const SumParts<cfloat>&, std::int64_t);
template void resolve<float>(SumParts<float>&, WaveCache&, std::int64_t, std::size_t,
                             WindowCursor*);
template void resolve<cfloat>(SumParts<cfloat>&, WaveCache&, std::int64_t, std::size_t,
                              WindowCursor*);
template LateParts<float> resolve_late<float>(const SumParts<float>&, WaveCache&, std::int64_t,
                                              std::size_t, std::size_t*);
template LateParts<cfloat> resolve_late<cfloat>(const SumParts<cfloat>&, WaveCache&, std::int64_t,
                                                std::size_t, std::size_t*);

}  // namespace ondulix
