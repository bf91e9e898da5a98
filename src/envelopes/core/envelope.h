// The base of every leaf: what all leaves share, and the one procedure by
// which a leaf is sampled on the cache grid (defined with the cache, in
// sampling/leaf_sampling.cpp). Every leaf constructor refuses a meaningless
// parameter with std::invalid_argument naming it; its feature holds the
// quantized parameters and then their exact bit patterns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "abstract_envelope.h"
#include "edges.h"
#include "env_feature.h"
#include "grid.h"
#include "math.h"

namespace ondulix {

template <class T>
struct BlockPart;

class Envelope : public AbstractEnvelope {
 public:
  double start() const override { return t_start; }
  double end() const override { return t_end; }
  bool is_complex() const override { return complex_flag; }
  std::string to_string() const override { return name; }

  // Leaf sampling: place start() + shift on the grid, look the block up
  // under (to_string(), grid offset, feature), ask the model on a miss, and
  // return a lazy wave over the cached block with `amp` as its scale.
  TimedLazyArray<float> real_time_func(WaveCache& cache, double shift) const override;
  TimedLazyArray<cfloat> complex_time_func(WaveCache& cache, double shift) const override;

  // The two steps of leaf sampling, which a sum takes apart to look a block
  // up once for many pulses: where the block of start() + shift lies (throws
  // the sampling errors of a start or a duration that cannot be sampled),
  // and the block there, from the cache or the model.
  LeafSpan span_on(const WaveCache& cache, double shift) const;
  // span_on in parts, for many placements of one leaf: the block's samples
  // on the cache's grid (with its errors, the same for every place), the
  // model's own edges at a place, and the edges found there for a leaf
  // sampled with `shift` (its span's `placed_edges` when the two differ).
  std::size_t count_on(const WaveCache& cache) const;
  EdgeSamples own_edges(const WaveCache& cache, const GridPlace& place, std::size_t count) const;
  EdgeSamples placed_edges(const WaveCache& cache, const GridPlace& place, std::size_t count,
                           double shift) const;
  template <class T>
  WavePtr<T> block_at(WaveCache& cache, const LeafSpan& span) const;
  // Block samples [first, first + count) of `span`: the block itself when it
  // is short or wholly asked for, else a piece or a buffer made from the
  // cache's pieces; each sample equal to the whole block's, bit for bit.
  template <class T>
  BlockPart<T> part_at(WaveCache& cache, const LeafSpan& span, std::size_t first,
                       std::size_t count) const;
  // Whether the leaf turns the samples of a block whose sample 0 lies at
  // `grid_start` by a phase tied to their position, and by which `angle`;
  // the default: false.
  virtual bool phase_at(double grid_start, double& angle) const;
  // The scale of the lazy wave over such a block: `amp`, turned by
  // phase_at for complex samples. Every way of sampling a leaf takes its
  // amplitude from here (inline: a sum's placement takes it once a pulse).
  template <class T>
  T scale_at(double grid_start) const {
    if constexpr (std::is_same_v<T, float>) {
      return amp;
    } else {
      double angle = 0.0;
      return phase_at(grid_start, angle) ? turned_by(cfloat(amp, 0.0f), angle) : cfloat(amp, 0.0f);
    }
  }
  const Envelope* placed_leaf(LeafChain& chain) const override;

  // Every leaf makes its own copy; within one tree copy it is made once.
  EnvPtr copy() const override = 0;
  EnvPtr copy_with(CopyMap& copies) const override;
  // A leaf has no children to link.
  void set_deserialized_env_ptr(std::span<const SVIT> children,
                                const std::vector<EnvPtr>& nodes) override;

  // Unit-amplitude samples: sample i stands for (start - offset) + i * dt.
  // The models without edges take edge_samples with no slack.
  WavePtr<float> real_model(double offset, std::size_t count, double dt) const;
  WavePtr<cfloat> complex_model(double offset, std::size_t count, double dt) const;
  WavePtr<float> real_edge_model(double offset, std::size_t count, double dt,
                                 const EdgeSamples& edges) const;
  WavePtr<cfloat> complex_edge_model(double offset, std::size_t count, double dt,
                                     const EdgeSamples& edges) const;
  // Samples [first, first + count) of such a block of a leaf with `edges`
  // (those of the whole block) into out[0, count), which holds zeros. Each
  // sample is computed from its own index alone, so a part of the block is
  // that slice of it, bit for bit. The defaults throw std::runtime_error
  // "NOT implemented.".
  virtual void real_samples(float* out, double offset, std::size_t first, std::size_t count,
                            double dt, const EdgeSamples& edges) const;
  virtual void complex_samples(cfloat* out, double offset, std::size_t first, std::size_t count,
                               double dt, const EdgeSamples& edges) const;

  // A windowed leaf's block samples on its edges, found from each sample's
  // time since the leaf's start, x = i * dt - offset, within rounding; `slack`
  // is the size of the absolute times the leaf was built from and placed at
  // (0: the model's own rule). The default: no edges.
  virtual EdgeSamples edge_samples(double offset, std::size_t count, double dt, double slack) const;

  const std::string name;
  const double t_start;
  const double t_end;
  const bool complex_flag;
  const float amp;
  const EnvFeature feature;

 protected:
  Envelope(EnvType type, std::string name, double start, double end, bool complex_flag, float amp,
           EnvFeature feature);
  Envelope(const Envelope&) = default;

 private:
  template <class T>
  TimedLazyArray<T> sample(WaveCache& cache, double shift) const;
  // Samples [first, first + count) of a block, written in ranges on the
  // team; with `bad`, the first that is not finite (count if none) there.
  template <class T>
  WavePtr<T> sampled(double offset, std::size_t first, std::size_t count, double dt,
                     const EdgeSamples& edges, std::size_t* bad = nullptr) const;
  // The same for a block placed at `p`, unless a sample is not finite: then
  // the error that names its time.
  template <class T>
  WavePtr<T> checked_samples(const GridPlace& p, std::size_t first, std::size_t count, double res,
                             const EdgeSamples& edges) const;
  // The key of the block at `span`: the feature, with its placed edges.
  EnvFeature block_feature(const LeafSpan& span) const;
};

}  // namespace ondulix
