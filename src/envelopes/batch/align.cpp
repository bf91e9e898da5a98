#include "align.h"

#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "../algebra/child.h"
#include "../algebra/shift_prod.h"
#include "../algebra/sum.h"
#include "../core/checks.h"
#include "../core/node_arena.h"

namespace ondulix {

namespace {

// env >> t as the operators build it: a delay folds into a shift, goes
// below a product and is distributed over a sum; anything else gets a new
// shift. The common kinds are built directly, without the temporary
// references the virtual operators pass around.
EnvPtr shifted(NodeArena& arena, const EnvPtr& env, double t) {
  switch (env->env_type()) {
    case EnvType::EnvShift: {
      const auto& shift = static_cast<const EnvShift&>(*env);
      return arena.make<EnvShift>(shift.env(), shift.dt + t);
    }
    case EnvType::EnvProd:
    case EnvType::EnvSum:
      return (*env) >> t;
    default:
      return arena.make<EnvShift>(env, t);
  }
}

// A product's factor times the next one, exactly as EnvProd's operators
// combine them (float by float, each part of a complex scaled on its own,
// complex by complex).
inline float combined(float amp, float a) { return amp * a; }
inline cfloat combined(cfloat amp, float a) { return cfloat(a * amp.real(), a * amp.imag()); }
inline cfloat combined(float amp, cfloat z) { return cfloat(amp * z.real(), amp * z.imag()); }
inline cfloat combined(cfloat amp, cfloat z) { return amp * z; }

// The copies of one envelope that is not a sum, one per delay, appended to
// `out`; `scale` is none or the amplitudes.
struct NoScale {};

template <class A>
EnvPtr product(NodeArena& arena, EnvPtr child, A amp) {
  return arena.make<EnvProd<A>>(std::move(child), amp);
}

template <class T, class Amps>
void append_product_copies(NodeArena& arena, EnvSum& out, const EnvProd<T>& prod,
                           std::span<const double> dt, const Amps& amp) {
  for (std::size_t i = 0; i < dt.size(); ++i) {
    EnvPtr below = shifted(arena, prod.env(), dt[i]);
    if constexpr (std::is_same_v<Amps, NoScale>) {
      out.append(product(arena, std::move(below), prod.amp));
    } else {
      out.append(product(arena, std::move(below), combined(prod.amp, amp[i])));
    }
  }
}

template <class Amps>
void append_copies(NodeArena& arena, EnvSum& out, const EnvPtr& env, std::span<const double> dt,
                   const Amps& amp) {
  if (env->env_type() == EnvType::EnvProd) {
    if (const auto* real = dynamic_cast<const EnvProd<float>*>(env.get())) {
      return append_product_copies(arena, out, *real, dt, amp);
    }
    if (const auto* cplx = dynamic_cast<const EnvProd<cfloat>*>(env.get())) {
      return append_product_copies(arena, out, *cplx, dt, amp);
    }
  }
  // The shift of a shift folds into one; anything else is shifted whole.
  const bool folds = env->env_type() == EnvType::EnvShift;
  const EnvPtr& below = folds ? static_cast<const EnvShift&>(*env).env() : env;
  const double base = folds ? static_cast<const EnvShift&>(*env).dt : 0.0;
  for (std::size_t i = 0; i < dt.size(); ++i) {
    auto shift = arena.make<EnvShift>(below, folds ? base + dt[i] : dt[i]);
    if constexpr (std::is_same_v<Amps, NoScale>) {
      out.append(std::move(shift));
    } else {
      out.append(product(arena, std::move(shift), amp[i]));
    }
  }
}

// How many copies the sum will hold: one per delay for every envelope that
// the sums (and sums inside them) hold.
std::size_t copies(const AbstractEnvelope& env, std::size_t count) {
  if (env.env_type() != EnvType::EnvSum) return count;
  std::size_t total = 0;
  for (const auto& child : static_cast<const EnvSum&>(env).envs()) total += copies(*child, count);
  return total;
}

// Child-major: all copies of a sum's first child, then of the next.
template <class Amps>
void append_aligned(NodeArena& arena, EnvSum& out, const EnvPtr& env, std::span<const double> dt,
                    const Amps& amp) {
  if (env->env_type() == EnvType::EnvSum) {
    for (const auto& child : static_cast<const EnvSum&>(*env).envs()) {
      append_aligned(arena, out, child, dt, amp);
    }
  } else {
    append_copies(arena, out, env, dt, amp);
  }
}

template <class Amps>
EnvPtr align_tree(const EnvPtr& env, std::span<const double> dt, const Amps& amp) {
  auto out = std::make_shared<EnvSum>();
  const std::size_t count = copies(*env, dt.size());
  out->reserve(count);
  // Each copy is a shift, and a product above it when scaled.
  std::size_t per_copy = NodeArena::footprint<EnvShift>();
  if constexpr (!std::is_same_v<Amps, NoScale>) per_copy += NodeArena::footprint<EnvProd<cfloat>>();
  NodeArena arena(count * per_copy);
  append_aligned(arena, *out, env, dt, amp);
  return out;
}

}  // namespace

EnvPtr align(const EnvPtr& env, std::span<const double> dt) {
  checked_child(env, "align");
  require_finite(dt, "align", "dt");
  return align_tree(env, dt, NoScale{});
}

EnvPtr align(const EnvPtr& env, const std::vector<double>& dt) {
  return align(env, std::span<const double>(dt));
}

template <class T>
EnvPtr align(const EnvPtr& env, std::span<const double> dt, std::span<const T> amp) {
  checked_child(env, "align");
  if (dt.size() != amp.size()) throw std::runtime_error("dt and amp must have the same size.");
  require_finite(dt, "align", "dt");
  require_finite_amp(amp, "align", "amp");
  return align_tree(env, dt, amp);
}

template <class T>
EnvPtr align(const EnvPtr& env, const std::vector<double>& dt, const std::vector<T>& amp) {
  return align<T>(env, std::span<const double>(dt), std::span<const T>(amp));
}

template EnvPtr align<float>(const EnvPtr&, std::span<const double>, std::span<const float>);
template EnvPtr align<cfloat>(const EnvPtr&, std::span<const double>, std::span<const cfloat>);
template EnvPtr align<float>(const EnvPtr&, const std::vector<double>&, const std::vector<float>&);
template EnvPtr align<cfloat>(const EnvPtr&, const std::vector<double>&,
                              const std::vector<cfloat>&);

}  // namespace ondulix
