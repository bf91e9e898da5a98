#include "align.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "../algebra/child.h"
#include "../algebra/run.h"
#include "../algebra/shift_prod.h"
#include "../algebra/sum.h"
#include "../core/checks.h"
#include "../core/threads.h"

namespace ondulix {

namespace {

struct NoScale {};

// The shape that every pulse of aligning `env` (not a sum) shares, when they
// form a run: a shift (its delay folds into each), a product over a shift
// or over an envelope that is neither a product nor a sum, or anything else
// shifted whole.
std::optional<PulseShape> shape_of(const EnvPtr& env) {
  PulseShape shape;
  const EnvPtr* below = &env;
  if (env->env_type() == EnvType::EnvProd) {
    if (const auto* real = dynamic_cast<const EnvProd<float>*>(env.get())) {
      shape.kind = RunAmps::real;
      shape.real = real->amp;
      below = &real->env();
    } else if (const auto* cplx = dynamic_cast<const EnvProd<cfloat>*>(env.get())) {
      shape.kind = RunAmps::complex;
      shape.complex = cplx->amp;
      below = &cplx->env();
    } else {
      return std::nullopt;
    }
    const EnvType inner = (*below)->env_type();
    if (inner == EnvType::EnvProd || inner == EnvType::EnvSum) return std::nullopt;
  }
  if ((*below)->env_type() == EnvType::EnvShift) {
    const auto& shift = static_cast<const EnvShift&>(**below);
    shape.child = shift.env();
    shape.folds = true;
    shape.base = shift.dt;
  } else {
    shape.child = *below;
  }
  return shape;
}

template <class Source, class Amps>
RunPtr run_of(const Source& source, std::span<const double> dt, const Amps& amp) {
  if constexpr (std::is_same_v<Amps, NoScale>) {
    return make_run(source, dt);
  } else {
    return make_run(source, dt, amp);
  }
}

// Child-major: all copies of a sum's first child, then of the next. Copies
// that form no run (a product over a product or a sum, which only bytes
// build) are made by the operators themselves.
template <class Amps>
void append_aligned(EnvSum& out, const EnvPtr& env, std::span<const double> dt, const Amps& amp) {
  if (env->env_type() == EnvType::EnvSum) {
    for (const auto& segment : static_cast<const EnvSum&>(*env).segments()) {
      if (segment.run) {
        out.append(run_of(*segment.run, dt, amp));
      } else {
        append_aligned(out, segment.child, dt, amp);
      }
    }
  } else if (const auto shape = shape_of(env)) {
    out.append(run_of(*shape, dt, amp));
  } else {
    for (std::size_t i = 0; i < dt.size(); ++i) {
      poll_cancel();
      EnvPtr copy = (*env) >> dt[i];
      if constexpr (!std::is_same_v<Amps, NoScale>) copy = (*copy) * amp[i];
      out.append(std::move(copy));
    }
  }
}

template <class Amps>
EnvPtr align_tree(const EnvPtr& env, std::span<const double> dt, const Amps& amp) {
  auto out = std::make_shared<EnvSum>();
  append_aligned(*out, env, dt, amp);
  return out;
}

}  // namespace

namespace {

// An envelope whose copies are shifts of it, and products above them with
// the amplitudes only: the arrays are the run's, copied as they are.
bool shifted_whole(const EnvPtr& env) {
  const EnvType kind = env->env_type();
  return kind != EnvType::EnvSum && kind != EnvType::EnvShift && kind != EnvType::EnvProd;
}

std::shared_ptr<EnvSum> sum_of(const RunPtr& run) {
  auto out = std::make_shared<EnvSum>();
  out->append(run);
  return out;
}

}  // namespace

EnvPtr align(const EnvPtr& env, std::span<const double> dt) {
  checked_child(env, "align");
  if (shifted_whole(env)) return sum_of(copied_run(env, dt, "align"));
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
  if (shifted_whole(env)) return sum_of(copied_run(env, dt, amp, "align"));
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
