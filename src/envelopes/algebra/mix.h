// Mixing with a carrier exp(i * (-2 pi df t + phase)): the carrier leaf, the
// node that multiplies an envelope by its carrier, and mix(), which pushes
// the carrier through sums and products down to the pulses.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../core/leaf.h"
#include "../core/node_arena.h"
#include "child.h"

namespace ondulix {

// The carrier. Its cached samples start at phase 0 and depend only on df and
// their count; the start time and phase enter through the lazy wave's scale.
class MixExp final : public Leaf<MixExp, EnvType::MixExp> {
 public:
  // The span is the enveloped node's; the checks apply to a stored carrier.
  static constexpr auto fields() {
    return std::tuple{record_only("start", &MixExp::t_start, Check::finite),
                      record_only("end", &MixExp::t_end, Check::finite), finite("df", &MixExp::df),
                      finite("phase", &MixExp::phase), field("dynamical", &MixExp::dynamical)};
  }

  MixExp(double start, double end, double df, double phase, bool dynamical);

  // Throws std::runtime_error: a carrier has no real samples.
  TimedLazyArray<float> real_time_func(WaveCache& cache, double shift) const override;
  // The carrier over its own span: as many samples as a leaf of that duration.
  TimedLazyArray<cfloat> complex_time_func(WaveCache& cache, double shift) const override;
  // Sampled by its own time functions only.
  const Envelope* placed_leaf(LeafChain& chain) const override;
  // The carrier with exactly `count` samples from the grid time `first`: the
  // first sample and the length of the wave it multiplies.
  TimedLazyArray<cfloat> carrier_wave(WaveCache& cache, double shift, double first,
                                      std::size_t count) const;
  // Its samples [from, from + count) of such a wave of `total` samples, bit
  // for bit those of carrier_wave, with its scale; a long wave's from pieces.
  TimedLazyArray<cfloat> carrier_part(WaveCache& cache, double shift, double first,
                                      std::size_t total, std::size_t from, std::size_t count) const;

  // Python never builds a carrier itself (mix checks its numbers), so a
  // stored one is checked here.
  static EnvPtr deserialize(std::string_view data, std::size_t& pos);

  const double df;
  const double phase;
  const bool dynamical;

 private:
  EnvFeature carrier_key(std::size_t count) const;
  cfloat carrier_scale(double shift, double first) const;
};
extern template class Leaf<MixExp, EnvType::MixExp>;

// `env` times its carrier, which spans `env` as it was at construction.
class EnvMix final : public AbstractEnvelope {
 public:
  // Throws std::invalid_argument for a null `env`.
  EnvMix(EnvPtr env, double df, double phase, bool dynamical);
  // Envelope and carrier are set later by set_deserialized_env_ptr.
  explicit EnvMix(PendingChild);
  // The record is the tag alone: the node is made in `arena` when one is
  // given, both children pending.
  static EnvPtr deserialize(std::string_view data, std::size_t& pos, NodeArena* arena = nullptr);

  double start() const override;
  double end() const override;
  bool is_complex() const override { return true; }
  std::string to_string() const override;
  void append_text(std::string& out) const override;
  // A new carrier spans the copied envelope; the old one is not copied.
  EnvPtr copy_with(CopyMap& copies) const override;

  // Throws std::runtime_error: a mixed envelope is always complex.
  TimedLazyArray<float> real_time_func(WaveCache& cache, double shift) const override;
  TimedLazyArray<cfloat> complex_time_func(WaveCache& cache, double shift) const override;

  // The envelope, then the carrier, which must be a MixExp.
  void children(std::vector<ChildRef>& out) const override;
  void write_record(RecordSink& out) const override;
  std::size_t child_count() const override { return 2; }
  void check_children(std::span<const SVIT> children,
                      const std::vector<EnvPtr>& nodes) const override;
  void set_deserialized_env_ptr(std::span<const SVIT> children,
                                const std::vector<EnvPtr>& nodes) override;

  const EnvPtr& env() const { return env_; }
  const std::shared_ptr<MixExp>& carrier() const { return carrier_; }

 private:
  EnvPtr env_;
  std::shared_ptr<MixExp> carrier_;
};

// `env` mixed with the carrier: products keep their variant and factor over
// the mixed child, sums mix each child, anything else is wrapped in an
// EnvMix. `env` is not changed; throws std::invalid_argument when null.
EnvPtr mix(const EnvPtr& env, double df, double phase, bool dynamical);

}  // namespace ondulix
