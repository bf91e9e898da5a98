/*
 * Stores a leaf's shared fields and supplies the fallbacks for what the leaf does not override: no
 * phase, no edges. The two sample writers throw, so a leaf must override the one it is sampled
 * with; Leaf sends a sample type its shape lacks back to them.
 */
#include "envelope.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ondulix {

Envelope::Envelope(EnvType type, std::string name_, double start, double end, bool complex_flag_,
                   float amp_, EnvFeature feature_)
    : AbstractEnvelope(type),
      name(std::move(name_)),
      t_start(start),
      t_end(end),
      complex_flag(complex_flag_),
      amp(amp_),
      feature(std::move(feature_)) {}

bool Envelope::phase_at(double, double&) const { return false; }

// A leaf ends the walk down and leaves the chain untouched, so the delay and factors gathered
// above it stand.
const Envelope* Envelope::placed_leaf(LeafChain&) const { return this; }

EnvPtr Envelope::copy_with(CopyMap&) const { return copy(); }

void Envelope::set_deserialized_env_ptr(std::span<const SVIT> children,
                                        const std::vector<EnvPtr>& nodes) {
  check_children(children, nodes);
}

void Envelope::real_samples(float*, double, std::size_t, std::size_t, double,
                            const EdgeSamples&) const {
  throw std::runtime_error("NOT implemented.");
}

void Envelope::complex_samples(cfloat*, double, std::size_t, std::size_t, double,
                               const EdgeSamples&) const {
  throw std::runtime_error("NOT implemented.");
}

EdgeSamples Envelope::edge_samples(double, std::size_t, double, double) const { return {}; }

}  // namespace ondulix
