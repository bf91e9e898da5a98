#include "mix.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "../core/byte_io.h"
#include "../core/checks.h"
#include "../core/math.h"
#include "../core/quantize.h"
#include "shift_prod.h"
#include "sum.h"

namespace ondulix {

// ---- MixExp ----

MixExp::MixExp(double start, double end, double df_, double phase_, bool dynamical_)
    : Leaf(start, end, 1.0f,
           EnvFeature{quantize(df_, kTimeQuantum), quantize(end - start, kAngleQuantum)}),
      df(df_),
      phase(phase_),
      dynamical(dynamical_) {}

const Envelope* MixExp::placed_leaf(LeafChain&) const { return nullptr; }

EnvFeature MixExp::carrier_key(std::size_t count) const {
  // Phase-0 samples, shared by every carrier of this frequency and length at
  // any start time and phase. The count is part of the key: two spans that
  // quantize alike may still need different numbers of samples. So is the
  // frequency's exact bit pattern: the samples are computed from it, and a
  // nearby frequency must never be handed another's.
  const auto& own = *feature.values;
  return EnvFeature{own[0], own[1], static_cast<std::int64_t>(count),
                    std::bit_cast<std::int64_t>(df)};
}

cfloat MixExp::carrier_scale(double shift, double first) const {
  // Referred to absolute time, or to the delay applied from above.
  const double theta = carrier_angle(df, dynamical ? first : first - shift) + phase;
  return unit_phasor(theta);
}

EnvPtr MixExp::deserialize(std::string_view data, std::size_t& pos) {
  EnvPtr carrier = Leaf::deserialize(data, pos);
  const auto& stored = static_cast<const MixExp&>(*carrier);
  stored.check_fields();
  // Every leaf refuses a negative length; a carrier's comes from its span.
  if (stored.t_end < stored.t_start) {
    refuse_pair(kName, "end", "not be before its start", "start", stored.t_start, "end",
                stored.t_end);
  }
  require_phase_precision(stored.df, phase_reach(stored.t_start, stored.t_end), kName, "df");
  return carrier;
}

template class Leaf<MixExp, EnvType::MixExp>;

// ---- EnvMix ----

EnvMix::EnvMix(EnvPtr env, double df, double phase, bool dynamical)
    : AbstractEnvelope(EnvType::EnvMix), env_(checked_child(env, "EnvMix")) {
  // Its carrier is a leaf: the envelope alone decides the depth.
  set_nesting_depth(depth_above(env_));
  // The span is read once: the carrier keeps it even if the tree is reused.
  const double s = env_->start();
  const double e = env_->end();
  carrier_ = std::make_shared<MixExp>(s, e, df, phase, dynamical);
}

EnvMix::EnvMix(PendingChild) : AbstractEnvelope(EnvType::EnvMix) {}

EnvPtr EnvMix::deserialize(std::string_view, std::size_t&, NodeArena* arena) {
  return NodeArena::make_in<EnvMix>(arena, PendingChild{});
}

double EnvMix::start() const { return env_->start(); }
double EnvMix::end() const { return env_->end(); }
std::string EnvMix::to_string() const {
  std::string out;
  append_text(out);
  return out;
}

void EnvMix::append_text(std::string& out) const {
  out += "EnvMix(";
  env_->append_text(out);
  out += ')';
}

EnvPtr EnvMix::copy_with(CopyMap& copies) const {
  return std::make_shared<EnvMix>(copy_child(env_, copies), carrier_->df, carrier_->phase,
                                  carrier_->dynamical);
}

void EnvMix::write_record(RecordSink& out) const { out.tag(EnvType::EnvMix); }

void EnvMix::children(std::vector<ChildRef>& out) const {
  out.push_back(ChildRef::of(env_));
  out.push_back(ChildRef::of(carrier_));
}

void EnvMix::check_children(std::span<const SVIT> children,
                            const std::vector<EnvPtr>& nodes) const {
  check_child_positions(children, 2, nodes, "EnvMix");
  if (!dynamic_cast<const MixExp*>(nodes[children[1]].get())) {
    throw std::runtime_error("Serialized EnvMix refers to node " + std::to_string(children[1]) +
                             " as its carrier, which is not a MixExp.");
  }
}

void EnvMix::set_deserialized_env_ptr(std::span<const SVIT> children,
                                      const std::vector<EnvPtr>& nodes) {
  check_children(children, nodes);
  env_ = nodes[children[0]];
  carrier_ = std::static_pointer_cast<MixExp>(nodes[children[1]]);
  set_nesting_depth(std::max(depth_above(env_), depth_above(carrier_)));
}

// ---- mix ----

EnvPtr mix(const EnvPtr& env, double df, double phase, bool dynamical) {
  checked_child(env, "mix");
  require_finite(df, "mix", "df");
  require_finite(phase, "mix", "phase");
  switch (env->env_type()) {
    case EnvType::EnvProd: {
      // The node's own variant, whatever its child's complexity.
      if (const auto* real = dynamic_cast<const EnvProd<float>*>(env.get())) {
        return std::make_shared<EnvProd<float>>(mix(real->env(), df, phase, dynamical), real->amp);
      }
      const auto& cplx = dynamic_cast<const EnvProd<cfloat>&>(*env);
      return std::make_shared<EnvProd<cfloat>>(mix(cplx.env(), df, phase, dynamical), cplx.amp);
    }
    case EnvType::EnvSum: {
      const auto& sum = static_cast<const EnvSum&>(*env);
      auto out = std::make_shared<EnvSum>();
      const SumChildren children = sum.envs();
      out->reserve(children.size());
      // Appended as is: a nested sum stays one nested child.
      for (const auto& child : children) out->append(mix(child, df, phase, dynamical));
      return out;
    }
    default:
      // The carrier spans the envelope as it is now.
      require_phase_precision(df, phase_reach(env->start(), env->end()), "mix", "df");
      return std::make_shared<EnvMix>(env, df, phase, dynamical);
  }
}

}  // namespace ondulix
