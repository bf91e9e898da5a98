/*
 * Walks down a chain of shifts, products and mixes to its leaf, adding up delays on the way, then
 * applies factors and carriers to the leaf's samples on the way back. wave_span follows the same
 * path but returns just position and length, so its cases and refusals must stay in step with
 * windowed_wave. windowed_pieces calls windowed_wave repeatedly, advancing by what each call
 * returned. Sample blocks come from the caller's WaveCache, and a result may cover more than was
 * asked, so its own first and size are what count.
 */
#include "windowed.h"

#include <algorithm>
#include <type_traits>

#include "../algebra/mix.h"
#include "../algebra/shift_prod.h"
#include "../core/envelope.h"
#include "../core/lazy_array.h"
#include "wave_cache.h"

namespace ondulix {

namespace {

// The node as a leaf that samples itself by the leaf procedure (no carrier),
// or null for any other node.
const Envelope* sampled_leaf(const AbstractEnvelope& env) {
  // Both tests must pass: a node of another role is refused even if it derives from Envelope.
  if (kind_role(env.env_type()) != KindRole::leaf) return nullptr;
  return dynamic_cast<const Envelope*>(&env);
}

// Clamping makes an outside or reversed range empty instead of an error: with 100 samples, [120,
// 150) becomes [100, 100) and [40, 10) becomes [40, 40).
template <class T>
std::optional<WindowedWave<T>> leaf_part(const Envelope& leaf, WaveCache& cache, double shift,
                                         std::int64_t from, std::int64_t to) {
  // A complex leaf cannot give a real wave, while a real leaf can serve a complex request.
  if (std::is_same_v<T, float> && leaf.is_complex()) return std::nullopt;
  const LeafSpan span = leaf.span_on(cache, shift);
  const auto total = static_cast<std::int64_t>(span.count);
  const std::int64_t a = std::clamp<std::int64_t>(from, 0, total);
  const std::int64_t b = std::clamp<std::int64_t>(to, a, total);
  WindowedWave<T> out{span.place.grid_start, span.count, static_cast<std::size_t>(a), nullptr};
  WavePtr<T> samples;
  if (b > a) {
    BlockPart<T> part = leaf.part_at<T>(cache, span, out.first, static_cast<std::size_t>(b - a));
    // The part may begin before the sample asked for, so its own start replaces the requested one.
    out.first = part.first;
    samples = std::move(part.wave);
  } else {
    // The wave is empty but not null, so the callers above can scale it or ask its size.
    samples = std::make_shared<Wave<T>>();
  }
  // The scale travels beside the samples because the block may be shared through the cache, which
  // holds it at unit amplitude.
  out.wave = std::make_shared<LazyArray<T>>(leaf.scale_at<T>(out.time), std::move(samples));
  return out;
}

}  // namespace

template <class T>
std::optional<WaveSpan> wave_span(const AbstractEnvelope& env, const WaveCache& cache,
                                  double shift) {
  switch (env.env_type()) {
    case EnvType::EnvShift: {
      const auto& s = static_cast<const EnvShift&>(env);
      // Nested delays add up: shifts of 2 and 3 under a delay of 1 reach the leaf as 6.
      // windowed_wave forms the same sum in the same order, so both place the leaf alike.
      return wave_span<T>(*s.env(), cache, shift + s.dt);
    }
    case EnvType::EnvProd:
      if (const auto* real = dynamic_cast<const EnvProd<float>*>(&env)) {
        // A factor changes neither the start nor the length, so the child's span is the product's.
        return wave_span<T>(*real->env(), cache, shift);
      }
      if (std::is_same_v<T, float>) return std::nullopt;
      return wave_span<T>(*static_cast<const EnvProd<cfloat>&>(env).env(), cache, shift);
    case EnvType::EnvMix:
      if (std::is_same_v<T, float>) return std::nullopt;
      return wave_span<T>(*static_cast<const EnvMix&>(env).env(), cache, shift);
    default: {
      const Envelope* leaf = sampled_leaf(env);
      if (!leaf || (std::is_same_v<T, float> && leaf->is_complex())) return std::nullopt;
      const LeafSpan span = leaf->span_on(cache, shift);
      return WaveSpan{span.place.grid_start, span.count};
    }
  }
}

template <class T>
std::optional<WindowedWave<T>> windowed_wave(const AbstractEnvelope& env, WaveCache& cache,
                                             double shift, std::int64_t from, std::int64_t to) {
  switch (env.env_type()) {
    case EnvType::EnvShift: {
      const auto& s = static_cast<const EnvShift&>(env);
      return windowed_wave<T>(*s.env(), cache, shift + s.dt, from, to);
    }
    case EnvType::EnvProd: {
      // As the product's time function: the child's wave, its scale times the factor.
      if (const auto* real = dynamic_cast<const EnvProd<float>*>(&env)) {
        auto w = windowed_wave<T>(*real->env(), cache, shift, from, to);
        if (w) w->wave->scale_in_place(real->amp);
        return w;
      }
      // A compile-time branch, since a complex factor has no place in a real wave.
      if constexpr (std::is_same_v<T, float>) {
        return std::nullopt;
      } else {
        const auto& cplx = static_cast<const EnvProd<cfloat>&>(env);
        auto w = windowed_wave<T>(*cplx.env(), cache, shift, from, to);
        if (w) w->wave->scale_in_place(cplx.amp);
        return w;
      }
    }
    case EnvType::EnvMix: {
      if constexpr (std::is_same_v<T, float>) {
        return std::nullopt;
      } else {
        // As the mix's time function: the carrier over the same samples of a
        // wave as long as the envelope's.
        const auto& m = static_cast<const EnvMix&>(env);
        auto w = windowed_wave<T>(*m.env(), cache, shift, from, to);
        // An empty wave needs no carrier, so none is looked up. Otherwise the carrier is asked for
        // the range the envelope's wave really covers, not [from, to), because the leaf may have
        // widened it and the two must match sample for sample.
        if (w && w->wave->size() > 0) {
          auto carrier =
              m.carrier()->carrier_part(cache, shift, w->time, w->total, w->first, w->wave->size());
          *w->wave *= carrier.wave;
        }
        return w;
      }
    }
    default: {
      const Envelope* leaf = sampled_leaf(env);
      if (!leaf) return std::nullopt;
      return leaf_part<T>(*leaf, cache, shift, from, to);
    }
  }
}

// The loop runs at least once, so an empty range still yields one empty wave, and an unsupported
// node is still reported as such.
template <class T>
std::optional<std::vector<WindowedWave<T>>> windowed_pieces(const AbstractEnvelope& env,
                                                            WaveCache& cache, double shift,
                                                            std::int64_t from, std::int64_t to,
                                                            std::size_t total) {
  std::vector<WindowedWave<T>> out;
  const auto piece = static_cast<std::int64_t>(kPieceSamples);
  const std::int64_t a = std::clamp<std::int64_t>(from, 0, static_cast<std::int64_t>(total));
  const std::int64_t b = std::clamp<std::int64_t>(to, a, static_cast<std::int64_t>(total));
  // A range inside one piece gets that whole piece (or the whole block, when
  // it is kept): the next range starts where the wave ends, so they abut.
  for (std::int64_t at = a; at < b || out.empty();) {
    // A long range is cut at the next piece boundary: with 300000 samples, [70000, 200000) is
    // asked for as [70000, 131072), [131072, 196608) and [196608, 200000).
    const std::int64_t end = total <= kLongBlock ? b : std::min(b, (at / piece + 1) * piece);
    auto w = windowed_wave<T>(env, cache, shift, at, end);
    // Refusal depends on the node and T, not on the range, so it comes on the first pass.
    if (!w) return std::nullopt;
    const auto reach = static_cast<std::int64_t>(w->first + w->wave->size());
    out.push_back(std::move(*w));
    // A wave that ran past end has already supplied those samples, so the next request starts
    // after them. In the example above, a whole last piece reaches 262144, which ends the loop.
    at = std::max({end, reach, at + 1});
  }
  return out;
}

// The template bodies are in this source file, so other sources can link to just the float and
// cfloat forms instantiated here.
template std::optional<WaveSpan> wave_span<float>(const AbstractEnvelope&, const WaveCache&,
                                                  double);
template std::optional<WaveSpan> wave_span<cfloat>(const AbstractEnvelope&, const WaveCache&,
                                                   double);
template std::optional<std::vector<WindowedWave<float>>> windowed_pieces<float>(
    const AbstractEnvelope&, WaveCache&, double, std::int64_t, std::int64_t, std::size_t);
template std::optional<std::vector<WindowedWave<cfloat>>> windowed_pieces<cfloat>(
    const AbstractEnvelope&, WaveCache&, double, std::int64_t, std::int64_t, std::size_t);
template std::optional<WindowedWave<float>> windowed_wave<float>(const AbstractEnvelope&,
                                                                 WaveCache&, double, std::int64_t,
                                                                 std::int64_t);
template std::optional<WindowedWave<cfloat>> windowed_wave<cfloat>(const AbstractEnvelope&,
                                                                   WaveCache&, double, std::int64_t,
                                                                   std::int64_t);

}  // namespace ondulix
