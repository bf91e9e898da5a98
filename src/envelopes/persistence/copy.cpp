#include "copy.h"

#include "../algebra/mix.h"
#include "../algebra/shift_prod.h"
#include "../algebra/sum.h"

namespace ondulix {

EnvPtr copy_helper(const AbstractEnvelope& node, LeafMap& leaves) {
  // Composites are built directly, never through the operators, so the copy
  // has exactly the shape of the source: nothing is folded or flattened.
  switch (node.env_type()) {
    case EnvType::EnvMix: {
      // A new carrier spans the copied envelope; the old one is not copied.
      const auto& mixed = static_cast<const EnvMix&>(node);
      const MixExp& carrier = *mixed.carrier();
      return std::make_shared<EnvMix>(copy_helper(*mixed.env(), leaves), carrier.df, carrier.phase,
                                      carrier.dynamical);
    }
    case EnvType::EnvShift: {
      const auto& shift = static_cast<const EnvShift&>(node);
      return std::make_shared<EnvShift>(copy_helper(*shift.env(), leaves), shift.dt);
    }
    case EnvType::EnvProd: {
      // Both variants share the tag; the concrete class decides.
      if (const auto* real = dynamic_cast<const EnvProd<float>*>(&node)) {
        return std::make_shared<EnvProd<float>>(copy_helper(*real->env(), leaves), real->amp);
      }
      const auto& cplx = dynamic_cast<const EnvProd<cfloat>&>(node);
      return std::make_shared<EnvProd<cfloat>>(copy_helper(*cplx.env(), leaves), cplx.amp);
    }
    case EnvType::EnvSum: {
      const auto& sum = static_cast<const EnvSum&>(node);
      auto out = std::make_shared<EnvSum>();
      out->reserve(sum.envs().size());
      for (const auto& child : sum.envs()) out->append(copy_helper(*child, leaves));
      return out;
    }
    default: {
      // A leaf: copied once per tree, wherever it occurs.
      auto it = leaves.find(&node);
      if (it != leaves.end()) return it->second;
      EnvPtr leaf = node.copy();
      leaves.emplace(&node, leaf);
      return leaf;
    }
  }
}

}  // namespace ondulix
